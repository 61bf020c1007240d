#!/usr/bin/python3
"""nginx on 127.0.0.1 for the tests and the benchmarks.

The one place that writes its configuration. Each server's listening socket
is bound to port 0 and set listening here, and nginx takes it over (the
NGINX variable of its binary upgrade names inherited sockets), so no port is
picked and then lost to another process before nginx binds it.

As a module:

    with nginx_server.Nginx(work, [nginx_server.Server(root=www)]) as nginx:
        url = "http://127.0.0.1:%d/file" % nginx.ports[0]

As a program, for the C++ tests and the shell benchmark:

    nginx_server.py WORK SETUP

SETUP is JSON: {"servers": [SERVER...], "access_log": PATH, "sendfile": BOOL},
each SERVER {"root": DIR, "cert": PEM, "key": PEM, "http2": BOOL,
"redirects": {PATH: ADDRESS}} with all but "root" optional. It prints the
servers' ports, in order, on one line once nginx has taken its
configuration, and stops nginx when its standard input ends or on SIGTERM
or SIGINT. When nginx does not start, it prints nginx's error log to
standard error and exits with 1.

nginx keeps its files in WORK: nginx.conf, nginx.pid, nginx-error.log and
temp/.
"""
import dataclasses
import grp
import json
import os
import pwd
import signal
import socket
import subprocess
import sys
import time

START_LIMIT = 20  # seconds for nginx to take its configuration


@dataclasses.dataclass
class Server:
    root: str
    cert: str = ""  # a certificate chain and its key make it a TLS server
    key: str = ""
    http2: bool = False
    # Exact paths answered with a 302 to an address.
    redirects: dict = dataclasses.field(default_factory=dict)


def config(work, servers, ports, access_log="", sendfile=False):
    """The nginx.conf for `servers` listening on 127.0.0.1 at `ports`.

    One worker under a master process: nginx 1.22 crashes serving inherited
    sockets without a master. The worker runs as the caller (nginx would
    switch a root caller's to nobody), who may own everything it serves in
    directories that nobody else can enter.
    """
    lines = ["daemon off;", "master_process on;", "worker_processes 1;"]
    if os.geteuid() == 0:
        lines.append("user %s %s;" % (pwd.getpwuid(os.geteuid()).pw_name,
                                      grp.getgrgid(os.getegid()).gr_name))
    lines += [
        "pid %s/nginx.pid;" % work,
        "events { worker_connections 64; }",
        "http {",
    ]
    if access_log:
        lines += ["  log_format protocol '$server_protocol $request_uri';",
                  "  access_log %s protocol;" % access_log]
    else:
        lines.append("  access_log off;")
    if sendfile:
        lines.append("  sendfile on;")
    for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
        lines.append("  %s_temp_path %s/temp/%s;" % ("client_body" if name == "body" else name,
                                                   work, name))
    for server, port in zip(servers, ports):
        tls = bool(server.cert)
        lines += ["  server {",
                  "    listen 127.0.0.1:%d%s%s;" % (port, " ssl" if tls else "",
                                                   " http2" if server.http2 else "")]
        if tls:
            lines += ["    ssl_certificate %s;" % server.cert,
                      "    ssl_certificate_key %s;" % server.key]
        lines.append("    root %s;" % server.root)
        for path, address in server.redirects.items():
            lines.append("    location = %s { return 302 %s; }" % (path, address))
        lines.append("  }")
    lines.append("}")
    return "\n".join(lines) + "\n"


class Nginx:
    """nginx serving `servers`, started at once; `ports` in their order."""

    def __init__(self, work, servers, access_log="", sendfile=False):
        self.work = os.path.abspath(work)
        self.error_log = os.path.join(self.work, "nginx-error.log")
        os.makedirs(os.path.join(self.work, "temp"), exist_ok=True)
        sockets = []
        try:
            for _ in servers:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sockets.append(s)
                s.bind(("127.0.0.1", 0))
                s.listen(511)  # nginx's own backlog on Linux
            self.ports = [s.getsockname()[1] for s in sockets]
            conf = os.path.join(self.work, "nginx.conf")
            with open(conf, "w") as f:
                f.write(config(self.work, servers, self.ports, access_log, sendfile))
            pid_file = os.path.join(self.work, "nginx.pid")
            if os.path.exists(pid_file):
                os.unlink(pid_file)
            fds = [s.fileno() for s in sockets]
            env = dict(os.environ, NGINX="".join("%d;" % fd for fd in fds))
            self.process = subprocess.Popen(
                ["nginx", "-p", self.work, "-e", self.error_log, "-c", conf],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, pass_fds=fds, env=env)
        finally:
            # nginx holds them now; a client that connects before it accepts
            # waits in the backlog.
            for s in sockets:
                s.close()
        # nginx writes its pid file once the configuration is taken and the
        # sockets are its own.
        deadline = time.monotonic() + START_LIMIT
        try:
            while not os.path.exists(pid_file):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("nginx did not start; its error log:\n"
                                       + self.read_error_log())
                time.sleep(0.01)
        except BaseException:  # a stop asked for while it starts, too
            self.stop()
            raise

    def read_error_log(self):
        try:
            with open(self.error_log, errors="replace") as f:
                return f.read()
        except OSError as e:
            return str(e)

    def stop(self):
        """Stops nginx (its master ends its worker) and waits for it."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    setup = json.loads(argv[2])
    servers = [Server(**s) for s in setup["servers"]]
    # Both end the wait below through the same stop.
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: sys.exit(0))
    try:
        nginx = Nginx(argv[1], servers, setup.get("access_log", ""), setup.get("sendfile", False))
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    try:
        print(" ".join(str(p) for p in nginx.ports), flush=True)
        sys.stdin.buffer.read()
    finally:
        nginx.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
