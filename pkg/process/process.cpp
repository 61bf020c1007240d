#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "fs/path.h"
#include "sys/eintr.h"
#include "sys/signals.h"
#include "sys/unique_fd.h"
#include "text/duration.h"
#include "text/quote.h"

extern char** environ;

namespace process {
namespace {

constexpr const char* kNullDevice = "/dev/null";

// The spawn's file actions and attributes, destroyed on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (ok_ && posix_spawnattr_init(&attr_) != 0) {
      posix_spawn_file_actions_destroy(&actions_);
      ok_ = false;
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (!ok_) return;
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

errors::Error ExecError(const std::string& name, std::string_view reason,
                        errors::Kind kind = errors::Kind::kOther) {
  return errors::Error("exec: " + text::Quote(name) + ": " + std::string(reason), kind);
}

errors::Error ForkExecError(const std::string& path, int errnum) {
  return errors::Error("fork/exec " + path + ": " + errors::ErrnoText(errnum),
                       errors::KindOfErrno(errnum));
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Effective IDs, as the exec itself will check them.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// A descriptor number of at least 3 with close-on-exec set, so that moving it
// onto 1 or 2 in the child is a real dup2 (a dup2 onto itself would leave
// close-on-exec set).
errors::Result<sys::UniqueFd> AboveStandardStreams(sys::UniqueFd fd) {
  if (fd.get() >= 3) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errors::SysError("fcntl", "pipe", errno);
  return sys::UniqueFd(moved);
}

// A close-on-exec pipe whose write end is above the standard streams.
errors::Status MakeOutputPipe(sys::UniqueFd& read_end, sys::UniqueFd& write_end) {
  if (auto made = sys::MakePipe(read_end, write_end); !made.ok()) return made;
  auto moved = AboveStandardStreams(std::move(write_end));
  if (!moved.ok()) return moved.error();
  write_end = std::move(moved.value());
  return errors::Ok();
}

// How the child's standard output and standard error are connected.
struct ChildOutput {
  int fd = -1;  // both streams go to this descriptor; -1: the null device
};

// Starts `name` with `args`; returns the child's process ID. Standard input
// is the null device; standard output and standard error are `out`.
errors::Result<pid_t> Spawn(const std::string& name, const std::vector<std::string>& args,
                            ChildOutput out) {
  auto path = LookPath(name);
  if (!path.ok()) return path.error();

  SpawnSetup setup;
  if (!setup.ok()) return ForkExecError(path.value(), ENOMEM);
  posix_spawn_file_actions_t* actions = setup.actions();

  int rc = posix_spawn_file_actions_addopen(actions, 0, kNullDevice, O_RDONLY, 0);
  if (rc == 0) {
    if (out.fd < 0) {
      rc = posix_spawn_file_actions_addopen(actions, 1, kNullDevice, O_WRONLY, 0);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions, 1, 2);
    } else {
      // One descriptor for both streams keeps the child's order of writes.
      rc = posix_spawn_file_actions_adddup2(actions, out.fd, 1);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions, out.fd, 2);
    }
  }
  // Everything this program opens is close-on-exec. Where the platform can
  // also close what a library left inheritable, or what the updater itself
  // inherited from its parent, the child gets only its three streams.
  short flags = 0;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions, 3);
#endif
  if (rc != 0) return ForkExecError(path.value(), rc);

  rc = sys::DefaultSignalsForChild(setup.attr(), flags);
  if (rc == 0) rc = posix_spawnattr_setflags(setup.attr(), flags);
  if (rc != 0) return ForkExecError(path.value(), rc);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, path.value().c_str(), actions, setup.attr(), argv.data(), environ);
  if (rc != 0) return ForkExecError(path.value(), rc);
  return pid;
}

// What a child's end by `sig` is called in "signal: NAME", in the same words
// on every platform ("hangup" for SIGHUP).
std::string SignalDescription(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    default:
      break;
  }
  return "signal " + std::to_string(sig);
}

// How a child ended: success, "exit status N" or "signal: NAME".
errors::Status DescribeEnd(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return errors::Ok();
    return errors::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalDescription(WTERMSIG(status));
#ifdef WCOREDUMP
    if (WCOREDUMP(status)) text += " (core dumped)";
#endif
    return errors::Error(std::move(text));
  }
  return errors::Error("exit status unknown");
}

// Waits for the child and describes how it ended.
errors::Status Wait(pid_t pid) {
  int status = 0;
  const pid_t got = sys::RetryOnEintr([&] { return ::waitpid(pid, &status, 0); });
  if (got < 0) return errors::SysError("wait", std::to_string(pid), errno);
  return DescribeEnd(status);
}

