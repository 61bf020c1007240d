// Starts the updater shipped in the app's bundle so that it outlives the app,
// with its records in ~/Library/Logs/<App>/updater.log, then quits the app.
//
// Quitting must be certain once the updater runs: it waits 30 s for the app
// to end and then gives up. So check first, when the user agrees to the
// update, then quit, and start the updater where termination can no longer
// be cancelled:
//
//     // The user agreed to the update:
//     try checkCanUpdate(appURL: Bundle.main.bundleURL, sha256: sha256)  // show the error
//     pendingUpdate = (imageURL, sha256)
//     NSApp.terminate(nil)
//
//     func applicationWillTerminate(_ notification: Notification) {
//         if let update = pendingUpdate {
//             try? startUpdater(imageURL: update.0, sha256: update.1)
//         }
//     }
//
// If an unsaved document or a sheet cancels the termination, the app runs on
// and no updater was started (clear pendingUpdate if the user cancels).
//
// Reading the outcome at the next launch: lastUpdateOutcome().

import AppKit

enum UpdaterError: Error, CustomStringConvertible {
    case cannotUpdateHere(String)
    case noHelper(String)

    var description: String {
        switch self {
        case .cannotUpdateHere(let why): return "cannot update in place: \(why)"
        case .noHelper(let path): return "no updater to start at \(path)"
        }
    }
}

/// The line the app writes to its updater log before each start of the
/// updater; only what follows the last one belongs to the last update.
let updateMarker = "# updater started by the app at "

/// Where the app's own updater log lives: ~/Library/Logs/<App>/updater.log.
func updaterLogURL() -> URL {
    let logs = FileManager.default.urls(for: .libraryDirectory, in: .userDomainMask)[0]
        .appendingPathComponent("Logs", isDirectory: true)
        .appendingPathComponent(Bundle.main.bundleURL.deletingPathExtension().lastPathComponent,
                                isDirectory: true)
    return logs.appendingPathComponent("updater.log")
}

/// The updater in the bundle: Contents/Helpers/updater. For
/// Contents/MacOS/updater use Bundle.main.url(forAuxiliaryExecutable: "updater").
func updaterURL(appURL: URL) -> URL {
    appURL.appendingPathComponent("Contents/Helpers/updater")
}

/// Everything that would make the update fail after the app has quit, which
/// would leave the user without a running app.
func checkCanUpdate(appURL: URL, sha256: String) throws {
    let app = appURL.path
    let hexDigits = Set("0123456789abcdefABCDEF")
    if sha256.count != 64 || !sha256.allSatisfy({ hexDigits.contains($0) }) {
        throw UpdaterError.cannotUpdateHere("the checksum is not 64 hexadecimal digits")
    }
    // What matters is that the app's folder can be changed: a translocated
    // app (one cause among others) and one started from a mounted disk image
    // both run from a read-only volume.
    let values = try appURL.resourceValues(forKeys: [.volumeIsReadOnlyKey])
    if values.volumeIsReadOnly == true || app.contains("/AppTranslocation/") {
        throw UpdaterError.cannotUpdateHere("the app runs from a read-only volume; move it to Applications first")
    }
    if !FileManager.default.isWritableFile(atPath: appURL.deletingLastPathComponent().path) {
        throw UpdaterError.cannotUpdateHere("this user may not write to \(appURL.deletingLastPathComponent().path)")
    }
    if FileManager.default.fileExists(atPath: app + ".backup") {
        throw UpdaterError.cannotUpdateHere("\(app).backup is left from an earlier update")
    }
    if ProcessInfo.processInfo.environment["APP_SANDBOX_CONTAINER_ID"] != nil {
        throw UpdaterError.cannotUpdateHere("a sandboxed app cannot replace its own bundle")
    }
    if app.hasSuffix("/") {
        throw UpdaterError.cannotUpdateHere("the app path ends with a slash")
    }
    let helper = updaterURL(appURL: appURL).path
    var isFolder: ObjCBool = false
    if !FileManager.default.fileExists(atPath: helper, isDirectory: &isFolder) || isFolder.boolValue
        || !FileManager.default.isExecutableFile(atPath: helper) {
        throw UpdaterError.noHelper(helper)
    }
}

