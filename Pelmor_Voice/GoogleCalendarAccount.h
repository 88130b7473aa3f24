#pragma once

#include <QString>

// The connected Google account: the user's stable id ("sub") and e-mail address, as the
// sign-in read them; not read from the Calendar API.
struct GoogleCalendarAccount {
    QString id;
    QString email;

    bool operator==(const GoogleCalendarAccount&) const = default;
};
