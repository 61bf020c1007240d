#!/usr/bin/env python3
"""A relay on 127.0.0.1 to an HTTP server on 127.0.0.1 that cuts answers.

    cut_proxy.py UPSTREAM_PORT

Prints its own port, then relays each connection (one request each) to the
upstream port. A request whose target holds "cut=K" has its answer's body
cut, by closing the connection, at the first of K points spread evenly over
the whole file (at 1/(K+1), 2/(K+1), ...) that lies past where the answer
starts (its Range, or 0): a download that asks for the rest after each cut
is cut K times in all. Runs until it is killed.
"""
import re
import socket
import sys
import threading

BUF = 1 << 20


def head_of(sock, first):
    data = first
    while b"\r\n\r\n" not in data:
        more = sock.recv(BUF)
        if not more:
            return data, None
        data += more
    return data, data.index(b"\r\n\r\n") + 4


def serve(client, upstream_port):
    with client, socket.create_connection(("127.0.0.1", upstream_port)) as upstream:
        request, _ = head_of(client, b"")
        upstream.sendall(request)
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        cuts = re.search(r"cut=(\d+)", line)
        start = re.search(rb"(?im)^range:\s*bytes=(\d+)-", request)
        start = int(start.group(1)) if start else 0
        answer, body_at = head_of(upstream, b"")
        limit = None
        if cuts and body_at is not None:
            head = answer[:body_at].decode("latin-1")
            total = re.search(r"(?im)^content-range:\s*bytes \d+-\d+/(\d+)", head) or re.search(
                r"(?im)^content-length:\s*(\d+)", head)
            if total:
                k, size = int(cuts.group(1)), int(total.group(1))
                points = [size * i // (k + 1) for i in range(1, k + 1)]
                later = [p for p in points if p > start]
                if later:
                    limit = body_at + later[0] - start
        sent = 0
        while answer:
            if limit is not None and sent + len(answer) >= limit:
                client.sendall(answer[: limit - sent])
                return
            client.sendall(answer)
            sent += len(answer)
            answer = upstream.recv(BUF)


def main():
    upstream_port = int(sys.argv[1])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, upstream_port), daemon=True).start()


if __name__ == "__main__":
    main()
