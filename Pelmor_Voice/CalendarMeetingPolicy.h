#pragma once

#include "Pelmor_Voice/CalendarMeeting.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// Which calendar meeting to offer as about to start, and the meetings the user waved away.
// Lives as long as the coordinator; a restart forgets every dismissal.
struct CalendarMeetingPolicy {
    // How far before or after its start a meeting is offered (both ends inclusive).
    static constexpr qint64 startWindowMilliseconds = 120'000;

    // Meeting key -> the instant until which it stays hidden (the meeting's end).
    QHash<QString, QDateTime> dismissed;

    void dismiss(const CalendarMeeting& meeting) { dismissed.insert(meeting.key(), meeting.endsAt); }

    // Forgets the dismissals that ran out, then picks the earliest-starting meeting of
    // `meetings` within the start window that has not ended and is not dismissed (ties keep
    // list order). Nothing when none qualifies.
    std::optional<CalendarMeeting> next(const std::vector<CalendarMeeting>& meetings, const QDateTime& now);
};
