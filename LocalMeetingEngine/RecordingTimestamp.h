#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The timestamp texts of recording metadata and calendar events.
class RecordingTimestamp {
public:
    RecordingTimestamp() = delete;

    // "2025-03-04T05:06:07.089Z": UTC, three fraction digits, Z. An invalid date gives an
    // empty text.
    static QString format(const QDateTime& date);
    // That form, the same without the fraction, and both with a numeric offset in place of Z;
    // nothing for anything else or no text.
    static std::optional<QDateTime> parse(const std::optional<QString>& text);
};
