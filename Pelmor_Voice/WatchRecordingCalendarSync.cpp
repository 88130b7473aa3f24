/*
 * Runs the watch-recording calendar pass. start spawns one scheduler task that calls run, and
 * m_running keeps a second pass from starting until that task ends. run pages the backend's
 * recordings one call at a time, picks candidates through candidacy, reads the backend's held
 * match, computes a new one through the Matcher and saves it, checking after each await that the
 * object, the token and the starting identity still hold. Between passes, m_completed and
 * m_currentIdentity are kept, and the completed set is cleared whenever the identity text changes.
 * Every exception is caught and turned into m_status by failureText.
 */
#include "Pelmor_Voice/WatchRecordingCalendarSync.h"

#include "DictationEngine/BackendURL.h"
#include "LocalMeetingEngine/RecordingTimestamp.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/APIError.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/GoogleCalendarError.h"
#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

const QString unmatchedStatus = QStringLiteral("unmatched");

QCoro::Task<RecordingCalendarMatch> matchWith(QPointer<GoogleMeetingCalendarProviding> calendar,
                                              RecordingMetadata metadata)
{
    // A provider that is already gone throws CancellationError, which run catches and failureText
    // turns into the retry text.
    if (!calendar)
        throw CancellationError();
    co_return co_await calendar->calendarMatch(std::move(metadata));
}

