/*
 * Formats each log record as one UTF-8 line on standard error.
 */
#include "Platform/StderrLogSink.h"

#include <cstdio>

void StderrLogSink::write(const LogRecord& record)
{
    const QByteArray text = (record.category + QLatin1Char(' ') + Log::levelName(record.level)
                             + QLatin1String(": ") + record.line + QLatin1Char('\n'))
                                .toUtf8();
    // Writing by size, not as a C string, keeps every byte.
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
}
