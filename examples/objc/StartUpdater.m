// Starts the updater shipped in the app's bundle so that it outlives the app,
// with its records in ~/Library/Logs/<App>/updater.log.
//
// Quitting must be certain once the updater runs: it waits 30 s for the app
// to end and then gives up. So check when the user agrees to the update
// (UpdaterCheck), then [NSApp terminate:nil], and start the updater in
// -applicationWillTerminate:, where termination can no longer be cancelled:
//
//   - (void)applicationWillTerminate:(NSNotification *)notification {
//     if (self.pendingImageURL) StartUpdater(self.pendingImageURL, self.pendingSHA256, NULL);
//   }
//
// The outcome at the next launch: what follows the last marker line in the
// log, as the Swift example's lastUpdateOutcome reads it.
// Build: clang -fobjc-arc -framework AppKit -c StartUpdater.m

#import <AppKit/AppKit.h>
#include <errno.h>

static NSString *const kUpdateMarker = @"# updater started by the app at ";

static BOOL Refuse(NSError **error, NSString *why) {
  if (error) {
    NSString *text = [@"cannot update in place: " stringByAppendingString:why];
    *error = [NSError errorWithDomain:@"StartUpdater"
                                 code:1
                             userInfo:@{NSLocalizedDescriptionKey : text}];
  }
  return NO;
}

static NSString *HelperPath(NSString *appPath) {
  return [appPath stringByAppendingPathComponent:@"Contents/Helpers/updater"];
}

// Returns NO, with *error set, when anything would make the update fail after
// the app has quit, which would leave the user without a running app.
BOOL UpdaterCheck(NSString *appPath, NSString *sha256, NSError **error) {
  NSFileManager *files = [NSFileManager defaultManager];
  NSCharacterSet *notHex =
      [[NSCharacterSet characterSetWithCharactersInString:@"0123456789abcdefABCDEF"] invertedSet];
  if (sha256.length != 64 || [sha256 rangeOfCharacterFromSet:notHex].location != NSNotFound) {
    return Refuse(error, @"the checksum is not 64 hexadecimal digits");
  }
  // What matters is that the app's folder can be changed: a translocated app
  // (one cause among others) and one started from a mounted disk image both
  // run from a read-only volume.
  NSNumber *readOnly = nil;
  [[NSURL fileURLWithPath:appPath] getResourceValue:&readOnly
                                             forKey:NSURLVolumeIsReadOnlyKey
                                              error:NULL];
  if (readOnly.boolValue || [appPath containsString:@"/AppTranslocation/"]) {
    return Refuse(error, @"the app runs from a read-only volume; move it to Applications first");
  }
  NSString *folder = appPath.stringByDeletingLastPathComponent;
  if (![files isWritableFileAtPath:folder]) {
    return Refuse(error, [NSString stringWithFormat:@"this user may not write to %@", folder]);
  }
  if ([files fileExistsAtPath:[appPath stringByAppendingString:@".backup"]]) {
    return Refuse(error, [NSString stringWithFormat:@"%@.backup is left from an earlier update", appPath]);
  }
  if (NSProcessInfo.processInfo.environment[@"APP_SANDBOX_CONTAINER_ID"] != nil) {
    return Refuse(error, @"a sandboxed app cannot replace its own bundle");
  }
  if ([appPath hasSuffix:@"/"]) {
    return Refuse(error, @"the app path ends with a slash");
  }
  BOOL isFolder = NO;
  NSString *helper = HelperPath(appPath);
  if (![files fileExistsAtPath:helper isDirectory:&isFolder] || isFolder ||
      ![files isExecutableFileAtPath:helper]) {
    return Refuse(error, [NSString stringWithFormat:@"no updater to start at %@", helper]);
  }
  return YES;
}

// Returns NO, with *error set, when the updater could not be started. Call it
// where the app's termination is certain (see above).
BOOL StartUpdater(NSURL *imageURL, NSString *sha256, NSError **error) {
  NSString *appPath = [NSBundle mainBundle].bundlePath;
  if (!UpdaterCheck(appPath, sha256, error)) return NO;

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
  // Only what follows the last marker belongs to this update.
  NSString *now = [[[NSISO8601DateFormatter alloc] init] stringFromDate:[NSDate date]];
  NSString *marker = [NSString stringWithFormat:@"%@%@\n", kUpdateMarker, now];
  [log writeData:[marker dataUsingEncoding:NSUTF8StringEncoding]];

  NSTask *task = [[NSTask alloc] init];
  task.executableURL = [NSURL fileURLWithPath:HelperPath(appPath)];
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
  // The updater waits up to 30 s for this process to end.
  return started;
}
