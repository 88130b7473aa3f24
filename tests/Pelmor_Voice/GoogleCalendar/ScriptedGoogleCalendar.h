/*
 * Fakes for the Google calendar sync tests. ScriptedCalendarAPI hands the transport a closure from
 * requestFunction; each call parses the URL into a request string, records it, then checks
 * failWith, then expiredTokens, and finally serves the matching array with a fresh sync token.
 * ScriptedSignIn implements the authorization interface over the public fields a test sets and
 * reads. Its connect parks on a OneShot that only answer or fail settle, so a test must let
 * connect start before calling either.
 */
#pragma once

#include "Pelmor_Voice/GoogleCalendarAuthorizing.h"
#include "Pelmor_Voice/GoogleCalendarError.h"
#include "Pelmor_Voice/GoogleHTTPTransport.h"
#include "Platform/CancellationError.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <optional>

// Google's Calendar API in memory, for the sync in virtual time: the calendar list and each
// calendar's events, served in full to a request without a sync token and as the scripted
// changes to one with a token. Every answer carries a new token ("list-1", "c1-ev-2", ...).
// A token in `expiredTokens` is answered with 410; `failWith` answers a request with another
// status instead. While `hold` is set each request waits in `held` until released.
class ScriptedCalendarAPI {
public:
    explicit ScriptedCalendarAPI(Scheduler& scheduler)
        : m_scheduler(scheduler)
    {
    }

    // answer matches only the end of the URL path, so the host here is never checked.
    static QUrl base() { return QUrl(QStringLiteral("https://google.test/calendar/v3/")); }

    static QJsonObject calendar(const QString& id, const QString& summary, bool primary = false,
                                const QString& role = QStringLiteral("owner"))
    {
        // The "primary" key is left out entirely for non-primary entries rather than set to false.
        QJsonObject entry{{"id", id}, {"summary", summary}, {"accessRole", role}};
        if (primary)
            entry.insert("primary", true);
        return entry;
    }
    static QJsonObject deletedCalendar(const QString& id) { return QJsonObject{{"id", id}, {"deleted", true}}; }
    static QString stamp(const QDateTime& time)
    {
        // Converts to UTC with a literal Z and whole seconds, dropping milliseconds; a local
        // 10:30:15.5 at UTC+2 becomes "...T08:30:15Z".
        return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    }
    // A meeting with a Meet link.
    static QJsonObject meeting(const QString& id, const QDateTime& start, const QDateTime& end,
                               const QString& link = QStringLiteral("https://meet.google.com/abc-defg-hij"))
    {
        return QJsonObject{{"id", id},
                           {"status", "confirmed"},
                           {"summary", "Meeting " + id},
                           {"start", QJsonObject{{"dateTime", stamp(start)}}},
                           {"end", QJsonObject{{"dateTime", stamp(end)}}},
                           {"hangoutLink", link}};
    }
    // Carries only the id and the cancelled status, with no times or link.
    static QJsonObject cancelledEvent(const QString& id) { return QJsonObject{{"id", id}, {"status", "cancelled"}}; }

    GoogleHTTPRequest requestFunction()
    {
        // The closure captures this, so the API object must outlive every transport holding it.
        // The method and both byte arrays are ignored; only the URL and token shape the reply.
        return [this](QNetworkRequest request, QByteArray, QByteArray, CancellationToken token) {
            return answer(request.url(), token);
        };
    }

    // "list", "list token=list-1", "events c1", "events c1 token=c1-ev-1", in order.
    QStringList requests;
    // Served whole to a list request without a sync token; calendarListChanges is served instead
    // whenever any token is present.
    QJsonArray calendarList;
    QJsonArray calendarListChanges;
    // Both maps are keyed by calendar id; a calendar missing from the map is answered with an
    // empty items array.
    QMap<QString, QJsonArray> events;
    QMap<QString, QJsonArray> eventChanges;
    QSet<QString> expiredTokens;
    // Called with the same string recorded in requests. A status short-circuits before the
    // expired-token check, and nullopt lets the request proceed.
    std::function<std::optional<int>(const QString& request)> failWith;
    bool hold = false;
    QList<OneShot<void>> held;