// How the child ended, once it has; nullopt while it runs.
std::optional<errors::Status> TryWait(pid_t pid) {
  int status = 0;
  const pid_t got = sys::RetryOnEintr([&] { return ::waitpid(pid, &status, WNOHANG); });
  if (got == 0) return std::nullopt;
  if (got < 0) return errors::SysError("wait", std::to_string(pid), errno);
  return DescribeEnd(status);
}

using Clock = std::chrono::steady_clock;

// How often a run that waits for something else (its output, its time
// limit) looks whether the child has ended: the system tells a parent of a
// child's end only through a signal, which a library has no business
// catching, or through calls that not every system has.
constexpr std::chrono::milliseconds kExitPoll(50);

// Milliseconds for poll(2): until `deadline`, at most `most`, at least 0.
int PollWait(std::optional<Clock::time_point> deadline, std::chrono::milliseconds most) {
  if (!deadline) return static_cast<int>(most.count());
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), most).count());
}

void Pause(std::chrono::milliseconds d) {
  (void)::poll(nullptr, 0, static_cast<int>(d.count()));
}

// Whether the child ended (and was reaped) within `most`.
bool ReapedWithin(pid_t pid, std::chrono::milliseconds most) {
  const Clock::time_point give_up = Clock::now() + most;
  for (;;) {
    if (TryWait(pid)) return true;
    if (Clock::now() >= give_up) return false;
    Pause(
        std::min(kExitPoll, std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now())));
  }
}

// Ends a child that ran past its time limit: SIGTERM lets it clean up; one
// still there after kEndGrace gets SIGKILL, and is reaped once it ends. One
// that is still there kReapWait later waits in the kernel for I/O that may
// never return, and SIGKILL takes effect only when it does: it is left, and
// the system reaps it after this program has exited.
void EndChild(pid_t pid) {
  (void)::kill(pid, SIGTERM);
  if (ReapedWithin(pid, kEndGrace)) return;
  (void)::kill(pid, SIGKILL);
  (void)ReapedWithin(pid, kReapWait);
}

// The failure of a run ended at its limit, of the kind that says so.
errors::Error TimedOut(std::chrono::milliseconds limit) {
  return errors::Error("timed out after " + text::DurationText(limit), errors::Kind::kTimedOut);
}

std::optional<Clock::time_point> DeadlineOf(TimeLimit limit) {
  if (!limit) return std::nullopt;
  return Clock::now() + *limit;
}

// The error of a stop that `stop` says was asked for; nothing otherwise.
std::optional<errors::Error> StopAsked(const StopCheck& stop) {
  if (!stop) return std::nullopt;
  errors::Status asked = stop();
  if (asked.ok()) return std::nullopt;
  return asked.error();
}

// Waits for the child until `deadline` (none: for as long as it runs), then
// ends it; ends it at once when `stop` says so.
errors::Status WaitUntil(pid_t pid, std::optional<Clock::time_point> deadline, TimeLimit limit,
                         const StopCheck& stop) {
  if (!deadline && !stop) return Wait(pid);
  for (;;) {
    if (auto ended = TryWait(pid)) return *ended;
    if (auto stopped = StopAsked(stop)) {
      EndChild(pid);
      return *stopped;
    }
    if (deadline && Clock::now() >= *deadline) {
      EndChild(pid);
      return TimedOut(*limit);
    }
    Pause(std::chrono::milliseconds(PollWait(deadline, kExitPoll)));
  }
}

// A run's output as it is read: its first kOutputKept bytes are kept, the
// rest only counted.
class CollectedOutput {
 public:
  void Add(std::string_view bytes) {
    const size_t room = kOutputKept - kept_.size();
    if (bytes.size() > room) {
      dropped_ += bytes.size() - room;
      bytes = bytes.substr(0, room);
    }
    kept_.append(bytes);
  }

  // The output kept, and when some was dropped, whole lines of it and a last
  // line that says how much was dropped.
  std::string Take() && {
    if (dropped_ == 0) return std::move(kept_);
    const size_t last_line_end = kept_.rfind('\n');
    if (last_line_end != std::string::npos) {
      dropped_ += kept_.size() - (last_line_end + 1);
      kept_.resize(last_line_end + 1);
    } else {
      kept_ += '\n';
    }
    return std::move(kept_) + "[... " + std::to_string(dropped_) +
           (dropped_ == 1 ? " more byte" : " more bytes") + " of output dropped]\n";
  }

 private:
  std::string kept_;
  uint64_t dropped_ = 0;
};