// The shortest fixed-point text that reads back as `value`, with ".0" on whole numbers.
QString durationText(double value)
{
    // The buffer leaves room for the longest fixed-point text a finite double can need, which runs
    // to hundreds of digits for very large or very small values.
    char buffer[400];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    // Whole numbers print without a point, so 1800 becomes "1800.0" while 12.5 stays "12.5";
    // infinity and NaN get no suffix.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

WatchRecordingCalendarSync::WatchRecordingCalendarSync(WatchRecordingCalendarAPI& api, AuthService* auth,
                                                       GoogleMeetingCalendarProviding* calendar, Scheduler& scheduler,
                                                       QObject* parent)
    : WatchRecordingCalendarSync(api, identityOf(auth, calendar), matcherOf(calendar), scheduler, parent)
{
}

WatchRecordingCalendarSync::WatchRecordingCalendarSync(WatchRecordingCalendarAPI& api, Identity identity,
                                                       Matcher match, Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_identity(std::move(identity))
    , m_match(std::move(match))
    , m_scheduler(scheduler)
{
}

WatchRecordingCalendarSync::~WatchRecordingCalendarSync() = default;

void WatchRecordingCalendarSync::start()
{
    // A call made while a pass runs is dropped, not queued; the next calendar sync starts the next
    // pass.
    if (m_running)
        return;
    m_running = true;
    QPointer<WatchRecordingCalendarSync> self(this);
    // The coroutine holds only a QPointer, so if this object is destroyed the task ends without
    // touching it, and m_running is reset only when the object is still there.
    m_task = TaskHandle<void>::spawn(m_scheduler, [self](CancellationToken token) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // The time is taken once, so every window and recheck comparison in the pass uses the same
        // now.
        co_await self->run(self->m_scheduler.clock().now(), token);
        if (self)
            self->m_running = false;
    });
}

QCoro::Task<void> WatchRecordingCalendarSync::run(QDateTime now, CancellationToken cancellation)
{
    const std::optional<QString> identity = m_identity();
    // With no usable identity the pass ends at once and the status stays as it was, for instance
    // the waiting text.
    if (!identity)
        co_return;
    // A new identity, such as another user or another calendar selection, forgets every completion
    // key earned under the old one.
    if (m_currentIdentity != identity) {
        m_currentIdentity = identity;
        m_completed.clear();
    }

    QPointer<WatchRecordingCalendarSync> self(this);
    // After every wait: this object, its task and the identity the pass began with still hold.
    const auto check = [self, identity, cancellation] {
        if (!self || cancellation.isCancelled() || self->m_identity() != identity)
            throw CancellationError();
    };

    std::optional<QString> outcome; // none: the pass leaves the status as it is
    std::exception_ptr failure;
    try {
        // seenCursors stops a backend that repeats a cursor from making the pass loop; pages
        // counts followed cursors against pageLimit.
        QSet<QString> seenCursors;
        int pages = 0;
        std::optional<QString> cursor;
        bool skippedMalformed = false;
        for (;;) {
            const WatchRecordingPage page = co_await m_api.recordings(cursor);
            check();
            // A page counts as wholly outside only if it holds recordings and each one's
            // created_at parses and is older than the window; an empty page never ends paging by
            // this rule.
            bool wholePageOutside = !page.recordings.isEmpty();
            for (const WatchRecordingMetadata& recording : page.recordings) {
                if (!isOutsideMatchWindow(recording, now))
                    wholePageOutside = false;
                const Candidate candidate = candidacy(recording, now);
                // Such a recording is not asked about, but the pass then ends with the retry text
                // instead of the up-to-date text.
                if (candidate == Candidate::malformedID)
                    skippedMalformed = true;
                if (candidate != Candidate::ask)
                    continue;

                const QString key = completionKey(recording);
                const std::optional<RecordingCalendarMatch> held = co_await m_api.calendarMatch(recording.id);
                check();
                // A held match with any status other than "unmatched" is final: the recording is
                // remembered and not asked about again under this identity.
                if (held && held->status != unmatchedStatus) {
                    m_completed.insert(key);
                    continue;
                }
                if (held) {
                    // A recent "unmatched" stands; one whose time does not read is old.
                    const std::optional<QDateTime> matchedAt = RecordingTimestamp::parse(held->matchedAt);
                    // With the 1800-second recheck, an "unmatched" match stored 600 seconds ago
                    // stands; at 1800 seconds or more, or when matchedAt does not parse, the match
                    // is computed again.
                    if (matchedAt && matchedAt->msecsTo(now) < qint64(unmatchedRecheckSeconds * 1000))
                        continue;
                }

                const RecordingCalendarMatch computed = co_await m_match(recording.recordingMetadata());
                check();
                // The failure is kept and handled after the catch block, because a coroutine
                // cannot co_await inside a handler.
                std::exception_ptr saveFailure;
                try {
                    const std::optional<RecordingCalendarMatch> stored =
                        co_await m_api.saveCalendarMatch(recording.id, computed);
                    check();
                    // A reply that differs from what was sent, an empty one included, counts as a
                    // failed save.
                    if (stored != computed)
                        throw GoogleCalendarError::invalidResponse();
                } catch (...) {
                    saveFailure = std::current_exception();
                }
                if (saveFailure) {
                    check();
                    // The backend may have stored it all the same; what it holds decides.
                    bool storedAfterAll = false;
                    try {
                        // A failure of this re-read is swallowed; the recording then counts as not
                        // stored and the first failure is rethrown.
                        storedAfterAll = co_await m_api.calendarMatch(recording.id) == computed;
                    } catch (...) {
                    }
                    // Only the object is rechecked after the re-read; the token and identity are
                    // checked again at the next wait.
                    if (!self)
                        throw CancellationError();
                    if (!storedAfterAll)
                        std::rethrow_exception(saveFailure);
                }
                // "unmatched" comes back in later passes, once it is old enough.
                if (computed.status != unmatchedStatus)
                    m_completed.insert(key);
            }

            // On the last page the pass is up to date unless some recording had an id the backend
            // could not have made.
            if (!page.next_before) {
                outcome = skippedMalformed ? retryText() : upToDateText();
                break;
            }
            // A cursor seen before means the backend is looping, and the pass fails with the retry
            // text.
            if (seenCursors.contains(*page.next_before))
                throw GoogleCalendarError::invalidResponse();
            seenCursors.insert(*page.next_before);
            // Paging stops at a page created wholly outside the window; with no malformed id the
            // outcome stays empty and the status is left as it was.
            if (wholePageOutside) {
                if (skippedMalformed)
                    outcome = retryText();
                break;
            }
            // Counting followed cursors with pageLimit 100, the 100th page that still names a next
            // cursor fails the pass instead of being followed.
            if (++pages == pageLimit)
                throw GoogleCalendarError::invalidResponse();
            cursor = page.next_before;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A destroyed object takes no status.
    if (!self)
        co_return;
    // A failure wins over any outcome set before it.
    if (failure)
        m_status = failureText(failure);
    else if (outcome)
        m_status = *outcome;
}

WatchRecordingCalendarSync::Candidate WatchRecordingCalendarSync::candidacy(const WatchRecordingMetadata& recording,
                                                                            const QDateTime& now) const
{
    // A recording with no chunks, one still uploading, or one without a positive finite duration
    // has nothing to match yet and is skipped without a backend call.
    if (!recording.chunk_count || *recording.chunk_count <= 0)
        return Candidate::skip;
    if (recording.status == QStringLiteral("uploading"))
        return Candidate::skip;
    if (!recording.duration_seconds || !std::isfinite(*recording.duration_seconds) || *recording.duration_seconds <= 0)
        return Candidate::skip;
    if (m_completed.contains(completionKey(recording)))
        return Candidate::skip;
    if (isOutsideMatchWindow(recording, now))
        return Candidate::skip;
    // The backend cannot be asked about an id it could not have made; the others still can.
    if (!APIClient::isRecordingID(recording.id))
        return Candidate::malformedID;
    return Candidate::ask;
}

std::optional<QString> WatchRecordingCalendarSync::identity(const IdentityFacts& facts)
{
    // A missing guest flag counts as not a guest.
    if (!facts.authorized || !facts.user || facts.user->guest.value_or(false))
        return std::nullopt;
    if (!facts.calendarEnabled || facts.calendarNeedsConsent || !facts.calendarAccount)
        return std::nullopt;
    if (facts.calendarAccount->email.toLower() != facts.user->email.toLower())
        return std::nullopt;
    if (!facts.backendBaseURL || !facts.backendBaseURL->isValid())
        return std::nullopt;
    const QUrl& base = *facts.backendBaseURL;
    // Plain http is accepted only on a loopback host, as BackendURL::isLoopbackHost judges it.
    const bool secure = base.scheme() == QStringLiteral("https")
        || (base.scheme() == QStringLiteral("http") && BackendURL::isLoopbackHost(base.host()));
    if (!secure)
        return std::nullopt;
    // Sorting makes the text independent of the set's iteration order, so the same selection
    // always gives the same identity and keeps m_completed.
    QStringList calendars(facts.selectedCalendarIDs.cbegin(), facts.selectedCalendarIDs.cend());
    std::sort(calendars.begin(), calendars.end());
    return base.toString(QUrl::FullyEncoded) + QLatin1Char('|') + facts.user->id + QLatin1Char('|')
        + calendars.join(QLatin1Char(','));
}

WatchRecordingCalendarSync::Identity WatchRecordingCalendarSync::identityOf(
    QPointer<AuthService> auth, QPointer<GoogleMeetingCalendarProviding> calendar)
{
    // The facts are read on every call, which lets check see changes made during a pass; a
    // destroyed service gives no identity.
    return [auth, calendar]() -> std::optional<QString> {
        if (!auth || !calendar)
            return std::nullopt;
        return identity(IdentityFacts{
            .authorized = auth->isAuthorized(),
            .user = auth->user(),
            .backendBaseURL = auth->backendBaseURL(),
            .calendarEnabled = calendar->enabled(),
            .calendarNeedsConsent = calendar->needsConsent(),
            .calendarAccount = calendar->account(),
            .selectedCalendarIDs = calendar->selectedIDs(),
        });
    };
}

WatchRecordingCalendarSync::Matcher WatchRecordingCalendarSync::matcherOf(
    QPointer<GoogleMeetingCalendarProviding> calendar)
{
    return [calendar](RecordingMetadata metadata) { return matchWith(calendar, std::move(metadata)); };
}

QString WatchRecordingCalendarSync::completionKey(const WatchRecordingMetadata& recording)
{
    // Recording "r1" with no times, duration 1800 and chunk_count 3 gives "r1|||1800.0|3"; a
    // changed end time, duration or chunk count gives a new key, so the recording is considered
    // again.
    return QStringList{recording.id,
                       recording.recorded_at.value_or(QString()),
                       recording.ended_at.value_or(QString()),
                       durationText(recording.duration_seconds.value_or(0)),
                       QString::number(recording.chunk_count.value_or(0))}
        .join(QLatin1Char('|'));
}

bool WatchRecordingCalendarSync::isOutsideMatchWindow(const WatchRecordingMetadata& recording, const QDateTime& now)
{
    const std::optional<QDateTime> created = RecordingTimestamp::parse(recording.created_at);
    // A missing or unparseable created_at is never outside the window, so such a recording stays a
    // candidate and keeps paging going.
    return created && created->msecsTo(now) > qint64(matchWindowSeconds * 1000);
}

QString WatchRecordingCalendarSync::failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        // Only an HTTP 404 or 503 means the server lacks this metadata; every other failure,
        // cancellation included, gives the retry text.
        if (error.kind() == APIError::Kind::Http && (error.status() == 404 || error.status() == 503))
            return notAvailableText();
    } catch (...) {
    }
    return retryText();
}
