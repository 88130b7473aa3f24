#pragma once

#include "LocalMeetingEngine/RecordingCalendarMatch.h"
#include "LocalMeetingEngine/RecordingMetadata.h"
#include "Pelmor_Voice/CalendarMeeting.h"
#include "Pelmor_Voice/GoogleCalendarAccount.h"
#include "Pelmor_Voice/GoogleCalendarChoice.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The Google Calendar source of the meeting coordinator: the connected account, its
// calendars and the user's choice among them, and the upcoming video meetings of the
// chosen calendars. An observable model on the main thread; `changed()` follows every
// change of a published value, after it is stored. The callbacks run on the main thread.
class GoogleMeetingCalendarProviding : public QObject {
    Q_OBJECT

public:
    using EventsHandler = std::function<void(const std::vector<CalendarMeeting>& meetings)>;

    using QObject::QObject;

    // Present while signed in.
    virtual std::optional<GoogleCalendarAccount> account() const = 0;
    virtual std::vector<GoogleCalendarChoice> calendars() const = 0;
    virtual QSet<QString> selectedIDs() const = 0;
    // A sentence for the user; "Connect Google Calendar to choose your calendars." while
    // no account is connected.
    virtual QString status() const = 0;
    // A synchronisation runs; a sign-in runs; the calendar permission must be granted again.
    virtual bool busy() const = 0;
    virtual bool connecting() const = 0;
    virtual bool needsConsent() const = 0;
    virtual std::optional<QDateTime> lastSynced() const = 0;
    // Whether the chosen calendars suggest meetings (stored under "googleMeetingCalendarEnabled").
    // False cancels a running synchronisation and reports an empty list.
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;

    // The address offered to the Google sign-in, and whether Google Calendar may be used.
    virtual void setLoginHint(std::function<std::optional<QString>()> hint) = 0;
    virtual void setAccessAllowed(std::function<bool()> allowed) = 0;

    // Starts the periodic synchronisations; harmless when running.
    virtual void start() = 0;
    // Stops them, cancels a running one and reports an empty list; harmless when stopped.
    virtual void stop() = 0;

    // The complete current list of upcoming meetings, each time it is recomputed.
    virtual void setOnEvents(EventsHandler handler) = 0;
    // The end of each completed synchronisation, after its meetings were reported.
    virtual void setOnSynchronized(std::function<void()> handler) = 0;

    // Signs in through the browser and synchronises; a failure ends in `status()`. (Named
    // apart from QObject::connect and QObject::disconnect, which they would hide.)
    virtual QCoro::Task<void> connectAccount() = 0;
    // Cancels, signs out and forgets the account, its calendars, choice, caches and sync time.
    virtual void disconnectAccount() = 0;
    // Synchronises with `now` as the reference time, unless disabled or already running.
    virtual QCoro::Task<void> sync(QDateTime now) = 0;
    virtual void setCalendar(const QString& calendarID, bool selected) = 0;
    // Distinct upcoming video meetings of the chosen calendars (the coming seven days).
    virtual int upcomingVideoMeetingCount() const = 0;
    // The calendar events overlapping a recording; throws GoogleCalendarError (consentRequired
    // when the source cannot be used).
    virtual QCoro::Task<RecordingCalendarMatch> calendarMatch(RecordingMetadata metadata) = 0;

Q_SIGNALS:
    void changed();
};
