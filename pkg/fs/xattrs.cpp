#include "xattrs.h"

#include <sys/types.h>
#if defined(__APPLE__) || defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <string_view>
#include <vector>

namespace fs {
namespace {

#if defined(__APPLE__)
// Each file's own: the download's quarantine, the privacy grants of one
// Mac, where it came from. The system sets them and must never find them
// copied onto another file.
bool Carried(std::string_view name) {
  return name != "com.apple.quarantine" && name != "com.apple.macl" &&
         name != "com.apple.provenance";
}
ssize_t List(XattrEntry e, char* names, size_t size) {
  return e.fd >= 0 ? ::flistxattr(e.fd, names, size, 0)
                   : ::listxattr(e.path.c_str(), names, size, XATTR_NOFOLLOW);
}
ssize_t Get(XattrEntry e, const char* name, char* value, size_t size) {
  return e.fd >= 0 ? ::fgetxattr(e.fd, name, value, size, 0, 0)
                   : ::getxattr(e.path.c_str(), name, value, size, 0, XATTR_NOFOLLOW);
}
int Set(XattrEntry e, const char* name, const char* value, size_t size) {
  return e.fd >= 0 ? ::fsetxattr(e.fd, name, value, size, 0, 0)
                   : ::setxattr(e.path.c_str(), name, value, size, 0, XATTR_NOFOLLOW);
}
#elif defined(__linux__)
// The other namespaces hold what the kernel and its security modules keep
// for this machine (labels, capabilities, ACLs), not what an app ships.
bool Carried(std::string_view name) {
  return name.starts_with("user.");
}
ssize_t List(XattrEntry e, char* names, size_t size) {
  return e.fd >= 0 ? ::flistxattr(e.fd, names, size) : ::llistxattr(e.path.c_str(), names, size);
}
ssize_t Get(XattrEntry e, const char* name, char* value, size_t size) {
  return e.fd >= 0 ? ::fgetxattr(e.fd, name, value, size)
                   : ::lgetxattr(e.path.c_str(), name, value, size);
}
int Set(XattrEntry e, const char* name, const char* value, size_t size) {
  return e.fd >= 0 ? ::fsetxattr(e.fd, name, value, size, 0)
                   : ::lsetxattr(e.path.c_str(), name, value, size, 0);
}
#else
// No extended attributes to carry where the system has no interface for them.
bool Carried(std::string_view) {
  return false;
}
ssize_t List(XattrEntry, char*, size_t) {
  return 0;
}
ssize_t Get(XattrEntry, const char*, char*, size_t) {
  errno = ENOTSUP;
  return -1;
}
int Set(XattrEntry, const char*, const char*, size_t) {
  errno = ENOTSUP;
  return -1;
}
#endif

bool NoAttributesHere(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP;
}

// Calls `call(buffer, size)` with a buffer as large as a first call with
// none says it needs, again when the data grew in between (ERANGE).
template <typename Call>
ssize_t ReadSized(std::vector<char>& out, Call call) {
  for (;;) {
    ssize_t size = call(nullptr, 0);
    if (size <= 0) {
      out.clear();
      return size;
    }
    out.resize(static_cast<size_t>(size));
    ssize_t n = call(out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<size_t>(n));
      return n;
    }
    if (errno != ERANGE) return n;
  }
}

}  // namespace

errors::Status CopyXattrs(XattrEntry from, XattrEntry to) {
  std::vector<char> names;
  if (ReadSized(names, [&](char* buf, size_t size) { return List(from, buf, size); }) < 0) {
    if (NoAttributesHere(errno)) return errors::Ok();
    return errors::SysError("listxattr", from.path, errno);
  }
  names.push_back('\0');  // so that a last name without its NUL still ends
  std::vector<char> value;
  // The names follow each other, each ended by a NUL.
  for (size_t at = 0; at + 1 < names.size();) {
    const char* name = names.data() + at;
    const std::string_view view(name);
    at += view.size() + 1;
    if (view.empty() || !Carried(view)) continue;
    if (ReadSized(value, [&](char* buf, size_t size) { return Get(from, name, buf, size); }) < 0) {
      return errors::SysError("getxattr", from.path, view, errno);
    }
    if (Set(to, name, value.empty() ? "" : value.data(), value.size()) != 0) {
      return errors::SysError("setxattr", to.path, view, errno);
    }
  }
  return errors::Ok();
}

}  // namespace fs
