#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The folder of the program's own crash reports, "CrashReports" in the application
// support folder (0700), and the careful way of reading it: regular files only, never
// through a symbolic link, never more than the caller's limit. Any thread; not the main
// thread, since it touches the disk.
class CrashReportFolder {
public:
    CrashReportFolder() = delete;

    struct Entry {
        QString name;       // file name, no folder
        QDateTime modified; // UTC
        qint64 size = 0;
    };

    // The folder's path (computed only; nothing is created).
    static QString path();

    // The regular files of `folder` whose names end with `suffix` (symbolic links and
    // everything else left out), in no particular order; empty when it cannot be listed.
    static QList<Entry> entries(const QString& folder, const QString& suffix);

    // The bytes of a regular file below `limitBytes`, opened without following a symbolic
    // link; absent otherwise or when it cannot be read.
    static std::optional<QByteArray> read(const QString& path, qint64 limitBytes);
};
