#pragma once

#include "Platform/CrashRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Turns the crash records the handler left ("<name>.pending") into crash reports
// ("<name>.ips", 0600) in the same folder, at the next launch: a header line, then one JSON
// object with the application's identifier, the exception and the crashed thread's frame
// symbols (module folders dropped: they may hold the user's home). A record is removed
// once its report is written; one that cannot be read is kept aside as ".corrupt". The
// folder then keeps at most the 50 newest reports, none older than 30 days.
//
// Blocking file work: run it off the main thread.
class CrashReportCollector {
public:
    CrashReportCollector() = delete;

    static constexpr int maxReports = 50;
    static constexpr qint64 maxReportAgeSeconds = 30LL * 24 * 3600;
    static constexpr qint64 maxRecordBytes = 2'000'000;

    struct Result {
        int collected = 0;
        int keptAside = 0;
        int removed = 0; // old or surplus reports deleted
    };

    static Result collect(const QString& folder, const QDateTime& now);

    // The report of one record.
    static QByteArray reportFor(const CrashRecord& record);
};
