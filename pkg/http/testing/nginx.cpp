#include "http/testing/nginx.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string_view>

extern char** environ;

namespace http::testing {

namespace {

// `text` as a JSON string.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(ch));
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// What nginx_server.py is to serve, in its JSON form.
std::string NginxSetup(const std::vector<NginxServer>& servers, const std::string& access_log) {
  std::string setup = "{\"access_log\": " + Json(access_log) + ", \"servers\": [";
  for (size_t i = 0; i < servers.size(); ++i) {
    const NginxServer& s = servers[i];
    setup += std::string(i == 0 ? "" : ", ") + "{\"root\": " + Json(s.root) +
             ", \"cert\": " + Json(s.cert) + ", \"key\": " + Json(s.key) +
             ", \"http2\": " + (s.http2 ? "true" : "false") + ", \"redirects\": {";
    for (size_t j = 0; j < s.redirects.size(); ++j) {
      setup += std::string(j == 0 ? "" : ", ") + Json(s.redirects[j].first) + ": " +
               Json(s.redirects[j].second);
    }
    setup += "}}";
  }
  return setup + "]}";
}

}  // namespace

Nginx::Nginx(const std::string& dir, const std::vector<NginxServer>& servers,
             const std::string& access_log) {
  sys::UniqueFd input_read, output_read, output_write;
  if (!sys::MakePipe(input_read, input_).ok() || !sys::MakePipe(output_read, output_write).ok()) {
    return;
  }
  // Started by its own first line, as the benchmarks start it.
  std::vector<std::string> args = {UPDATER_NGINX_SERVER, dir, NginxSetup(servers, access_log)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  pid_t pid = -1;
  const bool started =
      ::posix_spawn_file_actions_adddup2(&actions, input_read.get(), 0) == 0 &&
      ::posix_spawn_file_actions_adddup2(&actions, output_write.get(), 1) == 0 &&
      ::posix_spawn(&pid, UPDATER_NGINX_SERVER, &actions, nullptr, argv.data(), environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  if (!started) return;
  pid_ = pid;
  input_read.Reset();
  output_write.Reset();

  // One line of ports once nginx has taken its configuration; nothing when
  // it did not start (the helper has shown its error log).
  std::string line;
  char ch = 0;
  while (::read(output_read.get(), &ch, 1) == 1 && ch != '\n') line += ch;
  std::istringstream in(line);
  for (int port = 0; in >> port;) ports_.push_back(port);
  if (ports_.size() != servers.size()) {
    input_.Reset();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ports_.clear();
  }
}

Nginx::~Nginx() {
  if (pid_ <= 0) return;
  input_.Reset();
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace http::testing
