/*
 * Keeps an in-memory cache of the upcoming meetings in the chosen calendars of one Google account,
 * and hands those meetings to the events handler. A pass runs sync, then runPass, then
 * syncCalendar for each chosen calendar. It lists calendars and events with Google's sync tokens
 * and falls back to a full fetch when a token has expired or is too old. passSucceeded or
 * passFailed then set the next due time, the status and the consent flag. Every suspended step
 * records m_generation first and drops its result once cancelSync has moved it on. Every setter
 * goes through publish, so signals fire only on a real change.
 */
#include "Pelmor_Voice/GoogleMeetingCalendar.h"

#include "LocalMeetingEngine/RecordingCalendarMatcher.h"
#include "Pelmor_Voice/GoogleCalendarAPI.h"
#include "Pelmor_Voice/GoogleCalendarAuth.h"
#include "Pelmor_Voice/GoogleCalendarError.h"
#include "Pelmor_Voice/GoogleEndpoints.h"
#include "Pelmor_Voice/GoogleOAuthError.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"

#include <QCollator>

#include <algorithm>
#include <cmath>

namespace {

const Logger& calendarLog()
{
    static const Logger logger(QStringLiteral("google-calendar"));
    return logger;
}

// Truncates toward zero; 300 seconds gives 300000.
qint64 milliseconds(double seconds)
{
    return qint64(seconds * 1000);
}

// A failure's kind for the log: never its text, which may quote a server.
QString failureKind(const std::exception_ptr& error)
{
    try {
        // Rethrowing is the only way to test a stored exception's type; each handler maps one
        // family to a fixed word.
        std::rethrow_exception(error);
    } catch (const GoogleCalendarError& failure) {
        return failure.description();
    } catch (const GoogleOAuthError&) {
        return QStringLiteral("oauth");
    } catch (const CancellationError&) {
        return QStringLiteral("cancelled");
    } catch (...) {
        return QStringLiteral("other");
    }
}

bool isExpiredSync(const GoogleCalendarError& error)
{
    return error.kind() == GoogleCalendarError::Kind::ExpiredSync;
}

// A page asked for with `syncToken`; when Google answers that the token has expired, asked
// once more from scratch. `resumed` runs after each wait and throws when the pass is over.
// `fromScratch` is set when the page was asked for without a token.
template<typename Page, typename Fetch, typename Resumed>
QCoro::Task<Page> fetchAgainIfExpired(std::optional<QString> syncToken, Fetch fetch, Resumed resumed, bool& fromScratch)
{
    // A request without a token already fetches everything, so it counts as from scratch from the
    // start.
    fromScratch = !syncToken;
    Page page;
    bool expired = false;
    try {
        QCoro::Task<Page> fetching = fetch(syncToken);
        page = co_await std::move(fetching);
    } catch (const GoogleCalendarError& error) {
        // Only an expired sync token is absorbed here; any other error, cancellation included,
        // propagates and ends the pass.
        if (!isExpiredSync(error))
            throw;
        expired = true;
    }
    // The retry sits outside the handler because C++ forbids co_await inside a catch block.
    if (expired) {
        // Checked between the two requests, so a pass cancelled during the first one never sends
        // the second.
        resumed();
        fromScratch = true;
        QCoro::Task<Page> fetching = fetch(std::nullopt);
        page = co_await std::move(fetching);
    }
    // Runs after the last successful wait; it throws CancellationError if the owner is gone or the
    // generation moved on.
    resumed();
    co_return page;
}

} // namespace

// m_api is built from *m_auth, which is initialised first only because it is declared before
// m_api.
GoogleMeetingCalendar::GoogleMeetingCalendar(Collaborators collaborators, QObject* parent)
    : GoogleMeetingCalendarProviding(parent)
    , m_scheduler(collaborators.scheduler)
    , m_defaults(collaborators.defaults)
    , m_auth(std::move(collaborators.auth))
    , m_api(std::make_shared<GoogleCalendarAPI>(*m_auth, collaborators.calendarAPI, std::move(collaborators.request)))
    , m_sessionEvents(collaborators.sessionEvents)
{
    // Anything but a stored Boolean reads as on.
    m_enabled = m_defaults.type(enabledKey()) == Defaults::Type::Bool ? m_defaults.boolValue(enabledKey(), true) : true;
}

