// The Calendar API client against Google's routes on the loopback server.
#include "GoogleCalendarTestSupport.h"

#include "Pelmor_Voice/GoogleCalendarAPI.h"
#include "Pelmor_Voice/GoogleEndpoints.h"
#include "Pelmor_Voice/GoogleHTTPTransport.h"
#include "Platform/NetworkError.h"
#include "support/GoogleRoutes.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>

using Items = QList<QPair<QString, QString>>;

namespace {

// Builds a list response body: "items" is always present, while each token key is inserted only
// when given. Passing std::nullopt leaves the key out entirely, which is how a case scripts a last
// page or a page without a sync token.
QJsonObject page(const QJsonArray& items, std::optional<QString> next, std::optional<QString> sync)
{
    QJsonObject object{{"items", items}};
    if (next)
        object.insert("nextPageToken", *next);
    if (sync)
        object.insert("nextSyncToken", *sync);
    return object;
}

QDateTime utc(const char* text)
{
    // Parses ISO 8601 text with optional milliseconds and converts it to UTC. Every fixture ends
    // in "Z", so the instant is kept as written.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

class GoogleCalendarAPITest : public ::testing::Test {
protected:
    GoogleCalendarAPITest()
    {
        // The current request is already recorded when this runs, so its zero-based position is
        // the size minus one. With nothing scripted, every call gets one empty last page with sync
        // token "sync-1" and succeeds at once. Otherwise the answer at that position is used,
        // clamped to the last entry, so a single scripted answer repeats for every later request.
        // The position counts every request since the fixture was built, which is why later tests
        // replace this lambda with one that subtracts a baseline.
        google.calendarAnswer = [this](const RecordedRequest& request) {
            const int index = int(google.calendarRequests().size()) - 1;
            if (answers.isEmpty())
                return ScriptedResponse::json(200, page({}, std::nullopt, QStringLiteral("sync-1")));
            (void)request;
            return answers.at(std::min(index, int(answers.size()) - 1));
        };
    }

    template<typename T>
    TaskHandle<T> run(std::function<QCoro::Task<T>(GoogleCalendarAPI&)> call, int timeoutMs = 10000)
    {
        return finishTask<T>(scheduler, [this, call] { return call(api); }, timeoutMs);
    }

    // Members are built in declaration order, and the order matters: google needs server,
    // transport needs scheduler, and api needs auth, google's base URL and transport's request
    // function.
    LoopbackServer server;
    GoogleRoutes google{server};
    FakeScheduler scheduler;
    GoogleHTTPTransport transport{scheduler};
    ScriptedGoogleAuthorizer auth;
    // Requests go through the HTTP transport to the Calendar API endpoint under the loopback base
    // URL. The scripted authorizer's unforced token shows up in requests as "Bearer cached".
    GoogleCalendarAPI api{auth, GoogleEndpoints::under(google.baseURL()).calendarAPI, transport.requestFunction()};
    // Responses handed out in request order by calendarAnswer. The lambda reads this member at
    // call time, so assigning it before a call is enough.
    QList<ScriptedResponse> answers;
};

} // namespace

TEST_F(GoogleCalendarAPITest, QueriesAreSentSortedAndFullyEncoded)
{
    // Field list expected for sync calls. The windowFields list below is narrower and has no
    // nextSyncToken.
    const QString eventFields = QStringLiteral(
        "items(id,status,summary,start,end,hangoutLink,conferenceData,location,description,"
        "attendees(email,displayName,self,responseStatus)),nextPageToken,nextSyncToken");
    const QString windowFields = QStringLiteral(
        "items(id,status,summary,start,end,attendees(email,displayName,self,responseStatus)),nextPageToken");
    // The sync window is traced from this instant. timeMin is 10:00:00.750 minus two minutes with
    // the milliseconds dropped, giving 09:58:00Z. timeMax is seven days later,
    // 2024-05-08T10:00:00Z.
    const QDateTime now = utc("2024-05-01T10:00:00.750Z");
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(GoogleCalendarAPI&)> call;
        // The path as the server decoded it, while encodedPath is the raw form in the request
        // target.
        QString path; // decoded
        QByteArray encodedPath;
        // Expected items in order. Every list is sorted by name, so the comparison also checks
        // that the client sorts.
        Items query;
    };
    const QList<Case> cases{
        {"calendar list",
         [](GoogleCalendarAPI& api) -> QCoro::Task<void> { co_await api.calendarList(std::nullopt); },
         "/google/calendar/v3/users/me/calendarList", "/google/calendar/v3/users/me/calendarList",
         {{"fields", "items(id,summary,primary,accessRole,deleted),nextPageToken,nextSyncToken"},
          {"maxResults", "250"},
          {"showDeleted", "true"},
          {"showHidden", "true"}}},
        {"calendar list with a token",
         [](GoogleCalendarAPI& api) -> QCoro::Task<void> { co_await api.calendarList(QStringLiteral("a+b/c=")); },
         "/google/calendar/v3/users/me/calendarList", "/google/calendar/v3/users/me/calendarList",
         {{"fields", "items(id,summary,primary,accessRole,deleted),nextPageToken,nextSyncToken"},
          {"maxResults", "250"},
          {"showDeleted", "true"},
          {"showHidden", "true"},
          {"syncToken", "a+b/c="}}},
        {"sync window",
         [now](GoogleCalendarAPI& api) -> QCoro::Task<void> {
             // The "@" in the calendar ID must appear as %40 in the target path.
             co_await api.events(QStringLiteral("team@group.calendar.google.com"), std::nullopt, now);
         },
         "/google/calendar/v3/calendars/team@group.calendar.google.com/events",
         "/google/calendar/v3/calendars/team%40group.calendar.google.com/events",
         {{"fields", eventFields},
          {"maxResults", "250"},
          {"showDeleted", "true"},
          {"singleEvents", "true"},
          {"timeMax", "2024-05-08T10:00:00Z"},
          {"timeMin", "2024-05-01T09:58:00Z"}}},
        {"sync changes",
         [now](GoogleCalendarAPI& api) -> QCoro::Task<void> {
             // With a sync token, no timeMin or timeMax is sent, and "#" in the ID becomes %23.
             co_await api.events(QStringLiteral("a#b"), QStringLiteral("s+/="), now);
         },
         "/google/calendar/v3/calendars/a#b/events", "/google/calendar/v3/calendars/a%23b/events",
         {{"fields", eventFields}, {"maxResults", "250"}, {"showDeleted", "true"}, {"singleEvents", "true"},
          {"syncToken", "s+/="}}},
        {"recording window",
         [](GoogleCalendarAPI& api) -> QCoro::Task<void> {
             // The recording window is widened by one second on each side with the milliseconds
             // kept. 10:00:00.123 becomes 09:59:59.123 and 11:00:00.456 becomes 11:00:01.456.
             // showDeleted is "false" here, unlike the sync calls.
             co_await api.events(QStringLiteral("회의실-1"), utc("2024-05-01T10:00:00.123Z"),
                                 utc("2024-05-01T11:00:00.456Z"));
         },
         "/google/calendar/v3/calendars/회의실-1/events",
         "/google/calendar/v3/calendars/%ED%9A%8C%EC%9D%98%EC%8B%A4-1/events",
         {{"fields", windowFields},
          {"maxResults", "250"},
          {"showDeleted", "false"},
          {"singleEvents", "true"},
          {"timeMax", "2024-05-01T11:00:01.456Z"},
          {"timeMin", "2024-05-01T09:59:59.123Z"}}},
    };
    // Only unreserved characters and escapes: "+", "/" and "=" in a token arrive unchanged.
    static const QRegularExpression encodedQuery(QStringLiteral("^([A-Za-z0-9._~-]|%[0-9A-F]{2})+=([A-Za-z0-9._~-]|%[0-9A-F]{2})*(&([A-Za-z0-9._~-]|%[0-9A-F]{2})+=([A-Za-z0-9._~-]|%[0-9A-F]{2})*)*$"));
    // Each case must add exactly one request. The default answer has no nextPageToken, so each
    // call is a single page.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskHandle<void> task = run<void>(c.call);
        EXPECT_EQ(failureOf(task), "none");
        ASSERT_EQ(google.calendarRequests().size(), ++sent);
        const RecordedRequest request = google.calendarRequests().last();
        EXPECT_EQ(request.path, c.path);
        const QByteArray target = request.target;
        // The raw request target is split at "?", and the part before it must match the
        // percent-encoded path byte for byte.
        EXPECT_EQ(target.left(target.indexOf('?')), c.encodedPath);
        const QString query = QString::fromLatin1(target.mid(target.indexOf('?') + 1));
        EXPECT_TRUE(encodedQuery.match(query).hasMatch()) << query.toStdString();
        Items received;
        // Items are appended in arrival order, so comparing with c.query checks both values and
        // order.
        for (const auto& [name, value] : request.query.queryItems(QUrl::FullyDecoded))
            received.append({name, value});
        EXPECT_EQ(received, c.query);
        EXPECT_EQ(request.header("authorization"), "Bearer cached");
    }

    // An interval that does not go forward asks for nothing, not even a token.
    auth.calls.clear();
    // Start equals end. An interval that does not go forward must give an empty list with no token
    // request and no HTTP request.
    const QDateTime start = utc("2024-05-01T10:00:00Z");
    const TaskHandle<QList<GoogleCalendarEvent>> empty = run<QList<GoogleCalendarEvent>>(
        [start](GoogleCalendarAPI& api) { return api.events(QStringLiteral("c"), start, start); });
    ASSERT_EQ(failureOf(empty), "none");
    EXPECT_TRUE(empty.finishedValue().isEmpty());
    // auth.calls was cleared above, so an empty list proves no token was asked for.
    EXPECT_TRUE(auth.calls.isEmpty());
    EXPECT_EQ(google.calendarRequests().size(), sent);
}

