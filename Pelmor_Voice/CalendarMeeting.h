#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

// One upcoming meeting that a calendar source offers: an event with a video-call link.
// A plain value, rebuilt by its source on every refresh; never stored.
struct CalendarMeeting {
    QString id;           // given by the source
    QString title;        // never empty: sources substitute "Scheduled meeting"
    QStringList attendees; // names (or addresses) of those who have not declined, in event order
    QDateTime startsAt;
    QDateTime endsAt;
    QUrl videoURL;        // always present

    bool operator==(const CalendarMeeting&) const = default;

    // The same call at the same start second has the same key whichever source delivered
    // it: the link's host in lower case, its decoded path, ":" and the start in whole
    // seconds since 1970 (truncated toward zero).
    QString key() const;
};
