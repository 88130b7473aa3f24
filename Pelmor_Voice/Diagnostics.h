#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The diagnostics of the signed-in user. For now only the reading of the program's own
// crash reports, which the health monitor and the crash uploads share.
class Diagnostics final {
public:
    // The crash scans look at no more than this many report files.
    static constexpr int crashScanFileLimit = 10;

    // The signature of one crash report ("ips": a header line, then one JSON object): the
    // exception's "type=" and "signal=" lines, then the symbols of the first 40 frames of
    // every triggered thread, joined by line feeds; "crash_no_symbols" when none qualifies.
    // Absent when the bytes are not a crash report of `bundleIdentifier` (not UTF-8, no
    // JSON object, another or no identifier). Pure; any thread.
    static std::optional<QString> crashSignature(const QByteArray& reportData, const QString& bundleIdentifier);

    // A stable id of the exact bytes: the first 16 bytes of their SHA-256 as an upper-case
    // UUID text, with no version or variant bits set. Pure; any thread.
    static QString crashReportID(const QByteArray& reportData);

    // The report file names a crash scan takes: sorted ascending as plain strings, and of
    // those the `crashScanFileLimit` greatest, still ascending.
    static QStringList crashScanOrder(QStringList fileNames);
};