// Reads one piece of the output into `output`: true while more may come.
bool ReadPiece(int fd, CollectedOutput& output, errors::Status& read_status) {
  char buf[32 * 1024];
  const ssize_t n = sys::RetryOnEintr([&] { return ::read(fd, buf, sizeof buf); });
  if (n > 0) {
    output.Add(std::string_view(buf, static_cast<size_t>(n)));
    return true;
  }
  if (n < 0) read_status = errors::SysError("read", "output pipe", errno);
  return false;
}

// Takes what already stands in the pipe, without waiting for more. A
// program that exited has written all it will; the pipe holds at most its
// capacity of that, and anything a leftover process of its adds is not
// waited for, so the reads are counted. A program given up at its limit
// writes nothing more, and the same counted reads take what it wrote.
void Drain(int fd, CollectedOutput& output, errors::Status& read_status) {
  constexpr int kMostReads = 64;  // 2 MiB, more than a pipe holds
  for (int i = 0; i < kMostReads; ++i) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0 || ready.revents == 0) return;
    if (!ReadPiece(fd, output, read_status)) return;
  }
}

}  // namespace

errors::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path_env = std::getenv("PATH");
  std::string_view rest = path_env == nullptr ? "" : path_env;
  // An unset or empty PATH names no directory; otherwise every entry counts,
  // an empty one (also a leading or trailing ':') meaning ".".
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate = fs::JoinPath({dir, name});
    if (IsExecutableFile(candidate)) {
      // Running a program because of where the updater happens to stand is
      // how a planted file gets run; refuse it.
      if (dir.front() != '/') {
        return ExecError(name, "cannot run executable found relative to current directory");
      }
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
    if (rest.empty()) rest = ".";  // the trailing empty entry
  }
  return ExecError(name, "executable file not found in $PATH", errors::Kind::kNotFound);
}

errors::Status StartProgram(const std::string& name, const std::vector<std::string>& args) {
  auto pid = Spawn(name, args, ChildOutput{});
  if (!pid.ok()) return pid.error();
  // Not waited for: the updater exits soon after the relaunch, and the child
  // then passes to the system, which reaps it; no reaping thread is needed.
  return errors::Ok();
}

RunOutput RunCombinedOutput(const std::string& name, const std::vector<std::string>& args,
                            TimeLimit limit, const StopCheck& stop) {
  RunOutput result;
  sys::UniqueFd read_end;
  sys::UniqueFd write_end;
  if (auto st = MakeOutputPipe(read_end, write_end); !st.ok()) {
    result.status = st;
    return result;
  }
  const std::optional<Clock::time_point> deadline = DeadlineOf(limit);
  auto pid = Spawn(name, args, ChildOutput{write_end.get()});
  // Only the child may hold the write end now, so the output ends when it
  // (and whatever it left running with the same output) is done.
  write_end.Reset();
  if (!pid.ok()) {
    result.status = pid.error();
    return result;
  }

  // Read until the end of the output, the child's end or the deadline. A
  // process that the child left running may hold the output open for ever:
  // once the child is gone, what is in the pipe is all there is to read.
  CollectedOutput output;
  errors::Status read_status = errors::Ok();
  std::optional<errors::Status> ended;
  for (;;) {
    struct pollfd ready = {read_end.get(), POLLIN, 0};
    const int n = ::poll(&ready, 1, PollWait(deadline, kExitPoll));
    // Interrupted, it is not tried again at once: the child and the deadline
    // are looked at first, and the next wait is measured anew.
    if (n < 0 && errno != EINTR) {
      read_status = errors::SysError("poll", "output pipe", errno);
      break;
    }
    if (n > 0 && !ReadPiece(read_end.get(), output, read_status)) break;
    if ((ended = TryWait(pid.value()))) {
      Drain(read_end.get(), output, read_status);
      break;
    }
    if (auto stopped = StopAsked(stop)) {
      EndChild(pid.value());
      Drain(read_end.get(), output, read_status);
      ended = *stopped;
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      EndChild(pid.value());
      Drain(read_end.get(), output, read_status);
      ended = TimedOut(*limit);
      break;
    }
  }
  read_end.Reset();
  result.output = std::move(output).Take();
  result.status = ended ? *ended : WaitUntil(pid.value(), deadline, limit, stop);
  if (result.status.ok() && !read_status.ok()) result.status = read_status;
  return result;
}

errors::Status RunQuiet(const std::string& name, const std::vector<std::string>& args,
                        TimeLimit limit, const StopCheck& stop) {
  const std::optional<Clock::time_point> deadline = DeadlineOf(limit);
  auto pid = Spawn(name, args, ChildOutput{});
  if (!pid.ok()) return pid.error();
  return WaitUntil(pid.value(), deadline, limit, stop);
}

}  // namespace process