// The timer and the wake observer are removed, and the running job and generation token are
// cancelled, so requests in flight are aborted; suspended coroutines find their QPointer empty and
// stop.
GoogleMeetingCalendar::~GoogleMeetingCalendar()
{
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    if (m_wakeObserver && m_sessionEvents)
        m_sessionEvents->removeObserver(*m_wakeObserver);
    if (m_job)
        m_job->cancel();
    m_generationToken.cancel();
}

std::unique_ptr<GoogleMeetingCalendar> GoogleMeetingCalendar::forApplication(Scheduler& scheduler,
                                                                             const Clock& signInClock,
                                                                             Defaults& defaults, SecretStore& secrets,
                                                                             SessionEvents* sessionEvents,
                                                                             std::function<bool(const QUrl&)> openBrowser,
                                                                             QString clientID)
{
    // One transport serves both the sign-in and the Calendar API through the same request
    // function.
    auto transport = std::make_shared<GoogleHTTPTransport>(scheduler);
    // The transport lives as long as the source that owns it and every request it serves.
    const GoogleHTTPRequest request = [transport](QNetworkRequest request, QByteArray method, QByteArray body,
                                                  CancellationToken token) {
        return transport->send(std::move(request), std::move(method), std::move(body), std::move(token));
    };
    // Read once, so the sign-in and the Calendar API use the same endpoint set.
    const GoogleEndpoints endpoints = GoogleEndpoints::effective();
    auto auth = std::make_shared<GoogleCalendarAuth>(GoogleCalendarAuth::Collaborators{
        .scheduler = scheduler,
        .timeoutClock = signInClock,
        .store = secrets,
        .http = request,
        .endpoints = endpoints,
        .clientID = std::move(clientID),
        .openBrowser = std::move(openBrowser),
        .timeoutSeconds = 600,
    });
    auto calendar = std::make_unique<GoogleMeetingCalendar>(Collaborators{
        .scheduler = scheduler,
        .defaults = defaults,
        .auth = std::move(auth),
        .request = request,
        .calendarAPI = endpoints.calendarAPI,
        .sessionEvents = sessionEvents,
    });
    // Set after construction because Collaborators has no transport field; each copy of `request`
    // also holds the transport.
    calendar->m_transport = std::move(transport);
    return calendar;
}

QDateTime GoogleMeetingCalendar::now() const
{
    // Every time in this class comes from here or from a caller's `now`.
    return m_scheduler.clock().now();
}

// Observable state

