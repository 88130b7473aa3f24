/*
 * Writes log records to the systemd journal as structured fields, with one KEY=value buffer per
 * field.
 */
#include "Platform/linux/JournalLogSink.h"

#include <systemd/sd-journal.h>
#include <sys/uio.h>

#include <vector>

// Maps levels to syslog priorities; any value the switch does not list falls back to 5.
int JournalLogSink::priorityFor(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return 3;
    case LogLevel::Default:
        return 5;
    case LogLevel::Info:
        return 6;
    }
    return 5;
}

QByteArrayList JournalLogSink::fieldsFor(const LogRecord& record)
{
    return {
        "MESSAGE=" + record.line.toUtf8(),
        "PRIORITY=" + QByteArray::number(priorityFor(record.level)),
        "SYSLOG_IDENTIFIER=pelmor-voice",
        "PV_SUBSYSTEM=" + record.subsystem.toUtf8(),
        "PV_CATEGORY=" + record.category.toUtf8(),
    };
}

void JournalLogSink::write(const LogRecord& record)
{
    // The fields outlive the send, since each iovec points into one of their buffers.
    const QByteArrayList fields = fieldsFor(record);
    std::vector<iovec> vectors;
    vectors.reserve(size_t(fields.size()));
    for (const QByteArray& field : fields)
        vectors.push_back(iovec{const_cast<char*>(field.constData()), size_t(field.size())});
    // Without a journal (a container, a test machine) the call fails quietly.
    sd_journal_sendv(vectors.data(), int(vectors.size()));
}
