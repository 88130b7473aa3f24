#pragma once

#include "LocalMeetingEngine/RecordingCalendarMatch.h"
#include "LocalMeetingEngine/RecordingMetadata.h"
#include "Pelmor_Voice/GoogleCalendarAccount.h"
#include "Pelmor_Voice/UserProfile.h"
#include "Pelmor_Voice/WatchRecordingCalendarAPI.h"
#include "Platform/CancellationToken.h"
#include "Platform/TaskHandle.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

class AuthService;
class GoogleMeetingCalendarProviding;
class Scheduler;

// Matches the voice notes the user recorded on a watch (kept by the backend) to the events
// of the connected Google Calendar, and writes each match back to the backend.
//
// There is no timer: each completed Google Calendar synchronisation calls `start()`, which
// runs one pass unless one runs already. A pass pages through the recent recordings (at
// most 100 pages, stopping at a page older than seven days), reads the backend's match of
// each candidate, and computes and stores a match where the backend holds none, or holds
// an "unmatched" one at least 30 minutes old. Recordings that need no more work are
// remembered in memory (by a key that changes when the recording's times change) for as
// long as the account, backend and calendar choice stay the same.
//
// A pass makes one backend call at a time and stops, with the retry text, as soon as the
// identity it began with no longer holds (after every wait). Every failure ends in
// `status()`; nothing is logged and nothing is stored on disk. Main thread only; the
// application keeps one for the life of the process.
class WatchRecordingCalendarSync final : public QObject {
    Q_OBJECT

public:
    // The account, backend and calendar choice matching is possible for now, as one text;
    // none while it is not possible.
    using Identity = std::function<std::optional<QString>()>;
    // The calendar match of one recording; may throw.
    using Matcher = std::function<QCoro::Task<RecordingCalendarMatch>(RecordingMetadata)>;

    // What the identity is made of.
    struct IdentityFacts {
        bool authorized = false; // a user is signed in and consent is not owed
        std::optional<UserProfile> user;
        std::optional<QUrl> backendBaseURL;
        bool calendarEnabled = false;
        bool calendarNeedsConsent = false;
        std::optional<GoogleCalendarAccount> calendarAccount;
        QSet<QString> selectedCalendarIDs;
    };

    static QString waitingText() { return QStringLiteral("Waiting for the connected account and calendar."); }
    static QString upToDateText() { return QStringLiteral("Roduv-note calendar matches are up to date."); }
    static QString notAvailableText()
    {
        return QStringLiteral("Roduv-note metadata is not available on this app\u2019s configured server.");
    }
    static QString retryText()
    {
        return QStringLiteral("Roduv-note calendar matching will retry after the next calendar sync.");
    }

    // Recordings created longer ago than this are not matched.
    static constexpr double matchWindowSeconds = 604'800;
    // How long an "unmatched" match stands before it is computed again.
    static constexpr double unmatchedRecheckSeconds = 1'800;
    // A pass that pages on this far fails.
    static constexpr int pageLimit = 100;

    // The application's sync: identity from the account service and the Google source,
    // matches from the Google source; both held weakly (gone: no identity, the match fails
    // with a cancellation). `api` and `scheduler` must outlive this object.
    WatchRecordingCalendarSync(WatchRecordingCalendarAPI& api, AuthService* auth,
                               GoogleMeetingCalendarProviding* calendar, Scheduler& scheduler,
                               QObject* parent = nullptr);
    WatchRecordingCalendarSync(WatchRecordingCalendarAPI& api, Identity identity, Matcher match, Scheduler& scheduler,
                               QObject* parent = nullptr);
    ~WatchRecordingCalendarSync() override;

    // Starts a pass at the scheduler's current time, unless one runs; calls meanwhile are dropped.
    void start();
    bool isRunning() const { return m_running; }
    // One pass with `now` as its time. Never throws: every failure ends in `status()`.
    QCoro::Task<void> run(QDateTime now, CancellationToken cancellation = CancellationToken());
    // The outcome of the last pass.
    QString status() const { return m_status; }
    // Completion keys of the recordings that need no more work under the current identity.
    const QSet<QString>& completed() const { return m_completed; }

    // ---- the rules, for callers and tests

    // "<base URL>|<user id>|<selected calendar ids, sorted, joined by ','>", or none when
    // the backend may not be used for this user, the Google connection is not usable or
    // belongs to someone else (e-mails compared in lower case), or the base URL is neither
    // https nor http on a loopback host.
    static std::optional<QString> identity(const IdentityFacts& facts);
    static Identity identityOf(QPointer<AuthService> auth, QPointer<GoogleMeetingCalendarProviding> calendar);
    static Matcher matcherOf(QPointer<GoogleMeetingCalendarProviding> calendar);
    // "<id>|<recorded_at>|<ended_at>|<duration>|<chunk_count>", missing parts empty or 0;
    // the duration in the shortest form that reads back the same, "1800.0", "12.5".
    static QString completionKey(const WatchRecordingMetadata& recording);
    // Created (as a parseable timestamp) more than seven days before `now`.
    static bool isOutsideMatchWindow(const WatchRecordingMetadata& recording, const QDateTime& now);
    // The status text a failed pass ends with.
    static QString failureText(const std::exception_ptr& failure);

private:
    enum class Candidate { skip, malformedID, ask };
    Candidate candidacy(const WatchRecordingMetadata& recording, const QDateTime& now) const;

    WatchRecordingCalendarAPI& m_api;
    Identity m_identity;
    Matcher m_match;
    Scheduler& m_scheduler;
    std::optional<TaskHandle<void>> m_task;
    bool m_running = false;
    QSet<QString> m_completed;
    std::optional<QString> m_currentIdentity;
    QString m_status = waitingText();
};
