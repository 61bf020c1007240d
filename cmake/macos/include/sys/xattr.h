/* macOS's extended-attribute calls, for the cross build only: Zig's bundled
 * macOS headers lack <sys/xattr.h>, while libSystem's stubs export these
 * functions. The declarations are those of the getxattr(2), setxattr(2) and
 * listxattr(2) manual pages; a native build on a Mac uses the SDK's header. */
#ifndef UPDATER_MACOS_SYS_XATTR_H
#define UPDATER_MACOS_SYS_XATTR_H

#include <sys/types.h>

#define XATTR_NOFOLLOW 0x0001
#define XATTR_CREATE 0x0002
#define XATTR_REPLACE 0x0004

#ifdef __cplusplus
extern "C" {
#endif

ssize_t getxattr(const char *path, const char *name, void *value, size_t size,
                 u_int32_t position, int options);
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size, u_int32_t position,
                  int options);
int setxattr(const char *path, const char *name, const void *value, size_t size,
             u_int32_t position, int options);
int fsetxattr(int fd, const char *name, const void *value, size_t size, u_int32_t position,
              int options);
ssize_t listxattr(const char *path, char *namebuff, size_t size, int options);
ssize_t flistxattr(int fd, char *namebuff, size_t size, int options);

#ifdef __cplusplus
}
#endif

#endif
