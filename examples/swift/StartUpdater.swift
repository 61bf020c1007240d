// Starts the updater shipped in the app's bundle so that it outlives the app,
// with its records in ~/Library/Logs/<App>/updater.log, then quits the app.
// Call startUpdater(...) from the main thread once the user has agreed to the
// update; it returns only when the updater could not be started.
//
// Reading the outcome at the next launch: lastUpdateOutcome().

import AppKit

enum UpdaterError: Error, CustomStringConvertible {
    case cannotUpdateHere(String)
    case noHelper(String)

    var description: String {
        switch self {
        case .cannotUpdateHere(let why): return "cannot update in place: \(why)"
        case .noHelper(let path): return "no updater at \(path)"
        }
    }
}

/// Where the app's own updater log lives: ~/Library/Logs/<App>/updater.log.
func updaterLogURL() -> URL {
    let logs = FileManager.default.urls(for: .libraryDirectory, in: .userDomainMask)[0]
        .appendingPathComponent("Logs", isDirectory: true)
        .appendingPathComponent(Bundle.main.bundleURL.deletingPathExtension().lastPathComponent,
                                isDirectory: true)
    return logs.appendingPathComponent("updater.log")
}

/// Everything that would make the update fail after the app has quit, which
/// would leave the user without a running app.
func checkCanUpdate(appURL: URL) throws {
    let app = appURL.path
    if app.contains("/AppTranslocation/") {
        throw UpdaterError.cannotUpdateHere("the app runs translocated; move it to Applications first")
    }
    let values = try appURL.resourceValues(forKeys: [.volumeIsReadOnlyKey])
    if values.volumeIsReadOnly == true {
        throw UpdaterError.cannotUpdateHere("the app runs from a read-only volume (a disk image?)")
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
}

/// Starts the updater and quits. `sha256` is the image's checksum in 64
/// lower-case hexadecimal digits, as published with the image.
func startUpdater(imageURL: URL, sha256: String) throws {
    let appURL = Bundle.main.bundleURL
    try checkCanUpdate(appURL: appURL)

    // Contents/Helpers/updater; use Bundle.main.url(forAuxiliaryExecutable:
    // "updater") for Contents/MacOS/updater.
    let helper = appURL.appendingPathComponent("Contents/Helpers/updater")
    guard FileManager.default.isExecutableFile(atPath: helper.path) else {
        throw UpdaterError.noHelper(helper.path)
    }

    // The updater's records go to a file of the app's, never to a pipe: once
    // the app has quit nobody would read a pipe.
    let logURL = updaterLogURL()
    try FileManager.default.createDirectory(at: logURL.deletingLastPathComponent(),
                                            withIntermediateDirectories: true)
    if !FileManager.default.fileExists(atPath: logURL.path) {
        FileManager.default.createFile(atPath: logURL.path, contents: nil)
    }
    let log = try FileHandle(forWritingTo: logURL)
    log.seekToEndOfFile()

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
    NSApp.terminate(nil)
}

/// The outcome of the last update run in the log: nil when there is none,
/// "Update completed successfully", the fatal record's message ("Error
/// downloading DMG: ...", "Error replacing app: ..."), or, for a run that
/// was killed or is still going, its last message. A successful run's last
/// record is not its success line: the image is detached once more after it.
func lastUpdateOutcome() -> String? {
    guard let text = try? String(contentsOf: updaterLogURL(), encoding: .utf8) else { return nil }
    let records = text.split(separator: "\n").map(String.init)
    guard let start = records.lastIndex(where: { field("msg", of: $0) == "Starting updater helper" })
    else { return nil }
    let run = records[start...]
    if run.contains(where: { field("msg", of: $0) == "Update completed successfully" }) {
        return "Update completed successfully"
    }
    if let fatal = run.last(where: { field("level", of: $0) == "fatal" }) {
        return field("msg", of: fatal)
    }
    return run.last.flatMap { field("msg", of: $0) }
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
