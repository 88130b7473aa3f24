#pragma once

#include <QString>

// The sentences the system calendar source shows the user, in one place. English literals,
// not string-table keys: views compare some of them whole.
class CalendarStatusTexts {
public:
    CalendarStatusTexts() = delete;

    // The desktop's calendar service does not answer.
    static QString accessMissing()
    {
        return QStringLiteral("Allow calendar access to see meetings two minutes before they start.");
    }
    // The service answers but every calendar is turned off.
    static QString noCalendars()
    {
        return QStringLiteral("Add your Google account in your desktop's Online Accounts and turn on Calendars.");
    }
    // A list was computed.
    static QString connected()
    {
        return QStringLiteral("Calendar connected · Google calendars must be added in your desktop's Online Accounts.");
    }
    // Reaching the service on the user's request failed.
    static QString notGranted()
    {
        return QStringLiteral("Calendar access was not granted. Microphone detection still works.");
    }
};
