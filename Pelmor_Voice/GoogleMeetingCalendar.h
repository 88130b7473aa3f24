#pragma once

#include "Pelmor_Voice/GoogleHTTPTransport.h"
#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Platform/CancellationToken.h"
#include "Platform/Scheduler.h"
#include "Platform/SessionEvents.h"
#include "Platform/TaskHandle.h"

#include <QDateTime>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <map>
#include <memory>
#include <optional>

class Clock;
class Defaults;
class GoogleCalendarAPI;
class GoogleCalendarAuthorizing;
class SecretStore;

// The application's Google Calendar source: one connected Google account, the user's
// choice of its calendars (kept per account in the settings), an in-memory cache of the
// upcoming meetings of each chosen calendar kept current with Google's sync tokens, and
// the calendar match of a finished recording.
//
// Main thread only. Every time is read from the scheduler's clock; the 20 s tick is a
// repeating timer of the scheduler and a wake from sleep asks for a pass at once. A pass
// runs at most once at a time; `cancelSync()` (stop, connect, disconnect, a new choice,
// switching off) moves the generation on, which aborts the pass's requests and makes any
// late result of older work be dropped. Failures never escape: they show in `status()`.
class GoogleMeetingCalendar final : public GoogleMeetingCalendarProviding {
    Q_OBJECT
    Q_PROPERTY(std::optional<GoogleCalendarAccount> account READ account NOTIFY accountChanged)
    Q_PROPERTY(std::vector<GoogleCalendarChoice> calendars READ calendars NOTIFY calendarsChanged)
    Q_PROPERTY(QSet<QString> selectedIDs READ selectedIDs NOTIFY selectedIDsChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
    Q_PROPERTY(bool needsConsent READ needsConsent NOTIFY needsConsentChanged)
    Q_PROPERTY(std::optional<QDateTime> lastSynced READ lastSynced NOTIFY lastSyncedChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    // The upcoming meetings of one calendar, by Google event id.
    struct EventCache {
        std::map<QString, CalendarMeeting> meetings;
        std::optional<QString> syncToken;
        std::optional<QDateTime> fullSyncAt; // none: never fetched in full
    };

    struct Collaborators {
        // The main thread's; its clock gives every time.
        Scheduler& scheduler;
        Defaults& defaults;
        std::shared_ptr<GoogleCalendarAuthorizing> auth;
        // The Calendar API's requests, and where it is reached (".../calendar/v3/").
        GoogleHTTPRequest request;
        QUrl calendarAPI;
        // The wake from sleep; absent: no pass on waking.
        SessionEvents* sessionEvents = nullptr;
    };

    static constexpr double tickSeconds = 20;
    static constexpr double regularIntervalSeconds = 300;
    static constexpr double fullFetchAgeSeconds = 21600;
    static constexpr double freshnessSeconds = 86400;
    static constexpr double lookaheadSeconds = 604800;

    static QString enabledKey() { return QStringLiteral("googleMeetingCalendarEnabled"); }
    static QString selectionKey(const QString& accountID) { return QStringLiteral("googleMeetingCalendars.") + accountID; }

    static QString notConnectedStatus() { return QStringLiteral("Connect Google Calendar to choose your calendars."); }
    static QString connectedStatus() { return QStringLiteral("Connected · checks for changes every five minutes."); }
    static QString noCalendarStatus() { return QStringLiteral("Choose a calendar for meeting suggestions."); }

    explicit GoogleMeetingCalendar(Collaborators collaborators, QObject* parent = nullptr);
    ~GoogleMeetingCalendar() override;

    // The source the application runs: the Google sign-in of `clientID` (the build's) at the
    // build's endpoints or their development override, its authorization in `secrets`, a
    // sign-in time-out of 600 s measured on `signInClock`, and pages opened with `openBrowser`.
    static std::unique_ptr<GoogleMeetingCalendar> forApplication(Scheduler& scheduler, const Clock& signInClock,
                                                                 Defaults& defaults, SecretStore& secrets,
                                                                 SessionEvents* sessionEvents,
                                                                 std::function<bool(const QUrl&)> openBrowser,
                                                                 QString clientID);

    std::optional<GoogleCalendarAccount> account() const override { return m_account; }
    std::vector<GoogleCalendarChoice> calendars() const override { return m_calendars; }
    QSet<QString> selectedIDs() const override { return m_selectedIDs; }
    QString status() const override { return m_status; }
    bool busy() const override { return m_busy; }
    bool connecting() const override { return m_connectionAttempt.has_value(); }
    bool needsConsent() const override { return m_needsConsent; }
    std::optional<QDateTime> lastSynced() const override { return m_lastSynced; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;

    void setLoginHint(std::function<std::optional<QString>()> hint) override;
    void setAccessAllowed(std::function<bool()> allowed) override;
    void setOnEvents(EventsHandler handler) override { m_onEvents = std::move(handler); }
    void setOnSynchronized(std::function<void()> handler) override { m_onSynchronized = std::move(handler); }

    void start() override;
    void stop() override;
    QCoro::Task<void> connectAccount() override;
    void disconnectAccount() override;
    QCoro::Task<void> sync(QDateTime now) override;
    void setCalendar(const QString& calendarID, bool selected) override;
    int upcomingVideoMeetingCount() const override;
    QCoro::Task<RecordingCalendarMatch> calendarMatch(RecordingMetadata metadata) override;

    // Publishes the cached meetings and starts a pass when one is due and nothing holds it back.
    void scheduleSync(const QDateTime& now);
    // Hands the cached meetings of the chosen calendars that have not ended at `now` to
    // `onEvents`; an empty list while disabled or when the last sync is a day old.
    void publishCachedMeetings(const QDateTime& now);
    // Ends the running pass (its late results are dropped) and lets the next tick start one.
    void cancelSync();
    // Takes `account` as the connected one: the same id only refreshes the address; another
    // forgets everything of the previous account and loads the new one's stored choice.
    void adoptAccount(const GoogleCalendarAccount& account);

    // An error that asks the user to connect again: consent required, a rejected token,
    // or an OAuth error answered by Google's sign-in.
    static bool isAuthorizationFailure(const std::exception_ptr& error);
    // The status line for a failure.
    static QString statusText(const std::exception_ptr& error);
    // Seconds to the next attempt after `failures` consecutive failures (1 → 60 … 900).
    static double backoffSeconds(int failures);
    // Primary calendars first, then by display name in the user's locale, ignoring case.
    static void sortForDisplay(std::vector<GoogleCalendarChoice>& calendars);

    // State the settings never show, for tests and diagnostics.
    bool isRunning() const { return m_running; }
    bool hasTimer() const { return m_timer.has_value(); }
    bool hasWakeObserver() const { return m_wakeObserver.has_value(); }
    std::optional<QDateTime> nextSync() const { return m_nextSync; }
    int failures() const { return m_failures; }
    const std::map<QString, EventCache>& caches() const { return m_caches; }

Q_SIGNALS:
    void accountChanged();
    void calendarsChanged();
    void selectedIDsChanged();
    void statusChanged();
    void busyChanged();
    void connectingChanged();
    void needsConsentChanged();
    void lastSyncedChanged();
    void enabledChanged();

private:
    template<typename T>
    void publish(T& field, T value, void (GoogleMeetingCalendar::*signal)());
    void setBusy(bool busy);
    void setStatus(const QString& status);
    void setNeedsConsent(bool needsConsent);
    void setLastSynced(std::optional<QDateTime> time);
    void setAccount(std::optional<GoogleCalendarAccount> account);
    void setCalendars(std::vector<GoogleCalendarChoice> calendars);
    void setSelectedIDs(QSet<QString> ids);
    void setConnectionAttempt(std::optional<quint64> attempt);
    void finishConnecting(quint64 attempt);
    void storeSelection();
    void emitEvents(const std::vector<CalendarMeeting>& meetings);
    QDateTime now() const;

    // Throws `CancellationError` when `generation` is no longer the current one.
    void checkResumption(quint64 generation) const;
    QCoro::Task<void> runPass(QDateTime now, quint64 generation, CancellationToken token);
    QCoro::Task<void> syncCalendar(QString calendarID, QDateTime now, quint64 generation, CancellationToken token);
    void mergeCalendarList(const std::optional<QList<GoogleCalendarChoice>>& items, bool fromScratch);
    void passSucceeded(const QDateTime& now, bool nothingChosen);
    void passFailed(const QDateTime& now, const std::exception_ptr& error);

    Scheduler& m_scheduler;
    Defaults& m_defaults;
    std::shared_ptr<GoogleCalendarAuthorizing> m_auth;
    std::shared_ptr<GoogleCalendarAPI> m_api;
    SessionEvents* m_sessionEvents;
    // The application's source owns its transport.
    std::shared_ptr<GoogleHTTPTransport> m_transport;

    std::optional<GoogleCalendarAccount> m_account;
    std::vector<GoogleCalendarChoice> m_calendars;
    QSet<QString> m_selectedIDs;
    QString m_status = notConnectedStatus();
    bool m_busy = false;
    bool m_needsConsent = false;
    std::optional<QDateTime> m_lastSynced;
    bool m_enabled = true;

    EventsHandler m_onEvents;
    std::function<void()> m_onSynchronized;
    std::function<std::optional<QString>()> m_loginHint = [] { return std::optional<QString>(); };
    std::function<bool()> m_accessAllowed = [] { return true; };

    std::map<QString, GoogleCalendarChoice> m_calendarMap;
    std::optional<QString> m_calendarSyncToken;
    std::map<QString, EventCache> m_caches;
    std::optional<Scheduler::TimerId> m_timer;
    std::optional<SessionEvents::ObserverID> m_wakeObserver;
    std::optional<TaskHandle<void>> m_job;
    std::optional<quint64> m_connectionAttempt;
    quint64 m_lastAttempt = 0;
    quint64 m_generation = 1;
    // Cancelled when the generation moves on: aborts the requests of older work.
    CancellationToken m_generationToken;
    bool m_running = false;
    std::optional<QDateTime> m_nextSync; // none: the distant past
    int m_failures = 0;
};
