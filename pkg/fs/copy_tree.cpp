#include "copy_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "make_dirs.h"
#include "path.h"
#include "read_dir.h"
#include "tree_flush.h"
#include "xattrs.h"

namespace fs {
namespace {

// What a process needs on a directory to add entries to it.
constexpr mode_t kOwnerFill = S_IWUSR | S_IXUSR;

// A directory this copy created that lacks kOwnerFill in its own mode; it
// has the bits while its contents are copied and `mode` after.
struct UnfinishedDir {
  std::string path;
  mode_t mode;
};

struct TreeCopy {
  std::span<char> buffer;
  TreeFlush& flush;
  const StopCheck& stop;
  std::vector<UnfinishedDir> unfinished;  // innermost last
};

// The path of the entry `name` (a name a directory listing gave: no "/",
// never "." or "..") in the directory `dir`, whose path is clean: what
// JoinPath({dir, name}) gives, without cleaning it again.
std::string ChildPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  std::string child;
  child.reserve(dir.size() + 1 + name.size());
  child += dir;
  if (dir != "/") child += '/';
  child += name;
  return child;
}

// Gives a directory just created the owner's write and search bits when its
// mode lacks them, so its contents can go in; FinishDirs takes them off.
errors::Status OpenForFilling(TreeCopy& copy, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errors::SysError("stat", path, errno);
  if ((st.st_mode & kOwnerFill) == kOwnerFill) return errors::Ok();
  mode_t mode = st.st_mode & 07777;
  if (::chmod(path.c_str(), mode | kOwnerFill) != 0) {
    return errors::SysError("chmod", path, errno);
  }
  copy.unfinished.push_back({path, mode});
  return errors::Ok();
}

// Gives the directories opened for filling since `mark` their own modes
// back, innermost first.
errors::Status FinishDirs(TreeCopy& copy, size_t mark) {
  while (copy.unfinished.size() > mark) {
    const UnfinishedDir& dir = copy.unfinished.back();
    if (::chmod(dir.path.c_str(), dir.mode) != 0) {
      return errors::SysError("chmod", dir.path, errno);
    }
    copy.unfinished.pop_back();
  }
  return errors::Ok();
}

// Creates the destination directory `dst` of source directory `src`, and its
// missing parents, each with `mode` (the file-creation mask applies). A
// directory already there is success and keeps its mode; a non-directory
// there (a symbolic link included) is an error. A new `dst` gets the
// source's extended attributes, both named by path since the copy holds no
// descriptor for either.
errors::Status MakeDestinationDir(TreeCopy& copy, const std::string& dst, mode_t mode,
                                  const std::string& src) {
  auto on_made = [&](const std::string& made) -> errors::Status {
    copy.flush.DirMade(made);
    if (auto opened = OpenForFilling(copy, made); !opened.ok()) return opened;
    return made == dst ? CopyXattrs({-1, src}, {-1, dst}) : errors::Ok();
  };
  // Below the root the parent is there (the walk made or found it), so one
  // mkdir is all that a new directory takes. When it fails, MakeDirs looks
  // at what stands there and at the parents, and makes or reports them.
  if (::mkdir(dst.c_str(), mode) == 0) return on_made(dst);
  MakeDirsOptions options;
  // Nothing is ever written through a link at a destination.
  options.follow_last_link = false;
  options.on_made = on_made;
  return MakeDirs(dst, mode, options);
}

// Copies the entry `src` to `dst`: a link as a link, a directory as a new
// directory, anything else as a regular file.
errors::Status CopyEntry(TreeCopy& copy, const std::string& src, const std::string& dst,
                         const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return copySymlink(src, dst);
  mode_t mode = st.st_mode & 07777;
  if (S_ISDIR(st.st_mode)) return MakeDestinationDir(copy, dst, mode, src);
  return copyFile(src, dst, mode, copy.buffer, &copy.flush, copy.stop);
}

// Pre-order: a directory is listed before its own destination is made, so
// one that cannot be listed is never created. `src` is the entry's path as
// the system is asked about it, `clean` the same path cleaned, below which
// the children are named; `dst` is its destination. The root's destination
// is the root as given, so that the copy lands where the backup rename moved
// the app from (cleaning "link/.." out of it would name a different
// directory than the system resolves); below it each name is appended, which
// gives the destination root joined with the entry's clean relative path.
errors::Status Visit(TreeCopy& copy, const std::string& src, const std::string& clean,
                     const std::string& dst, const struct stat& st) {
  if (copy.stop) {
    if (auto stopped = copy.stop(); !stopped.ok()) return stopped;
  }
  if (!S_ISDIR(st.st_mode)) return CopyEntry(copy, src, dst, st);

  errors::Result<std::vector<std::string>> names = ReadDirSorted(src);
  if (!names.ok()) return names.error();
  size_t mark = copy.unfinished.size();
  if (auto made = CopyEntry(copy, src, dst, st); !made.ok()) return made;
  std::string child_dst;
  for (const std::string& name : names.value()) {
    const std::string child = ChildPath(clean, name);
    struct stat child_st;
    if (::lstat(child.c_str(), &child_st) != 0) return errors::SysError("lstat", child, errno);
    child_dst.assign(dst).append(1, '/').append(name);
    if (auto copied = Visit(copy, child, child, child_dst, child_st); !copied.ok()) return copied;
  }
  return FinishDirs(copy, mark);
}

}  // namespace

errors::Status copyDir(const std::string& src_root, const std::string& dst_root,
                       const StopCheck& stop) {
  struct stat st;
  if (::lstat(src_root.c_str(), &st) != 0) return errors::SysError("lstat", src_root, errno);
  errors::Result<TreeFlush> flush = TreeFlush::Begin(dst_root);
  if (!flush.ok()) return flush.error();
  // One buffer for every file of the walk: fresh memory is slow to touch.
  std::unique_ptr<CopyBuffer> buffer(new CopyBuffer);
  TreeCopy copy{{buffer->bytes, kCopyBufferSize}, flush.value(), stop, {}};
  if (auto copied = Visit(copy, src_root, CleanPath(src_root), dst_root, st); !copied.ok()) {
    return copied;
  }
  return flush.value().Finish();
}

}  // namespace fs