template<typename T>
void GoogleMeetingCalendar::publish(T& field, T value, void (GoogleMeetingCalendar::*signal)())
{
    // An equal value returns without any signal, so setting the same status text twice emits
    // nothing. Otherwise the specific signal fires first, then `changed`.
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

void GoogleMeetingCalendar::setBusy(bool busy)
{
    publish(m_busy, busy, &GoogleMeetingCalendar::busyChanged);
}

void GoogleMeetingCalendar::setStatus(const QString& status)
{
    publish(m_status, status, &GoogleMeetingCalendar::statusChanged);
}

void GoogleMeetingCalendar::setNeedsConsent(bool needsConsent)
{
    publish(m_needsConsent, needsConsent, &GoogleMeetingCalendar::needsConsentChanged);
}

void GoogleMeetingCalendar::setLastSynced(std::optional<QDateTime> time)
{
    publish(m_lastSynced, std::move(time), &GoogleMeetingCalendar::lastSyncedChanged);
}

void GoogleMeetingCalendar::setAccount(std::optional<GoogleCalendarAccount> account)
{
    publish(m_account, std::move(account), &GoogleMeetingCalendar::accountChanged);
}

void GoogleMeetingCalendar::setCalendars(std::vector<GoogleCalendarChoice> calendars)
{
    publish(m_calendars, std::move(calendars), &GoogleMeetingCalendar::calendarsChanged);
}

void GoogleMeetingCalendar::setSelectedIDs(QSet<QString> ids)
{
    publish(m_selectedIDs, std::move(ids), &GoogleMeetingCalendar::selectedIDsChanged);
}

void GoogleMeetingCalendar::setConnectionAttempt(std::optional<quint64> attempt)
{
    // `connecting` only tells whether an attempt is set, so signals fire only between none and
    // some; replacing attempt 3 with 4 emits nothing.
    const bool wasConnecting = connecting();
    m_connectionAttempt = attempt;
    if (wasConnecting != connecting()) {
        Q_EMIT connectingChanged();
        Q_EMIT changed();
    }
}

void GoogleMeetingCalendar::setEnabled(bool enabled)
{
    publish(m_enabled, enabled, &GoogleMeetingCalendar::enabledChanged);
    // Written on every call, even when the value did not change.
    m_defaults.setBool(enabledKey(), enabled);
    if (enabled) {
        // Enabling asks for a pass only while running; scheduleSync still decides whether one is
        // due.
        if (m_running)
            scheduleSync(now());
        return;
    }
    // Switching off cancels the pass and withdraws the meetings handed out, but keeps the account,
    // the choice and the caches.
    cancelSync();
    emitEvents({});
}

void GoogleMeetingCalendar::setLoginHint(std::function<std::optional<QString>()> hint)
{
    // An empty function is replaced with the default, so callers can always invoke m_loginHint and
    // m_accessAllowed.
    m_loginHint = hint ? std::move(hint) : [] { return std::optional<QString>(); };
}

void GoogleMeetingCalendar::setAccessAllowed(std::function<bool()> allowed)
{
    m_accessAllowed = allowed ? std::move(allowed) : [] { return true; };
}

void GoogleMeetingCalendar::emitEvents(const std::vector<CalendarMeeting>& meetings)
{
    if (m_onEvents)
        m_onEvents(meetings);
}

// Connection and choice

QCoro::Task<void> GoogleMeetingCalendar::connectAccount()
{
    // A connect asked for while another is in progress is ignored, not queued.
    if (!m_accessAllowed() || connecting())
        co_return;
    // Cancels the running pass, so it cannot overwrite what sign-in sets. This also moves the
    // generation that is captured two lines below.
    cancelSync();
    // Attempt numbers only grow. finishConnecting clears just the attempt that is still current,
    // so an old sign-in finishing late leaves a newer attempt in place after a disconnect.
    const quint64 attempt = ++m_lastAttempt;
    setConnectionAttempt(attempt);
    const quint64 generation = m_generation;
    QPointer<GoogleMeetingCalendar> self(this);
    // The local shared_ptr keeps the authorizer alive across the wait even if the member changes.
    const std::shared_ptr<GoogleCalendarAuthorizing> auth = m_auth;
    const std::optional<QString> hint = m_loginHint();

    std::optional<GoogleCalendarAccount> account;
    std::exception_ptr failure;
    try {
        QCoro::Task<GoogleCalendarAccount> signingIn = auth->connect(hint);
        account = co_await std::move(signingIn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // If stop, disconnect or a new choice moved the generation during sign-in, the result is
    // dropped, but the attempt is still finished below.
    if (m_generation == generation) {
        if (account) {
            adoptAccount(*account);
            setNeedsConsent(false);
            // The pass this schedules does not start, because scheduleSync returns while
            // `connecting()` is still true; the explicit sync below runs the first pass instead.
            setEnabled(true);
            QCoro::Task<void> first = sync(now());
            co_await std::move(first);
            if (!self)
                co_return;
        } else {
            // Only the failure's kind is logged; the status line tells the user.
            calendarLog().info(QStringLiteral("google_calendar_connect_failed"), {{"kind", failureKind(failure)}});
            setStatus(statusText(failure));
        }
    }
    finishConnecting(attempt);
}

void GoogleMeetingCalendar::finishConnecting(quint64 attempt)
{
    if (m_connectionAttempt == attempt)
        setConnectionAttempt(std::nullopt);
}

void GoogleMeetingCalendar::adoptAccount(const GoogleCalendarAccount& account)
{
    // For the same account only the record is replaced; caches, tokens and the choice are kept.
    if (m_account && m_account->id == account.id) {
        setAccount(account);
        return;
    }
    m_calendarMap.clear();
    setCalendars({});
    m_calendarSyncToken.reset();
    m_caches.clear();
    setLastSynced(std::nullopt);
    // The stored choice is keyed by account id; runPass selects the primary calendar when no key
    // exists for this account.
    const QStringList stored = m_defaults.stringListValue(selectionKey(account.id));
    setSelectedIDs(QSet<QString>(stored.begin(), stored.end()));
    setAccount(account);
}

void GoogleMeetingCalendar::disconnectAccount()
{
    cancelSync();
    m_auth->signOut();
    setAccount(std::nullopt);
    setCalendars({});
    setSelectedIDs({});
    m_calendarMap.clear();
    m_calendarSyncToken.reset();
    m_caches.clear();
    setLastSynced(std::nullopt);
    setNeedsConsent(false);
    setConnectionAttempt(std::nullopt);
    setStatus(notConnectedStatus());
    emitEvents({});
}

void GoogleMeetingCalendar::storeSelection()
{
    // Sorted so the stored list does not depend on set order. m_account is dereferenced below:
    // both callers reach this only with an account set.
    QStringList ids(m_selectedIDs.begin(), m_selectedIDs.end());
    ids.sort();
    m_defaults.setStringList(selectionKey(m_account->id), ids);
}

void GoogleMeetingCalendar::setCalendar(const QString& calendarID, bool selected)
{
    const bool known = std::any_of(m_calendars.begin(), m_calendars.end(),
                                   [&](const GoogleCalendarChoice& choice) { return choice.id == calendarID; });
    // Only calendars in the shown list can be toggled; an unknown id or a missing account changes
    // nothing.
    if (!known || !m_account)
        return;
    QSet<QString> ids = m_selectedIDs;
    if (selected)
        ids.insert(calendarID);
    else
        ids.remove(calendarID);
    setSelectedIDs(std::move(ids));
    storeSelection();
    // The running pass may be working on the old choice, so it is cancelled. Caches of calendars
    // no longer chosen are dropped, and m_nextSync is cleared so the new choice is fetched at the
    // next scheduleSync.
    cancelSync();
    std::erase_if(m_caches, [this](const auto& entry) { return !m_selectedIDs.contains(entry.first); });
    m_nextSync.reset();
    const QDateTime time = now();
    publishCachedMeetings(time);
    if (m_running)
        scheduleSync(time);
}

// Recording match

QCoro::Task<RecordingCalendarMatch> GoogleMeetingCalendar::calendarMatch(RecordingMetadata metadata)
{
    // Every reason that prevents a match is reported as consent required.
    if (!m_accessAllowed() || !m_enabled || !m_account || m_needsConsent || m_selectedIDs.isEmpty())
        throw GoogleCalendarError::consentRequired();
    const std::optional<RecordingCalendarMatcher::Interval> interval = RecordingCalendarMatcher::recordingInterval(metadata);
    // A recording with no known interval gets an "unknown_time" match without any request.
    if (!interval)
        co_return RecordingCalendarMatch(QStringLiteral("unknown_time"), {}, now());
    const quint64 generation = m_generation;
    const CancellationToken token = m_generationToken;
    QStringList queried;
    // Only chosen calendars still in the list are queried; sorting fixes the order of the
    // requests.
    for (const QString& id : std::as_const(m_selectedIDs)) {
        if (m_calendarMap.count(id))
            queried.append(id);
    }
    if (queried.isEmpty())
        throw GoogleCalendarError::consentRequired();
    queried.sort();

    QPointer<GoogleMeetingCalendar> self(this);
    const std::shared_ptr<GoogleCalendarAPI> api = m_api;
    const std::shared_ptr<GoogleCalendarAuthorizing> auth = m_auth; // the API's token source
    const QString email = m_account->email;
    std::vector<RecordingCalendarEvent> events;
    for (const QString& calendarID : std::as_const(queried)) {
        // One request per calendar, in turn. After each wait, a destroyed owner, a new generation,
        // or access or enabled switched off ends the match with CancellationError, and no partial
        // result is returned.
        QCoro::Task<QList<GoogleCalendarEvent>> fetching = api->events(calendarID, interval->start, interval->end, token);
        const QList<GoogleCalendarEvent> found = co_await std::move(fetching);
        if (!self || m_generation != generation)
            throw CancellationError();
        if (!m_accessAllowed() || !m_enabled)
            throw CancellationError();
        for (const GoogleCalendarEvent& event : found) {
            if (std::optional<RecordingCalendarEvent> converted = event.recordingEvent(calendarID, email))
                events.push_back(std::move(*converted));
        }
    }
    co_return RecordingCalendarMatcher::match(metadata, std::move(events), now());
}

// Failures

bool GoogleMeetingCalendar::isAuthorizationFailure(const std::exception_ptr& error)
{
    // A null exception is not an authorization failure.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const GoogleCalendarError& failure) {
        return failure.kind() == GoogleCalendarError::Kind::ConsentRequired
            || failure.kind() == GoogleCalendarError::Kind::Unauthorized;
    } catch (const GoogleOAuthError&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString GoogleMeetingCalendar::statusText(const std::exception_ptr& error)
{
    // Cancellation is tested first and authorization second, so an OAuth error never reaches the
    // switch below.
    if (isCancellation(error))
        return QStringLiteral("Connection cancelled. Your calendars were not changed.");
    if (isAuthorizationFailure(error))
        return QStringLiteral("Reconnect Google Calendar to allow read-only access.");
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const GoogleCalendarError& failure) {
        switch (failure.kind()) {
        case GoogleCalendarError::Kind::NotConfigured:
            return QStringLiteral("Google Calendar setup is pending. Microphone detection is still available.");
        case GoogleCalendarError::Kind::ApiDisabled:
            return QStringLiteral("Google Calendar API needs to be enabled for this app.");
        case GoogleCalendarError::Kind::SignInTimedOut:
            return QStringLiteral("Google sign-in timed out. Choose Connect Google Calendar to try again.");
        default:
            break;
        }
    } catch (...) {
    }
    // The fallback for a null error, for other calendar error kinds and for unrelated exceptions.
    return QStringLiteral("Couldn’t sync. Recent meetings stay available on this Mac; we’ll retry automatically.");
}

double GoogleMeetingCalendar::backoffSeconds(int failures)
{
    // Failures 1, 2, 3 and 4 give 60, 120, 240 and 480 s. Five gives 960, which is capped to 900.
    // Zero or less clamps to 1, giving 60; more than five stays at 900.
    const int exponent = std::clamp(failures, 1, 5) - 1;
    return std::min(60.0 * std::pow(2.0, exponent), 900.0);
}

void GoogleMeetingCalendar::sortForDisplay(std::vector<GoogleCalendarChoice>& calendars)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A stable sort with ids as the last tie-break, so calendars with equal names always come out
    // in the same order.
    std::stable_sort(calendars.begin(), calendars.end(), [&](const GoogleCalendarChoice& a, const GoogleCalendarChoice& b) {
        const bool aPrimary = a.primary.value_or(false);
        const bool bPrimary = b.primary.value_or(false);
        // When exactly one of the two is primary, it goes first: the comparison is true when `a`
        // is primary.
        if (aPrimary != bPrimary)
            return aPrimary;
        const int order = collator.compare(a.displayName(), b.displayName());
        if (order != 0)
            return order < 0;
        return a.id < b.id;
    });
}

// Scheduling

void GoogleMeetingCalendar::start()
{
    // A second start is ignored, so only one timer and one observer exist.
    if (!m_accessAllowed() || m_running)
        return;
    m_running = true;
    // The first pass is asked for at once instead of after the first 20 s tick.
    scheduleSync(now());
    QPointer<GoogleMeetingCalendar> self(this);
    // The callback holds only a QPointer, so a late tick after destruction does nothing.
    m_timer = m_scheduler.every(tickSeconds, [self] {
        if (self)
            self->scheduleSync(self->now());
    });
    if (m_sessionEvents) {
        m_wakeObserver = m_sessionEvents->addObserver([self](SessionEvents::Kind kind) {
            if (kind != SessionEvents::Kind::didWake || !self)
                return;
            // Waking clears the due time, so a pass waiting out the regular interval or a backoff
            // runs now.
            self->m_nextSync.reset();
            self->scheduleSync(self->now());
        });
    }
}

void GoogleMeetingCalendar::stop()
{
    // Stopping withdraws the published meetings but keeps the account and caches; a later start
    // republishes them if they are still fresh.
    m_running = false;
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    m_timer.reset();
    if (m_wakeObserver && m_sessionEvents)
        m_sessionEvents->removeObserver(*m_wakeObserver);
    m_wakeObserver.reset();
    cancelSync();
    emitEvents({});
}

void GoogleMeetingCalendar::cancelSync()
{
    // Moving the generation is what makes suspended work drop its result. Cancelling the token
    // aborts its requests, and a fresh token keeps later work from starting out cancelled.
    ++m_generation;
    m_generationToken.cancel();
    m_generationToken = CancellationToken();
    if (m_job)
        m_job->cancel();
    m_job.reset();
    // Busy is cleared at once. The old sync sees the new generation and leaves busy alone, because
    // a newer pass may own it by then.
    setBusy(false);
    m_nextSync.reset();
}

void GoogleMeetingCalendar::scheduleSync(const QDateTime& now)
{
    if (!m_accessAllowed() || !m_running || !m_enabled)
        return;
    // Meetings are republished on every call, even when no pass starts, so ended meetings drop out
    // and a day-old cache is withdrawn.
    publishCachedMeetings(now);
    if (m_busy || connecting() || m_needsConsent)
        return;
    // For example, a pass that succeeded at 10:00 sets 10:05, and ticks before 10:05 return here.
    if (m_nextSync && now < *m_nextSync)
        return;
    QPointer<GoogleMeetingCalendar> self(this);
    m_job = TaskHandle<void>::spawn(m_scheduler, [self, now](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> pass = self->sync(now);
        co_await std::move(pass);
    });
}

void GoogleMeetingCalendar::publishCachedMeetings(const QDateTime& now)
{
    // With a last sync at 10:00 yesterday and now at 10:00 today, 86400000 ms is not under the
    // limit, so an empty list is handed out.
    if (!m_enabled || !m_lastSynced || m_lastSynced->msecsTo(now) >= milliseconds(freshnessSeconds)) {
        emitEvents({});
        return;
    }
    std::vector<CalendarMeeting> meetings;
    for (const auto& [calendarID, cache] : m_caches) {
        if (!m_selectedIDs.contains(calendarID))
            continue;
        for (const auto& entry : cache.meetings) {
            if (entry.second.endsAt > now)
                meetings.push_back(entry.second);
        }
    }
    emitEvents(meetings);
}

// Counts over every cache, and meetings whose key() is equal count once.
int GoogleMeetingCalendar::upcomingVideoMeetingCount() const
{
    const QDateTime time = now();
    QSet<QString> keys;
    for (const auto& entry : m_caches) {
        for (const auto& meeting : entry.second.meetings) {
            if (meeting.second.endsAt > time)
                keys.insert(meeting.second.key());
        }
    }
    return int(keys.size());
}

// The sync pass

void GoogleMeetingCalendar::checkResumption(quint64 generation) const
{
    if (m_generation != generation)
        throw CancellationError();
}

QCoro::Task<void> GoogleMeetingCalendar::sync(QDateTime now)
{
    // A call while a pass runs returns at once. connectAccount calls this directly, bypassing the
    // due time and the consent check.
    if (!m_accessAllowed() || !m_enabled || m_busy)
        co_return;
    setBusy(true);
    const quint64 generation = m_generation;
    const CancellationToken token = m_generationToken;
    QPointer<GoogleMeetingCalendar> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> pass = runPass(now, generation, token);
        co_await std::move(pass);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Failure and busy are recorded only if the generation is still this pass's; after cancelSync
    // both belong to newer work.
    if (failure && m_generation == generation)
        passFailed(now, failure);
    if (m_generation == generation)
        setBusy(false);
}

QCoro::Task<void> GoogleMeetingCalendar::runPass(QDateTime now, quint64 generation, CancellationToken token)
{
    // Kept here so a pass in flight never outlives what it calls.
    const std::shared_ptr<GoogleCalendarAPI> api = m_api;
    const std::shared_ptr<GoogleCalendarAuthorizing> auth = m_auth;
    QPointer<GoogleMeetingCalendar> self(this);
    // Captures by reference and runs after every wait, so each suspension point is also a
    // cancellation point.
    const auto resumed = [&] {
        if (!self)
            throw CancellationError();
        checkResumption(generation);
    };

    // Without an account in memory, the stored authorization is asked for one.
    if (!m_account) {
        QCoro::Task<std::optional<GoogleCalendarAccount>> asking = auth->currentAccount();
        const std::optional<GoogleCalendarAccount> stored = co_await std::move(asking);
        resumed();
        if (!stored) {
            // Nobody connected yet: ask again at the regular interval, quietly.
            m_nextSync = now.addMSecs(milliseconds(regularIntervalSeconds));
            co_return;
        }
        adoptAccount(*stored);
    }

    bool fromScratch = false;
    QCoro::Task<GoogleCalendarPage<GoogleCalendarChoice>> listing = fetchAgainIfExpired<GoogleCalendarPage<GoogleCalendarChoice>>(
        m_calendarSyncToken, [api, token](std::optional<QString> sync) { return api->calendarList(sync, token); }, resumed,
        fromScratch);
    const GoogleCalendarPage<GoogleCalendarChoice> list = co_await std::move(listing);
    // A listing from scratch rebuilds the map, so removed calendars vanish; an incremental one
    // merges only the changes.
    mergeCalendarList(list.items, fromScratch);
    // When Google returns no token, the next listing is a full one.
    m_calendarSyncToken = list.nextSyncToken;
    std::vector<GoogleCalendarChoice> shown;
    for (const auto& entry : m_calendarMap)
        shown.push_back(entry.second);
    sortForDisplay(shown);
    setCalendars(std::move(shown));

    // An account seen for the first time starts with its primary calendar chosen.
    if (!m_defaults.contains(selectionKey(m_account->id))) {
        QSet<QString> primary;
        for (const GoogleCalendarChoice& choice : m_calendars) {
            if (choice.primary.value_or(false))
                primary.insert(choice.id);
        }
        // With no primary calendar the stored choice is empty, but the key now exists, so this
        // runs only once per account.
        setSelectedIDs(std::move(primary));
        storeSelection();
    }

    // A chosen calendar missing from the list stays chosen; it is synced again if it comes back.
    QStringList effective;
    for (const QString& id : std::as_const(m_selectedIDs)) {
        if (m_calendarMap.count(id))
            effective.append(id);
    }
    effective.sort();
    // Caches of calendars no longer effective are dropped before publishing, so their meetings
    // disappear now.
    std::erase_if(m_caches, [&](const auto& entry) { return !effective.contains(entry.first); });
    publishCachedMeetings(now);

    // Calendars are fetched one after another; a failure ends the pass, and the calendars already
    // done keep their new caches.
    for (const QString& calendarID : std::as_const(effective)) {
        QCoro::Task<void> calendar = syncCalendar(calendarID, now, generation, token);
        co_await std::move(calendar);
        resumed();
    }
    passSucceeded(now, effective.isEmpty());
}

QCoro::Task<void> GoogleMeetingCalendar::syncCalendar(QString calendarID, QDateTime now, quint64 generation,
                                                      CancellationToken token)
{
    const std::shared_ptr<GoogleCalendarAPI> api = m_api;
    QPointer<GoogleMeetingCalendar> self(this);
    const auto resumed = [&] {
        if (!self)
            throw CancellationError();
        checkResumption(generation);
    };

    // The work is done on a copy and written back only at the end, so a pass that throws midway
    // leaves the previous cache.
    const auto found = m_caches.find(calendarID);
    EventCache cache = found != m_caches.end() ? found->second : EventCache();
    std::optional<QString> syncToken;
    // A token is used only within six hours of the last full fetch. With a full fetch at 04:00 and
    // now 10:00, 21600000 ms is not under the limit, so this fetch is full.
    if (cache.syncToken && cache.fullSyncAt && cache.fullSyncAt->msecsTo(now) < milliseconds(fullFetchAgeSeconds))
        syncToken = cache.syncToken;
    bool full = false;
    QCoro::Task<GoogleCalendarPage<GoogleCalendarEvent>> fetching = fetchAgainIfExpired<GoogleCalendarPage<GoogleCalendarEvent>>(
        syncToken,
        [api, calendarID, now, token](std::optional<QString> sync) { return api->events(calendarID, sync, now, token); },
        resumed, full);
    const GoogleCalendarPage<GoogleCalendarEvent> page = co_await std::move(fetching);

    // A full fetch, requested or forced by an expired token, replaces every meeting and restarts
    // the six-hour window.
    if (full) {
        cache.meetings.clear();
        cache.fullSyncAt = now;
    }
    const QString email = m_account ? m_account->email : QString();
    const QDateTime horizon = now.addMSecs(milliseconds(lookaheadSeconds));
    // Each event is either stored or removed. It is removed if it does not convert, has already
    // ended, or starts at or beyond the horizon a week ahead.
    for (const GoogleCalendarEvent& event : page.items.value_or(QList<GoogleCalendarEvent>())) {
        const std::optional<CalendarMeeting> meeting = event.calendarMeeting(calendarID, email);
        if (meeting && meeting->endsAt > now && meeting->startsAt < horizon)
            cache.meetings[event.id] = *meeting;
        else
            cache.meetings.erase(event.id);
    }
    // Also prunes meetings that ended since earlier passes and were not in this page.
    std::erase_if(cache.meetings, [&](const auto& entry) { return !(entry.second.endsAt > now); });
    // A missing token makes the next fetch of this calendar a full one.
    cache.syncToken = page.nextSyncToken;
    m_caches[calendarID] = std::move(cache);
}

void GoogleMeetingCalendar::mergeCalendarList(const std::optional<QList<GoogleCalendarChoice>>& items, bool fromScratch)
{
    // Cleared before the check for items, so an empty full listing leaves no calendars.
    if (fromScratch)
        m_calendarMap.clear();
    if (!items)
        return;
    static const QStringList readable = {QStringLiteral("owner"), QStringLiteral("writer"), QStringLiteral("reader")};
    for (const GoogleCalendarChoice& choice : *items) {
        // Free/busy-only calendars show no events: they are never kept.
        if (!choice.deleted.value_or(false) && choice.accessRole && readable.contains(*choice.accessRole))
            m_calendarMap[choice.id] = choice;
        else
            m_calendarMap.erase(choice.id);
    }
}

void GoogleMeetingCalendar::passSucceeded(const QDateTime& now, bool nothingChosen)
{
    setLastSynced(now);
    // A success resets the failure count, so the next failure backs off 60 s again.
    m_failures = 0;
    setNeedsConsent(false);
    m_nextSync = now.addMSecs(milliseconds(regularIntervalSeconds));
    setStatus(nothingChosen ? noCalendarStatus() : connectedStatus());
    publishCachedMeetings(now);
    // Called after the meetings have been handed out.
    if (m_onSynchronized)
        m_onSynchronized();
}

void GoogleMeetingCalendar::passFailed(const QDateTime& now, const std::exception_ptr& error)
{
    ++m_failures;
    // Failures count consecutively; a third failure at 10:00 waits 240 s, to 10:04.
    m_nextSync = now.addMSecs(milliseconds(backoffSeconds(m_failures)));
    calendarLog().info(QStringLiteral("google_calendar_sync_failed"),
                       {{"kind", failureKind(error)}, {"failures", qint64(m_failures)}});
    setStatus(statusText(error));
    // scheduleSync starts no pass while consent is needed, until a successful connect clears the
    // flag. Clearing the caches makes the publish below hand out an empty list.
    if (isAuthorizationFailure(error)) {
        setNeedsConsent(true);
        m_caches.clear();
    }
    publishCachedMeetings(now);
}
