#pragma once

#include "Platform/Log.h"

#include <QByteArrayList>

// Sends each line to the systemd journal with the subsystem and the category as
// fields of their own, so `journalctl PV_SUBSYSTEM=… PV_CATEGORY=engine` finds them.
class JournalLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;

    // The journal fields of one record ("MESSAGE=…", "PRIORITY=…", …).
    static QByteArrayList fieldsFor(const LogRecord& record);
    // syslog priority of a level: error 3, default 5 (notice), info 6.
    static int priorityFor(LogLevel level);
};
