/*
 * Turns pending crash records in a folder into JSON crash reports, then prunes the reports.
 * `collect` lists the records through `CrashReportFolder::entries`, reads each with a size cap,
 * parses it with `CrashRecord::parse`, writes the `reportFor` bytes through `PrivateFiles::write`,
 * stamps the report with the record's modification time and only then deletes the record. A second
 * pass lists the reports, newest first, and deletes any beyond the first `maxReports` or older
 * than `maxReportAgeSeconds` before `now`. All of it is synchronous file work.
 */
#include "Pelmor_Voice/CrashReportCollector.h"

#include "Pelmor_Voice/CrashReportFolder.h"
#include "Platform/Log.h"
#include "Platform/PrivateFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const Logger& logger()
{
    // A function-local static is built once, on the first call, and its initialisation is
    // thread-safe in C++11, so `collect` can log from a worker thread.
    static const Logger log(QStringLiteral("crash-reports"));
    return log;
}

const QString reportSuffix = QStringLiteral(".ips");

} // namespace

QByteArray CrashReportCollector::reportFor(const CrashRecord& record)
{
    // `record.time` is in seconds since the epoch. Rendering it in UTC keeps the header
    // independent of the local time zone: 0 gives "1970-01-01T00:00:00Z".
    const QDateTime crashed = QDateTime::fromSecsSinceEpoch(record.time, Qt::UTC);
    const QJsonObject header {
        { "app_name", record.name },
        { "bundleID", record.identifier },
        { "app_version", record.version },
        { "build_version", record.build },
        { "timestamp", crashed.toString(Qt::ISODate) },
    };

    QJsonArray frames;
    for (const CrashRecord::Frame& frame : record.frames) {
        // Frames keep the record's order. An empty symbol or offset leaves its key out rather than
        // writing an empty string.
        QJsonObject entry { { "imageName", frame.image } };
        if (!frame.symbol.isEmpty())
            entry.insert(QStringLiteral("symbol"), frame.symbol);
        if (!frame.offset.isEmpty())
            entry.insert(QStringLiteral("offset"), frame.offset);
        frames.append(entry);
    }
    const QJsonObject body {
        { "bundleInfo", QJsonObject { { "CFBundleIdentifier", record.identifier } } },
        { "exception",
          QJsonObject { { "type", CrashRecord::codeName(record.signal, record.code) },
                        { "signal", CrashRecord::signalName(record.signal) } } },
        { "threads", QJsonArray { QJsonObject { { "triggered", true }, { "frames", frames } } } },
    };
    // Two compact documents joined by one '\n'. Compact JSON has no newline of its own (newlines
    // inside strings are escaped), so the first '\n' always splits the header from the body.
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n'
        + QJsonDocument(body).toJson(QJsonDocument::Compact);
}

CrashReportCollector::Result CrashReportCollector::collect(const QString& folder, const QDateTime& now)
{
    Result result;
    // The report's name swaps this suffix for ".ips": `chopped` removes exactly the suffix's
    // length from the entry name.
    const QString pendingSuffix = QString::fromLatin1(CrashRecord::suffix);
    for (const CrashReportFolder::Entry& entry : CrashReportFolder::entries(folder, pendingSuffix)) {
        const QString recordPath = folder + QLatin1Char('/') + entry.name;
        const std::optional<QByteArray> bytes = CrashReportFolder::read(recordPath, maxRecordBytes);
        // A failed read (too large, not a regular file, a symbolic link, unreadable) and a failed
        // parse are handled alike.
        const std::optional<CrashRecord> record = bytes ? CrashRecord::parse(*bytes) : std::nullopt;
        if (!record) {
            // Setting the record aside keeps it from being retried at every launch.
            PrivateFiles::keepAsideCorrupt(recordPath);
            ++result.keptAside;
            logger().error("crash_record_unreadable");
            continue;
        }
        const QString reportPath
            = folder + QLatin1Char('/') + entry.name.chopped(pendingSuffix.size()) + reportSuffix;
        // If the write fails, the record is left in place, is not counted, and the loop moves to
        // the next record.
        if (const PrivateFiles::Result written = PrivateFiles::write(reportPath, reportFor(*record)); !written) {
            // The record stays for the next launch.
            logger().error("crash_report_write_failed", { { "error", written.error } });
            continue;
        }
        // The report carries the crash's time (the record's, finer than its "time" line), as
        // a system crash report would.
        QFile report(reportPath);
        // `setFileTime` needs an open file. If the open fails, the report keeps its write time,
        // and pruning then goes by that time.
        if (report.open(QIODevice::ReadOnly))
            report.setFileTime(entry.modified, QFileDevice::FileModificationTime);
        // The record is deleted only after its report exists. If the process stops between these
        // two steps, the next launch finds the record again and writes the report anew.
        QFile::remove(recordPath);
        ++result.collected;
        logger().info("crash_report_collected",
                      { { "signal", CrashRecord::signalName(record->signal) }, { "frames", record->frames.size() } });
    }

    QList<CrashReportFolder::Entry> reports = CrashReportFolder::entries(folder, reportSuffix);
    // Sorted newest first, with ties broken by name in descending order, so each report's index is
    // a fixed rank.
    std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.name > b.name;
    });
    // 30 days before `now`.
    const QDateTime oldest = now.addSecs(-maxReportAgeSeconds);
    for (qsizetype i = 0; i < reports.size(); ++i) {
        // A report goes when it ranks past the newest 50 or is older than `oldest`. For example,
        // 60 fresh reports lose indices 50 to 59. Only a removal that succeeds is counted.
        if ((i >= maxReports || reports.at(i).modified < oldest)
            && QFile::remove(folder + QLatin1Char('/') + reports.at(i).name))
            ++result.removed;
    }
    return result;
}
