// A child for tests: reports its arguments and descriptors, then exits.
//
// Lines: "arg TEXT" for each argument (argv[0] first); "fd N KIND MODE" for
// 0..2, KIND being null, fifo:INODE, other or closed and MODE read, write or
// readwrite; "open N" for every other open descriptor below 1024. The report
// goes to the file named by PROCESS_TEST_REPORT (written whole, then renamed
// into place, so a reader polling for it never sees half of it), or to
// standard output when that is unset.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Describe(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "closed -";
  std::string kind = "other";
  struct stat null_st {};
  if (stat("/dev/null", &null_st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null_st.st_rdev) {
    kind = "null";
  } else if (S_ISFIFO(st.st_mode)) {
    kind = "fifo:" + std::to_string(st.st_ino);
  }
  int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
  const char* mode_text = mode == O_RDONLY ? "read" : mode == O_WRONLY ? "write" : "readwrite";
  return kind + " " + mode_text;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Look at the descriptors before this program opens any of its own.
  std::string report;
  for (int fd = 3; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) report += "open " + std::to_string(fd) + "\n";
  }
  for (int fd = 0; fd < 3; ++fd) report += "fd " + std::to_string(fd) + " " + Describe(fd) + "\n";
  for (int i = 0; i < argc; ++i) report += std::string("arg ") + argv[i] + "\n";

  const char* path = std::getenv("PROCESS_TEST_REPORT");
  if (path == nullptr) return WriteAll(1, report) ? 0 : 1;
  std::string partial = std::string(path) + ".partial";
  int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  bool ok = WriteAll(fd, report);
  ok = close(fd) == 0 && ok;
  return ok && rename(partial.c_str(), path) == 0 ? 0 : 1;
}