/// Starts the updater; call it where the app's termination is certain (see
/// the top of this file). `sha256` is the image's checksum in 64 hexadecimal digits
/// (either case), as published with the image.
@MainActor
func startUpdater(imageURL: URL, sha256: String) throws {
    let appURL = Bundle.main.bundleURL
    try checkCanUpdate(appURL: appURL, sha256: sha256)
    let helper = updaterURL(appURL: appURL)

    // The updater's records go to a file of the app's, never to a pipe: once
    // the app has quit nobody would read a pipe.
    let logURL = updaterLogURL()
    try FileManager.default.createDirectory(at: logURL.deletingLastPathComponent(),
                                            withIntermediateDirectories: true)
    if !FileManager.default.fileExists(atPath: logURL.path) {
        FileManager.default.createFile(atPath: logURL.path, contents: nil)
    }
    let log = try FileHandle(forWritingTo: logURL)
    try log.seekToEnd()
    let marker = updateMarker + ISO8601DateFormatter().string(from: Date()) + "\n"
    try log.write(contentsOf: Data(marker.utf8))

    let process = Process()
    process.executableURL = helper
    process.arguments = [
        "--download-url=\(imageURL.absoluteString)",
        "--checksum=\(sha256)",
        "--app-path=\(appURL.path)",
        "--pid=\(ProcessInfo.processInfo.processIdentifier)",
    ]
    process.standardInput = FileHandle.nullDevice
    process.standardOutput = log
    process.standardError = log
    try process.run()
    try log.close()
    // The updater waits up to 30 s for this process to end.
}

/// The outcome of the last update, from what follows the last marker in the
/// log: nil when no update was started; "Update completed successfully", or
/// the relaunch record ("Restarting app: ..." / "App restarted": the app that
/// reads this is the new one, started before the last records were written);
/// the fatal record's message ("Usage: updater-helper ...", "Error downloading
/// DMG: ..."); for a command line the updater could not parse (no record at
/// all), the first line it printed; for a run that was killed or is still
/// going, its last message.
enum UpdateOutcome: Equatable {
    case succeeded(String)
    case failed(String)
    case unfinished(String?)
}

func lastUpdateOutcome() -> UpdateOutcome? {
    guard let text = try? String(contentsOf: updaterLogURL(), encoding: .utf8) else { return nil }
    let lines = text.split(separator: "\n").map(String.init)
    guard let marker = lines.lastIndex(where: { $0.hasPrefix(updateMarker) }) else { return nil }
    let run = lines[(marker + 1)...].filter { !$0.trimmingCharacters(in: .whitespaces).isEmpty }
    let records = run.filter { $0.hasPrefix("time=") }
    let messages = records.compactMap { field("msg", of: $0) }
    if messages.contains("Update completed successfully") {
        return .succeeded("Update completed successfully")
    }
    if let fatal = records.first(where: { field("level", of: $0) == "fatal" }) {
        return .failed(field("msg", of: fatal) ?? fatal)
    }
    if let relaunch = messages.first(where: { $0 == "App restarted" || $0.hasPrefix("Restarting app: ") }) {
        return .succeeded(relaunch)
    }
    if records.isEmpty, let first = run.first {
        return .failed(first)
    }
    return .unfinished(messages.last)
}

/// The value of `key` in one record (key=value entries, a value either bare
/// or in double quotes with backslash escapes).
func field(_ key: String, of record: String) -> String? {
    guard let start = record.range(of: " \(key)=")?.upperBound
        ?? (record.hasPrefix("\(key)=") ? record.index(record.startIndex, offsetBy: key.count + 1) : nil)
    else { return nil }
    let rest = record[start...]
    guard rest.hasPrefix("\"") else { return String(rest.prefix(while: { $0 != " " })) }
    var value = ""
    var escaped = false
    for character in rest.dropFirst() {
        if escaped {
            value.append(character)
            escaped = false
        } else if character == "\\" {
            escaped = true
        } else if character == "\"" {
            break
        } else {
            value.append(character)
        }
    }
    return value
}