TEST_F(GoogleCalendarAPITest, CalendarIdsKeepLettersOfEveryScriptAndEscapeTheRest)
{
    // Unreserved ASCII passes through unchanged, and so do non-ASCII letters such as Hangul. Other
    // characters are percent-escaped: "@" to %40, "#" to %23, "/" to %2F and a space to %20.
    EXPECT_EQ(GoogleCalendarAPI::encodedCalendarID(QStringLiteral("a-b._~Z9")), QStringLiteral("a-b._~Z9"));
    EXPECT_EQ(GoogleCalendarAPI::encodedCalendarID(QStringLiteral("me@x.com")), QStringLiteral("me%40x.com"));
    EXPECT_EQ(GoogleCalendarAPI::encodedCalendarID(QStringLiteral("ko#holiday/2 x")),
              QStringLiteral("ko%23holiday%2F2%20x"));
    EXPECT_EQ(GoogleCalendarAPI::encodedCalendarID(QStringLiteral("회의")), QStringLiteral("회의"));
    // A lone surrogate has no UTF-8 form: the call fails before a token is fetched.
    const QString broken = QString(QChar(0xD800)) + QStringLiteral("x");
    // The result is empty for the broken ID, and events reports that as "invalidResponse".
    EXPECT_FALSE(GoogleCalendarAPI::encodedCalendarID(broken));
    const TaskHandle<QList<GoogleCalendarEvent>> task = run<QList<GoogleCalendarEvent>>([broken](GoogleCalendarAPI& api) {
        return api.events(broken, utc("2024-05-01T10:00:00Z"), utc("2024-05-01T11:00:00Z"));
    });
    EXPECT_EQ(failureOf(task), "invalidResponse");
    // No token call was made, so encoding happens before authorization.
    EXPECT_TRUE(auth.calls.isEmpty());
}