    void releaseHeld()
    {
        // The list is copied and cleared before any value is set, so a request that arrives while
        // releasing lands in the fresh list, not in the one being walked.
        const QList<OneShot<void>> waiting = held;
        held.clear();
        for (const OneShot<void>& request : waiting)
            request.setValue();
    }

private:
    QCoro::Task<GoogleHTTPReply> answer(QUrl url, CancellationToken token)
    {
        // Held requests are not recorded in requests until they resume.
        if (hold) {
            OneShot<void> waiting(m_scheduler);
            held.append(waiting);
            // An aborted transfer ends at once, as the real transport's does.
            CancellationRegistration abort(token, [waiting] { waiting.setException(CancellationError()); });
            co_await waiting;
        }
        // A token cancelled before the call, or while held, throws here and the request is never
        // recorded.
        token.throwIfCancelled();
        const QUrlQuery query(url);
        // The value is fully decoded so that it compares against expiredTokens in plain form.
        const std::optional<QString> syncToken = query.hasQueryItem("syncToken")
            ? std::optional<QString>(query.queryItemValue("syncToken", QUrl::FullyDecoded))
            : std::nullopt;
        const QString path = url.path();
        QString request;
        QString calendarID;
        if (path.endsWith(QLatin1String("/users/me/calendarList"))) {
            request = QStringLiteral("list");
        } else {
            // Takes the segment before the last as the calendar id: ".../calendars/c1/events"
            // yields "events c1".
            const QStringList parts = path.split(QLatin1Char('/'));
            calendarID = QUrl::fromPercentEncoding(parts.value(parts.size() - 2).toUtf8());
            request = QStringLiteral("events ") + calendarID;
        }
        if (syncToken)
            request += QStringLiteral(" token=") + *syncToken;
        requests.append(request);

        if (failWith) {
            if (const std::optional<int> status = failWith(request))
                co_return GoogleHTTPReply{*status, QByteArray("{}"), true};
        }
        if (syncToken && expiredTokens.contains(*syncToken))
            co_return GoogleHTTPReply{410, QByteArray("{}"), true};

        QJsonArray items;
        QString next;
        if (calendarID.isEmpty()) {
            // Any token gets the same changes array, which stays until the test replaces it.
            items = syncToken ? calendarListChanges : calendarList;
            // One counter serves both kinds of request, so a list and then events for c1 get
            // "list-1" and then "c1-ev-2".
            next = QStringLiteral("list-%1").arg(++m_issued);
        } else {
            items = syncToken ? eventChanges.value(calendarID) : events.value(calendarID);
            next = QStringLiteral("%1-ev-%2").arg(calendarID).arg(++m_issued);
        }
        const QJsonObject body{{"items", items}, {"nextSyncToken", next}};
        co_return GoogleHTTPReply{200, QJsonDocument(body).toJson(QJsonDocument::Compact), true};
    }

    Scheduler& m_scheduler;
    int m_issued = 0;
};

// The Google sign-in in memory: the stored account, and a browser sign-in that waits until
// the test answers it.
class ScriptedSignIn final : public GoogleCalendarAuthorizing {
public:
    explicit ScriptedSignIn(Scheduler& scheduler)
        : m_scheduler(scheduler)
    {
    }

    QCoro::Task<std::optional<GoogleCalendarAccount>> currentAccount() override
    {
        // Counted before the error check, so failing calls count too.
        ++currentAccountCalls;
        if (currentAccountError)
            std::rethrow_exception(currentAccountError);
        co_return stored;
    }
    // Ignores both arguments and always yields the same token.
    QCoro::Task<QString> accessToken(bool, CancellationToken) override { co_return QStringLiteral("token"); }
    QCoro::Task<GoogleCalendarAccount> connect(std::optional<QString> hint, CancellationToken) override
    {
        // A nullopt hint is recorded too. A second connect replaces pending, and the first caller
        // is then left unanswered by answer or fail.
        hints.append(hint);
        OneShot<GoogleCalendarAccount> answer(m_scheduler);
        pending = answer;
        co_return co_await answer;
    }
    void signOut() override
    {
        ++signOuts;
        // Only the stored account is cleared; a waiting connect is untouched.
        stored.reset();
    }

    // Ends the waiting browser sign-in.
    void answer(const GoogleCalendarAccount& account)
    {
        // The account is stored before the OneShot is settled, so a resumed caller that asks for
        // currentAccount already sees it. pending is dereferenced unchecked, so connect must have
        // run first.
        stored = account;
        pending->setValue(account);
    }
    // Unlike answer, leaves stored as it was.
    void fail(std::exception_ptr error) { pending->setError(error); }

    std::optional<GoogleCalendarAccount> stored;
    std::exception_ptr currentAccountError;
    std::optional<OneShot<GoogleCalendarAccount>> pending;
    QList<std::optional<QString>> hints;
    int currentAccountCalls = 0;
    int signOuts = 0;

private:
    Scheduler& m_scheduler;
};
