// Starts the updater shipped in the app's bundle so that it outlives the app,
// with its records in ~/Library/Logs/<App>/updater.log, then quits the app.
// Check first what the Swift example's checkCanUpdate checks (translocation,
// a read-only volume, a folder this user may not write, a leftover
// App.app.backup, the sandbox, a trailing slash).
// Build: clang -fobjc-arc -framework AppKit -c StartUpdater.m

#import <AppKit/AppKit.h>
#include <errno.h>

// Returns NO, with *error set, when the updater could not be started; on
// success the app is asked to quit.
BOOL StartUpdater(NSURL *imageURL, NSString *sha256, NSError **error) {
  NSBundle *bundle = [NSBundle mainBundle];
  NSString *appPath = bundle.bundlePath;
  NSString *helper = [appPath stringByAppendingPathComponent:@"Contents/Helpers/updater"];

  NSString *appName = appPath.lastPathComponent.stringByDeletingPathExtension;
  NSURL *library = [[NSFileManager defaultManager] URLsForDirectory:NSLibraryDirectory
                                                          inDomains:NSUserDomainMask][0];
  NSURL *logDir = [[library URLByAppendingPathComponent:@"Logs"] URLByAppendingPathComponent:appName];
  if (![[NSFileManager defaultManager] createDirectoryAtURL:logDir
                                withIntermediateDirectories:YES
                                                 attributes:nil
                                                      error:error]) {
    return NO;
  }
  NSString *logPath = [logDir URLByAppendingPathComponent:@"updater.log"].path;
  if (![[NSFileManager defaultManager] fileExistsAtPath:logPath]) {
    [[NSFileManager defaultManager] createFileAtPath:logPath contents:nil attributes:nil];
  }
  // A file, never a pipe: once the app has quit nobody would read a pipe.
  NSFileHandle *log = [NSFileHandle fileHandleForWritingAtPath:logPath];
  if (log == nil) {
    if (error) *error = [NSError errorWithDomain:NSPOSIXErrorDomain code:errno userInfo:nil];
    return NO;
  }
  [log seekToEndOfFile];

  NSTask *task = [[NSTask alloc] init];
  task.executableURL = [NSURL fileURLWithPath:helper];
  task.arguments = @[
    [@"--download-url=" stringByAppendingString:imageURL.absoluteString],
    [@"--checksum=" stringByAppendingString:sha256],
    [@"--app-path=" stringByAppendingString:appPath],
    [NSString stringWithFormat:@"--pid=%d", [NSProcessInfo processInfo].processIdentifier],
  ];
  task.standardInput = [NSFileHandle fileHandleWithNullDevice];
  task.standardOutput = log;
  task.standardError = log;
  BOOL started = [task launchAndReturnError:error];
  [log closeFile];
  if (!started) return NO;

  // The updater waits up to 30 s for this process to end.
  [NSApp terminate:nil];
  return YES;
}
