#pragma once

#include "Platform/CalendarOccurrence.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <vector>

// The desktop's calendar store: the user's calendars, their events and the user's own
// addresses, and a notice when any of it changes.
//
// Every call returns at once and may be made from any thread; the store does its work on
// a thread of its own, in the order of the calls, and calls the handlers there (never on
// the caller's thread, never after the store is destroyed). A store that cannot reach the
// desktop's calendar service answers as not accessible; errors never reach the caller.
class CalendarStore {
public:
    // The answer to one query.
    struct Snapshot {
        // The calendar service answered; false: nothing else is filled in.
        bool accessible = false;
        // The calendars the user has turned on.
        int calendarCount = 0;
        // Occurrences overlapping the asked window over those calendars, repeating events
        // expanded; in no particular order. A calendar that cannot be read adds none.
        std::vector<CalendarOccurrence> occurrences;
        // The user's own addresses (each calendar's address and the user's mail
        // identities), without "mailto:", as written.
        QStringList userAddresses;
    };

    enum class AccessAnswer {
        granted, // the calendar service answers
        refused, // the service answers that the user said no
        failed,  // the service could not be reached
    };

    using SnapshotHandler = std::function<void(Snapshot snapshot)>;
    using AccessHandler = std::function<void(AccessAnswer answer)>;
    using ChangeHandler = std::function<void()>;

    virtual ~CalendarStore() = default;

    // Looks up the occurrences between `from` and `to` and calls `handler` once with them.
    virtual void fetch(const QDateTime& from, const QDateTime& to, SnapshotHandler handler) = 0;

    // Reaches for the calendar service afresh (starting it when the desktop can) and calls
    // `handler` once with the outcome.
    virtual void requestAccess(AccessHandler handler) = 0;

    // Called, on the store's thread, each time an event or a calendar may have changed
    // while watching. Set before watching starts.
    virtual void setOnChanged(ChangeHandler handler) = 0;
    // Starts and stops the change notices; both are harmless when repeated.
    virtual void startWatching() = 0;
    virtual void stopWatching() = 0;

    // Forgets every connection and cached answer; the next call connects afresh.
    virtual void reset() = 0;
};