TEST_F(GoogleCalendarAPITest, PagesAreFollowedAndCheckedForConsistency)
{
    const QJsonArray one{QJsonObject{{"id", "c1"}}};
    const QJsonArray two{QJsonObject{{"id", "c2"}, {"summary", "Team"}, {"primary", false}}};
    // Three pages. The middle one has a next-page token but no "items" key, and the last one ends
    // the listing with sync token "sync=2".
    answers = {ScriptedResponse::json(200, page(one, QStringLiteral("p/1+"), std::nullopt)),
               ScriptedResponse::json(200, QJsonObject{{"nextPageToken", "p2"}}), // no items: nothing added
               ScriptedResponse::json(200, page(two, std::nullopt, QStringLiteral("sync=2")))};
    const auto list = run<GoogleCalendarPage<GoogleCalendarChoice>>(
        [](GoogleCalendarAPI& api) { return api.calendarList(std::nullopt); });
    ASSERT_EQ(failureOf(list), "none");
    const GoogleCalendarPage<GoogleCalendarChoice> result = list.finishedValue();
    // items is optional and is filled in from every page. The merged result has two entries
    // because the middle page adds none.
    ASSERT_TRUE(result.items);
    ASSERT_EQ(result.items->size(), 2);
    EXPECT_EQ(result.items->at(1).summary, QStringLiteral("Team"));
    // The combined result carries no page token, only the last page's sync token.
    EXPECT_FALSE(result.nextPageToken);
    EXPECT_EQ(result.nextSyncToken, QStringLiteral("sync=2"));
    const QList<RecordedRequest> sent = google.calendarRequests();
    ASSERT_EQ(sent.size(), 3);
    // The first request has no pageToken. Each later one repeats the previous page's token, and
    // "p/1+" must decode back unchanged.
    EXPECT_FALSE(sent[0].query.hasQueryItem("pageToken"));
    EXPECT_EQ(sent[1].query.queryItemValue("pageToken", QUrl::FullyDecoded), "p/1+");
    EXPECT_EQ(sent[2].query.queryItemValue("pageToken", QUrl::FullyDecoded), "p2");

    // listFailure is the expected prefix for the sync call with no token, and windowFailure the
    // one for the start-and-end window call on the same answers.
    struct Case {
        const char* name;
        QList<ScriptedResponse> answers;
        const char* listFailure;
        const char* windowFailure;
    };
    // Each of these 100 pages names a next page. The 100th still naming one fails, so at most 100
    // pages are followed.
    QList<ScriptedResponse> hundredPages;
    for (int index = 0; index < 100; ++index)
        hundredPages.append(ScriptedResponse::json(200, page(one, QStringLiteral("p%1").arg(index), std::nullopt)));
    // Pages p0 to p98 are kept, then a last page with sync token "s" ends at exactly 100 pages and
    // succeeds.
    QList<ScriptedResponse> lastPageFinishes = hundredPages.mid(0, 99);
    lastPageFinishes.append(ScriptedResponse::json(200, page(one, std::nullopt, QStringLiteral("s"))));
    const QList<Case> cases{
        {"a repeated page token",
         {ScriptedResponse::json(200, page(one, QStringLiteral("p1"), std::nullopt)),
          ScriptedResponse::json(200, page(one, QStringLiteral("p2"), std::nullopt)),
          ScriptedResponse::json(200, page(one, QStringLiteral("p1"), std::nullopt))},
         "invalidResponse", "invalidResponse"},
        {"a 100th page naming another", hundredPages, "invalidResponse", "invalidResponse"},
        {"a 100th page that ends", lastPageFinishes, "none", "none"},
        {"no next-sync token on the last page",
         {ScriptedResponse::json(200, page(one, std::nullopt, std::nullopt))}, "invalidResponse", "none"},
        {"a body that does not decode",
         {ScriptedResponse::json(200, QJsonObject{{"items", QJsonArray{QJsonObject{{"summary", "no id"}}}}})},
         "other: ", "other: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers = c.answers;
        // The baseline makes each case's first request take answers[0]. Clamping then repeats the
        // last answer, so the hundred-page cases never run past their list.
        const qsizetype before = google.calendarRequests().size();
        google.calendarAnswer = [this, before](const RecordedRequest&) {
            const qsizetype index = google.calendarRequests().size() - 1 - before;
            return answers.at(std::min<qsizetype>(index, answers.size() - 1));
        };
        const auto sync = run<GoogleCalendarPage<GoogleCalendarEvent>>([](GoogleCalendarAPI& api) {
            return api.events(QStringLiteral("c"), std::nullopt, utc("2024-05-01T10:00:00Z"));
        });
        // startsWith allows the "other: " case to match whatever message follows, while "none"
        // still has to match as a prefix.
        EXPECT_TRUE(failureOf(sync).startsWith(QString::fromLatin1(c.listFailure))) << failureOf(sync).toStdString();
        // Re-baselining here makes the window call replay the same answers from the start.
        const qsizetype middle = google.calendarRequests().size();
        google.calendarAnswer = [this, middle](const RecordedRequest&) {
            const qsizetype index = google.calendarRequests().size() - 1 - middle;
            return answers.at(std::min<qsizetype>(index, answers.size() - 1));
        };
        const auto window = run<QList<GoogleCalendarEvent>>([](GoogleCalendarAPI& api) {
            return api.events(QStringLiteral("c"), utc("2024-05-01T10:00:00Z"), utc("2024-05-01T11:00:00Z"));
        });
        EXPECT_TRUE(failureOf(window).startsWith(QString::fromLatin1(c.windowFailure))) << failureOf(window).toStdString();
    }
}

TEST_F(GoogleCalendarAPITest, StatusesBecomeErrorsAndA401IsRetriedOncePerPage)
{
    // An empty last page with sync token "s", the successful answer after a retry.
    const QJsonObject last = page({}, std::nullopt, QStringLiteral("s"));
    struct Case {
        const char* name;
        QList<ScriptedResponse> answers;
        const char* failure;
        int requests;
        // The authorizer's recorded calls in order: "cached" is an ordinary token request and
        // "force" a forced refresh.
        QStringList tokenCalls;
    };
    const QList<Case> cases{
        {"401 then 200", {ScriptedResponse::text(401, ""), ScriptedResponse::json(200, last)}, "none", 2,
         {"cached", "force"}},
        {"two 401s", {ScriptedResponse::text(401, "")}, "unauthorized", 2, {"cached", "force"}},
        {"401 on the second page",
         {ScriptedResponse::text(401, ""), ScriptedResponse::json(200, page({}, QStringLiteral("p2"), std::nullopt)),
          ScriptedResponse::text(401, ""), ScriptedResponse::json(200, last)},
         "none", 4, {"cached", "force", "cached", "force"}},
        {"403 rate limit", {ScriptedResponse::text(403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})")},
         "unavailable", 1, {"cached"}},
        {"403 API disabled", {ScriptedResponse::text(403, R"({"error":{"status":"PERMISSION_DENIED","details":[{"reason":"SERVICE_DISABLED"}]}})")},
         "apiDisabled", 1, {"cached"}},
        {"403 empty", {ScriptedResponse::text(403, "")}, "consentRequired", 1, {"cached"}},
        {"410", {ScriptedResponse::text(410, "gone")}, "expiredSync", 1, {"cached"}},
        {"204", {ScriptedResponse::text(204, "")}, "unavailable", 1, {"cached"}},
        {"404", {ScriptedResponse::text(404, "")}, "unavailable", 1, {"cached"}},
        {"429", {ScriptedResponse::text(429, "")}, "unavailable", 1, {"cached"}},
        {"500", {ScriptedResponse::text(500, "")}, "unavailable", 1, {"cached"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers = c.answers;
        const qsizetype before = google.calendarRequests().size();
        google.calendarAnswer = [this, before](const RecordedRequest&) {
            const qsizetype index = google.calendarRequests().size() - 1 - before;
            return answers.at(std::min<qsizetype>(index, answers.size() - 1));
        };
        auth.calls.clear();
        // Reset together with calls, so each case starts the authorizer the same way. The header
        // check below expects the retried request to carry "Bearer fresh-1".
        auth.refreshes = 0;
        const auto task = run<GoogleCalendarPage<GoogleCalendarEvent>>([](GoogleCalendarAPI& api) {
            // Passing sync token "s0" takes the incremental path, whose last page must carry a
            // sync token.
            return api.events(QStringLiteral("c"), QStringLiteral("s0"), utc("2024-05-01T10:00:00Z"));
        });
        EXPECT_EQ(failureOf(task), QString::fromLatin1(c.failure));
        // Keeps only the requests made in this case.
        const QList<RecordedRequest> sent = google.calendarRequests().mid(before);
        EXPECT_EQ(sent.size(), c.requests);
        EXPECT_EQ(auth.calls, c.tokenCalls);
        if (c.requests >= 2) {
            // The second request is the retry after the first 401, sent with the forced token.
            EXPECT_EQ(sent[1].header("authorization"), "Bearer fresh-1");
        }
    }
}

TEST_F(GoogleCalendarAPITest, ARedirectIsNotFollowed)
{
    // The redirect target is a real route returning a valid last page, so success would show that
    // the redirect was followed.
    server.respond("GET", "/elsewhere", ScriptedResponse::json(200, page({}, std::nullopt, QStringLiteral("s"))));
    answers = {ScriptedResponse::text(302, "").withHeader("Location", server.url("/elsewhere").toEncoded())};
    const auto task = run<GoogleCalendarPage<GoogleCalendarChoice>>(
        [](GoogleCalendarAPI& api) { return api.calendarList(std::nullopt); });
    // A 3xx is reported as "unavailable", and the Location header is not requested.
    EXPECT_EQ(failureOf(task), "unavailable");
    EXPECT_TRUE(server.requests("/elsewhere").isEmpty()) << "the redirect's target receives nothing";
}

TEST_F(GoogleCalendarAPITest, AStalledBodyFailsAfterTheTransferTimeout)
{
    // The head and a first piece, then nothing for longer than a (shortened) 0.4 s limit.
    GoogleHTTPTransport impatient(scheduler, GoogleHTTPTransport::Limits{0.4, 60});
    GoogleCalendarAPI client(auth, GoogleEndpoints::under(google.baseURL()).calendarAPI, impatient.requestFunction());
    // The head and the first piece go out at once. The closing piece is held back far longer than
    // the 0.4 s limit.
    answers = {ScriptedResponse::chunked({{"{\"items\":[", 0}, {"]}", 3000}}, "application/json")};
    const auto task = finishTask<GoogleCalendarPage<GoogleCalendarChoice>>(
        scheduler, [&client] { return client.calendarList(std::nullopt); }, 2500);
    ASSERT_TRUE(task.isFinished());
    try {
        task.finishedValue();
        ADD_FAILURE() << "the stalled read succeeded";
    } catch (const NetworkError& error) {
        // Only a NetworkError with reason TimedOut passes. A success or any other exception fails
        // the test.
        EXPECT_EQ(error.reason(), NetworkError::TimedOut);
    } catch (...) {
        ADD_FAILURE() << "not a network time-out";
    }
}
