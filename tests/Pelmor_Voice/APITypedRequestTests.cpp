// The typed backend requests: voice cards and connections, the vocabulary import and the
// watch recordings, against the loopback backend.
#include "APIClientHarness.h"

#include "DictationEngine/DecodingError.h"
#include "LocalMeetingEngine/RecordCodingError.h"
#include "Pelmor_Voice/APIError.h"
#include "Pelmor_Voice/GoogleCalendarError.h"
#include "support/ResponseHold.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

// A lower-case hyphenated UUID used as a recording id; the id test derives its rejected cases from
// it by truncating, extending, bracing or altering single characters, so each differs from an
// accepted id by one change.
const QString kRecording = QStringLiteral("0f8e2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b");

// Returns an object's member names in sorted order, so a test can compare the exact set of members
// sent without depending on the order QJsonObject::keys gives.
QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// ---- voice cards and connections

TEST(APIVoiceRequests, SavingACardPutsItsTextAsTheOnlyMemberAndReturnsTheStoredCard)
{
    // Two texts: one with leading spaces and a trailing newline, and a null QString; both must
    // come back unchanged and both must be sent.
    for (const QString& text : {QStringLiteral("  Short, direct sentences.\n"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        // A fresh harness per text keeps lastRequest pointing at this iteration's PUT only.
        APIClientHarness t;
        t.startSignedIn();

        const auto task = t.finish<VoiceCard>([text](APIClient& client) { return client.saveVoiceCard("en", text); });
        ASSERT_EQ(APIClientHarness::failureName(task), "none");
        EXPECT_EQ(task.finishedValue().text, text) << "sent as it is, not trimmed, not refused when empty";
        const auto sent = t.backend.lastRequest("api/voice/en");
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->method, "PUT");
        // The body must equal an object with exactly one member, text, so the kind travels only in
        // the path api/voice/en and never in the body.
        EXPECT_EQ(sent->json().object(), (QJsonObject{{"text", text}}));
        EXPECT_EQ(sent->header("Content-Type"), "application/json");
    }
}

TEST(APIVoiceRequests, RequestsWithoutABodySendNoBodyAndNoContentType)
{
    APIClientHarness t;
    t.startSignedIn();
    // Only the link route is scripted here; the other three calls rely on the loopback backend's
    // default replies, and this reply supplies the URL checked below.
    t.backend.answer("POST", "api/connections/*", {ScriptedResponse::json(200, AppBackendRoutes::link("https://auth.example.com/x?y=1"))});

    const auto refresh = t.finish<VoiceRefresh>([](APIClient& client) { return client.refreshVoice(); });
    ASSERT_EQ(APIClientHarness::failureName(refresh), "none");
    // Compared with the decoded form of the backend's default refresh reply, so the caller gets
    // what the client decoded.
    EXPECT_EQ(refresh.finishedValue(), VoiceRefresh::fromJson(AppBackendRoutes::voiceRefresh()));

    const auto link = t.finish<QUrl>([](APIClient& client) { return client.linkConnection("slack"); });
    ASSERT_EQ(APIClientHarness::failureName(link), "none");
    EXPECT_EQ(link.finishedValue(), QUrl("https://auth.example.com/x?y=1"));

    const auto remove = t.finish<void>([](APIClient& client) { return client.deleteVoiceCard("ko"); });
    EXPECT_EQ(APIClientHarness::failureName(remove), "none");
    const auto unlink = t.finish<void>([](APIClient& client) { return client.disconnect("gmail"); });
    EXPECT_EQ(APIClientHarness::failureName(unlink), "none");

    // Each pair is the method and path one bodiless call must have produced; the loop looks each
    // up by path, so the order of the list does not matter.
    const QList<QPair<QString, QString>> expected = {
        {"POST", "api/voice/refresh"},
        {"POST", "api/connections/slack/link"},
        {"DELETE", "api/voice/ko"},
        {"DELETE", "api/connections/gmail"},
    };
    // Both a body and a Content-Type header must be absent: a bodiless POST or DELETE that still
    // declared JSON would fail here.
    for (const auto& [method, path] : expected) {
        SCOPED_TRACE(path.toStdString());
        const auto sent = t.backend.lastRequest(path);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->method, method);
        EXPECT_TRUE(sent->body.isEmpty());
        EXPECT_FALSE(sent->hasHeader("Content-Type"));
    }
}

TEST(APIVoiceRequests, SuccessIsAReplyThatDecodesWhateverOkSays)
{
    // One row per DELETE reply body; succeeds says whether the void call must finish without a
    // failure.
    struct Case {
        const char* name;
        QJsonObject reply;
        bool succeeds;
    };
    // The value of ok is no verdict: ok false still succeeds, while an object with no ok at all
    // fails decoding. The client needs the member to be present but does not act on its truth
    // value.
    const QList<Case> cases = {
        {"ok true", QJsonObject{{"ok", true}}, true},
        {"ok false", QJsonObject{{"ok", false}}, true},
        {"an empty object", QJsonObject{}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        APIClientHarness t;
        t.startSignedIn();
        t.backend.answer("DELETE", "api/connections/*", {ScriptedResponse::json(200, row.reply)});
        const auto task = t.finish<void>([](APIClient& client) { return client.disconnect("gmail"); });
        if (row.succeeds)
            EXPECT_EQ(APIClientHarness::failureName(task), "none");
        else
            EXPECT_TRUE(APIClientHarness::failure<DecodingError>(task)) << APIClientHarness::failureName(task).toStdString();
        // Neither the successful nor the undecodable reply writes a diagnostic, unlike the HTTP
        // failure further down, which records api_http_503.
        EXPECT_TRUE(t.diagnostics.isEmpty());
    }
}

TEST(APIVoiceRequests, ALinkReplyNeedsBothMembersAndARealURL)
{
    // Every reply has status 200 yet must fail decoding: a missing connection_id, a number for
    // redirect_url, a string with a space that does not parse as a URL, and an empty string. A
    // good reply therefore needs both members and a non-empty, parseable URL.
    const QList<QPair<const char*, QJsonObject>> cases = {
        {"no connection id", QJsonObject{{"redirect_url", "https://auth.example.com/x"}}},
        {"a number for the URL", QJsonObject{{"redirect_url", 5}, {"connection_id", "c1"}}},
        {"a text that is no URL", QJsonObject{{"redirect_url", "https://exa mple.com/x"}, {"connection_id", "c1"}}},
        {"an empty URL", QJsonObject{{"redirect_url", ""}, {"connection_id", "c1"}}},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        APIClientHarness t;
        t.startSignedIn();
        t.backend.answer("POST", "api/connections/*", {ScriptedResponse::json(200, reply)});
        const auto task = t.finish<QUrl>([](APIClient& client) { return client.linkConnection("slack"); });
        EXPECT_TRUE(APIClientHarness::failure<DecodingError>(task)) << APIClientHarness::failureName(task).toStdString();
    }
}

TEST(APIVoiceRequests, AKindOrProviderStaysOnePathSegment)
{
    APIClientHarness t;
    t.startSignedIn();
    // Null, ".", ".." and a value holding slashes are refused before anything is sent, because
    // each would leave or change its path segment: "en/../../admin" would otherwise climb out of
    // api/voice. The same rule holds for disconnect, so kinds and providers are both checked.
    for (const QString& kind : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("en/../../admin")}) {
        SCOPED_TRACE(kind.toStdString());
        const auto save = t.finish<VoiceCard>([kind](APIClient& client) { return client.saveVoiceCard(kind, "x"); });
        EXPECT_TRUE(APIClientHarness::failure<std::invalid_argument>(save)) << APIClientHarness::failureName(save).toStdString();
        const auto unlink = t.finish<void>([kind](APIClient& client) { return client.disconnect(kind); });
        EXPECT_TRUE(APIClientHarness::failure<std::invalid_argument>(unlink));
    }
    // One harness served all eight refused calls, so an empty request list proves none of them
    // reached the backend.
    EXPECT_TRUE(t.backend.allRequests().isEmpty());

    // Anything else is escaped into the segment, so it cannot start a query.
    t.backend.answer("POST", "api/connections/*", {ScriptedResponse::json(200, AppBackendRoutes::link("https://a.example.com/"))});
    // The question mark, equals sign and hash in the provider are percent-encoded to %3F, %3D and
    // %23, so the value stays one segment and starts neither a query nor a fragment; the target
    // also shows the /v1/ prefix in front of the path.
    const auto link = t.finish<QUrl>([](APIClient& client) { return client.linkConnection("slack?x=1#y"); });
    ASSERT_EQ(APIClientHarness::failureName(link), "none");
    const auto sent = t.backend.allRequests();
    // Exactly one request: the refused calls above sent none and this link sent one.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].target, "/v1/api/connections/slack%3Fx%3D1%23y/link");
}

TEST(APIVoiceRequests, FailuresReachTheCallerUnchanged)
{
    APIClientHarness t;
    t.startSignedIn();
    // The refresh route answers 503 with the code voice_busy; the caller must receive exactly
    // APIError::http(503, "voice_busy"), and one diagnostic named after the status is recorded.
    t.backend.answer("POST", "api/voice/refresh", {AppBackendRoutes::failure(503, "voice_busy")});
    const auto task = t.finish<VoiceRefresh>([](APIClient& client) { return client.refreshVoice(); });
    EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::http(503, "voice_busy"));
    EXPECT_EQ(t.diagnostics, QStringList{"api_http_503"});
}

// ---- vocabulary import

LocalHistoryImporter::Result scanResult()
{
    // A scan of 120 messages with three Latin and two Hangul candidates; each candidate holds the
    // term, count, score, forms and an optional cap ratio, which the Hangul ones lack.
    LocalHistoryImporter::Result result;
    result.messages = 120;
    result.latin = {
        {"Pelmor", 14, 9.5, {"Pelmor", "pelmor"}, 0.93},
        {"QCoro", 6, 4.25, {"QCoro"}, 1.0},
        {"roduv", 3, 2.0, {"roduv"}, 0.0},
    };
    result.hangul = {
        {QStringLiteral("받아쓰기"), 9, 7.5, {QStringLiteral("받아쓰기"), QStringLiteral("받아쓰기를")}, std::nullopt},
        {QStringLiteral("회의록"), 4, 3.0, {QStringLiteral("회의록")}, std::nullopt},
    };
    // The importer counts Latin words under their lower-case key.
    result.latinCounts = {{"pelmor", 14}, {"qcoro", 6}, {"roduv", 3}, {"the", 900}};
    result.hangulCounts = {{QStringLiteral("받아쓰기"), 9}, {QStringLiteral("회의록"), 4}};
    // A source label found by the scan; the import body must not carry it.
    result.sourcesFound = {"Claude Code"};
    return result;
}

// Collects each candidate's term in array order, so tests compare order as well as membership.
QStringList termsOf(const QJsonArray& candidates)
{
    QStringList terms;
    for (const QJsonValue& candidate : candidates)
        terms.append(candidate.toObject().value("term").toString());
    return terms;
}

TEST(APIVocabularyImport, SendsTheChosenCandidatesInScanOrderWithTheirCountsOnly)
{
    // Each case pairs a chosen set with the terms and count maps expected in the body; chosen is a
    // set, so any order in the body must come from the scan.
    struct Case {
        const char* name;
        QSet<QString> chosen;
        QStringList latin;
        QStringList hangul;
        QJsonObject latinCounts;
        QJsonObject hangulCounts;
    };
    // "everything" lists its choices out of order yet expects scan order back; "letter case
    // matters" shows that pelmor and QCORO pick neither Pelmor nor QCoro, although counts are
    // keyed in lower case, while the exact Hangul term still goes through.
    const QList<Case> cases = {
        {"everything", {"roduv", "Pelmor", "QCoro", QStringLiteral("회의록"), QStringLiteral("받아쓰기")},
         {"Pelmor", "QCoro", "roduv"}, {QStringLiteral("받아쓰기"), QStringLiteral("회의록")},
         {{"pelmor", 14}, {"qcoro", 6}, {"roduv", 3}}, {{QStringLiteral("받아쓰기"), 9}, {QStringLiteral("회의록"), 4}}},
        {"a term in neither list", {"Elsewhere"}, {}, {}, {}, {}},
        {"nothing", {}, {}, {}, {}, {}},
        {"letter case matters", {"pelmor", "QCORO", QStringLiteral("회의록")}, {}, {QStringLiteral("회의록")}, {},
         {{QStringLiteral("회의록"), 4}}},
        {"one of each", {"QCoro", QStringLiteral("받아쓰기")}, {"QCoro"}, {QStringLiteral("받아쓰기")},
         {{"qcoro", 6}}, {{QStringLiteral("받아쓰기"), 9}}},
    };
    const LocalHistoryImporter::Result result = scanResult();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        APIClientHarness t;
        t.startSignedIn();
        // The lambda captures the result and chosen set by value, so the task owns its inputs.
        const auto task = t.finish<APIClient::ImportStats::S>(
            [result, chosen = row.chosen](APIClient& client) { return client.importVocabulary(result, chosen); });
        ASSERT_EQ(APIClientHarness::failureName(task), "none");

        const auto sent = t.backend.lastRequest("api/vocab/import");
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->method, "POST");
        const QJsonObject body = sent->json().object();
        // Exactly five members: no message text and no sources list reach the backend, only the
        // fixed source value ai_history and the message count.
        EXPECT_EQ(sortedKeys(body), (QStringList{"candidates", "hangul_counts", "latin_counts", "messages", "source"}))
            << "no message text and no source labels";
        EXPECT_EQ(body.value("source").toString(), "ai_history");
        EXPECT_EQ(body.value("messages").toInteger(), 120);
        const QJsonObject candidates = body.value("candidates").toObject();
        EXPECT_EQ(sortedKeys(candidates), (QStringList{"hangul", "latin"}));
        EXPECT_EQ(termsOf(candidates.value("latin").toArray()), row.latin);
        EXPECT_EQ(termsOf(candidates.value("hangul").toArray()), row.hangul);
        // Counts are filtered to the chosen terms: with Pelmor chosen, latin_counts is just pelmor
        // 14, so the 900 for "the" and the counts of unchosen words are dropped; an empty
        // selection sends empty maps.
        EXPECT_EQ(body.value("latin_counts").toObject(), row.latinCounts) << "no count of a word not sent";
        EXPECT_EQ(body.value("hangul_counts").toObject(), row.hangulCounts);
    }
}

TEST(APIVocabularyImport, ACandidateCarriesCapRatioOnlyWhenItHasOne)
{
    APIClientHarness t;
    t.startSignedIn();
    const LocalHistoryImporter::Result result = scanResult();
    const auto task = t.finish<APIClient::ImportStats::S>([result](APIClient& client) {
        return client.importVocabulary(result, {"Pelmor", QStringLiteral("받아쓰기")});
    });
    ASSERT_EQ(APIClientHarness::failureName(task), "none");
    const QJsonObject candidates = t.backend.lastRequest("api/vocab/import")->json().object().value("candidates").toObject();

    // The Latin candidate for Pelmor keeps all five members, cap_ratio 0.93 included, and its
    // forms stay in scan order.
    const QJsonObject latin = candidates.value("latin").toArray().at(0).toObject();
    EXPECT_EQ(latin, (QJsonObject{{"term", "Pelmor"},
                                  {"count", 14},
                                  {"score", 9.5},
                                  {"forms", QJsonArray{"Pelmor", "pelmor"}},
                                  {"cap_ratio", 0.93}}));
    const QJsonObject hangul = candidates.value("hangul").toArray().at(0).toObject();
    // The Hangul candidate had no cap ratio, so the key is left out rather than sent as null or
    // zero.
    EXPECT_EQ(sortedKeys(hangul), (QStringList{"count", "forms", "score", "term"}));
    EXPECT_EQ(hangul.value("forms").toArray(), (QJsonArray{QStringLiteral("받아쓰기"), QStringLiteral("받아쓰기를")}));
}

TEST(APIVocabularyImport, ReturnsTheReplysStatsAndFailsWithoutThem)
{
    APIClientHarness t;
    t.startSignedIn();
    const LocalHistoryImporter::Result result = scanResult();
    // One lambda serves both calls; the first gets the default import reply, whose stats decode to
    // 120, 30 and 12.
    const auto import = [result](APIClient& client) { return client.importVocabulary(result, {"Pelmor"}); };

    const auto task = t.finish<APIClient::ImportStats::S>(import);
    ASSERT_EQ(APIClientHarness::failureName(task), "none");
    EXPECT_EQ(task.finishedValue(), (APIClient::ImportStats::S{120, 30, 12}));

    // A reply holding only terms lacks the other stats, so the typed reply fails to decode instead
    // of returning partial stats.
    t.backend.answer("POST", "api/vocab/import", {ScriptedResponse::json(200, QJsonObject{{"terms", 12}})});
    const auto withoutStats = t.finish<APIClient::ImportStats::S>(import);
    EXPECT_TRUE(APIClientHarness::failure<DecodingError>(withoutStats))
        << APIClientHarness::failureName(withoutStats).toStdString();
}

// ---- watch recordings

TEST(APIWatchRequests, NothingIsSentWhileTheUserIsNotAuthorised)
{
    struct Case {
        const char* name;
        // Puts the harness in a state in which no request may be made for the user.
        std::function<void(APIClientHarness&)> start;
    };
    const QList<Case> cases = {
        {"nobody signed in", [](APIClientHarness& t) { t.startSignedOut(); }},
        {"consent required", [](APIClientHarness& t) { t.startConsentRequired(); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        APIClientHarness t;
        row.start(t);
        // std::nullopt asks for the first page, without a cursor.
        const auto list = t.finish<WatchRecordingPage>([](APIClient& client) { return client.recordings(std::nullopt); });
        // Signed out and consent required both report AuthError::signedOut, so the caller sees one
        // failure for either state.
        EXPECT_EQ(APIClientHarness::failure<AuthError>(list), AuthError::signedOut())
            << APIClientHarness::failureName(list).toStdString();
        const auto read = t.finish<std::optional<RecordingCalendarMatch>>(
            [](APIClient& client) { return client.calendarMatch(kRecording); });
        EXPECT_EQ(APIClientHarness::failure<AuthError>(read), AuthError::signedOut());
        // t.h.server also serves the token route, so an empty request list proves the client
        // stopped before any traffic at all.
        EXPECT_TRUE(t.h.server.requests().isEmpty()) << "not even a token fetch";
        EXPECT_TRUE(t.diagnostics.isEmpty());
    }
}

TEST(APIWatchRequests, AUserWhoChangesDuringTheTokenFetchSendsNothing)
{
    // In each case the token fetch succeeds but leaves the client unable to act for the signed-in
    // user u1: the token names u2, it says consent V2 is required, or the session is cleared while
    // the reply is held.
    struct Case {
        const char* name;
        QJsonObject tokenReply;
        bool signOutMeanwhile;
    };
    const QList<Case> cases = {
        {"another user comes back with the token",
         AuthServiceHarness::tokenReply("a1", "r2", AuthServiceHarness::userJson("u2"),
                                        QJsonObject{{"version", "V1"}, {"required", false}}),
         false},
        {"consent is required with the token",
         AuthServiceHarness::tokenReply("a1", "r2", AuthServiceHarness::userJson("u1"),
                                        QJsonObject{{"version", "V2"}, {"required", true}}),
         false},
        {"the user signs out meanwhile",
         AuthServiceHarness::tokenReply("a1", "r2", AuthServiceHarness::userJson("u1"),
                                        QJsonObject{{"version", "V1"}, {"required", false}}),
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        APIClientHarness t;
        t.startSignedIn();
        // The hold keeps the token reply back until release, opening a window in which the test
        // can change the session.
        auto hold = std::make_shared<ResponseHold>();
        t.h.server.respond("POST", "/v1/api/auth/token", ScriptedResponse::json(200, row.tokenReply).heldBy(hold));

        const auto task = t.start<WatchRecordingPage>([](APIClient& client) { return client.recordings(std::nullopt); });
        // Waiting for the token request ensures the listing is already waiting on the token when
        // the session changes.
        ASSERT_TRUE(t.h.waitForRequests("/v1/api/auth/token", 1));
        if (row.signOutMeanwhile)
            t.auth().clearSession();
        // Released only after the optional sign-out, so the client reads the session state after
        // the token returns.
        hold->release();
        ASSERT_TRUE(t.h.finishes(task));
        EXPECT_EQ(APIClientHarness::failure<AuthError>(task), AuthError::signedOut())
            << APIClientHarness::failureName(task).toStdString();
        // The recordings route must see nothing: the client checks the user again after the token
        // arrives.
        EXPECT_TRUE(t.backend.allRequests().isEmpty());
    }
}

TEST(APIWatchRequests, ListingSendsTheCursorOnlyWhenThereIsOne)
{
    // Each cursor and the exact target it must produce: no cursor sends no query, an empty cursor
    // still sends before= with no value, and the colons and plus of a timestamp are
    // percent-encoded.
    const QList<QPair<std::optional<QString>, QByteArray>> cases = {
        {std::nullopt, "/v1/api/watch/recordings"},
        {QStringLiteral("C"), "/v1/api/watch/recordings?before=C"},
        {QString(), "/v1/api/watch/recordings?before="},
        {QStringLiteral("2026-03-01T09:00:00+09:00"), "/v1/api/watch/recordings?before=2026-03-01T09%3A00%3A00%2B09%3A00"},
    };
    APIClientHarness t;
    t.startSignedIn();
    // One scripted reply serves all four listings, with one recording and the next cursor N1.
    t.backend.answer("GET", "api/watch/recordings",
                     {ScriptedResponse::json(200, AppBackendRoutes::watchPage({kRecording}, QStringLiteral("N1")))});
    for (const auto& [cursor, target] : cases) {
        SCOPED_TRACE(target.toStdString());
        const auto task =
            t.finish<WatchRecordingPage>([cursor = cursor](APIClient& client) { return client.recordings(cursor); });
        ASSERT_EQ(APIClientHarness::failureName(task), "none");
        EXPECT_EQ(task.finishedValue().next_before, QStringLiteral("N1"));
        ASSERT_EQ(task.finishedValue().recordings.size(), 1);
        EXPECT_EQ(task.finishedValue().recordings[0].id, kRecording);
        EXPECT_EQ(t.backend.lastRequest("api/watch/recordings")->target, target);
    }
}

// The cursor is opaque: a plus, a slash or an equals sign in it reach the backend as such
// (a plus left bare would read as a space).
TEST(APIWatchRequests, ACursorArrivesUnchanged)
{
    APIClientHarness t;
    t.startSignedIn();
    const QString cursor = QStringLiteral("a+b/c=");
    const auto task = t.finish<WatchRecordingPage>([cursor](APIClient& client) { return client.recordings(cursor); });
    ASSERT_EQ(APIClientHarness::failureName(task), "none");
    const QByteArray target = t.backend.lastRequest("api/watch/recordings")->target;
    const QByteArray query = target.mid(target.indexOf('?') + 1);
    ASSERT_TRUE(query.startsWith("before=")) << target.toStdString();
    // Takes the raw value after before=, before any decoding, so the check sees how the client
    // wrote it on the wire.
    const QByteArray value = query.mid(int(qstrlen("before=")));
    // A bare plus would decode as a space and a bare ampersand would start another parameter, so
    // both must arrive escaped.
    EXPECT_FALSE(value.contains('+') || value.contains('&')) << target.toStdString();
    // Decoding the value gives the cursor back exactly, so the plus, slash and equals sign
    // survive.
    EXPECT_EQ(QUrl::fromPercentEncoding(value), cursor);
}

TEST(APIWatchRequests, ARedirectToAnotherHostFailsAndThatHostHearsNothing)
{
    APIClientHarness t;
    t.startSignedIn();
    // A second loopback server stands for another host and has a valid page ready, so any request
    // it received would show that a redirect was followed.
    LoopbackServer elsewhere;
    elsewhere.respond("GET", "/v1/api/watch/recordings", ScriptedResponse::json(200, AppBackendRoutes::watchPage({})));
    t.backend.answer("GET", "api/watch/recordings", {AppBackendRoutes::redirect(302, elsewhere.url("/v1/api/watch/recordings"))});
    t.backend.answer("GET", "api/watch/recordings/*", {AppBackendRoutes::redirect(302, elsewhere.url("/v1/api/watch/recordings"))});

    const auto list = t.finish<WatchRecordingPage>([](APIClient& client) { return client.recordings(std::nullopt); });
    // The 302 itself becomes the failure, with the code "error".
    EXPECT_EQ(APIClientHarness::failure<APIError>(list), APIError::http(302, "error"))
        << APIClientHarness::failureName(list).toStdString();
    const auto read =
        t.finish<std::optional<RecordingCalendarMatch>>([](APIClient& client) { return client.calendarMatch(kRecording); });
    EXPECT_EQ(APIClientHarness::failure<APIError>(read), APIError::http(302, "error"))
        << APIClientHarness::failureName(read).toStdString();
    // Spins the event loop for 100 ms on a condition that never holds, giving a late request time
    // to reach the other server.
    t.h.spinUntil([] { return false; }, 100);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(APIWatchRequests, ARedirectIsNotFollowedEvenWithinTheBackend)
{
    APIClientHarness t;
    t.startSignedIn();
    // The redirect points at the same loopback server, so no redirect is followed even to the
    // backend's own host.
    t.backend.answer("GET", "api/watch/recordings", {AppBackendRoutes::redirect(302, t.h.server.url("/v1/api/watch/moved"))});
    t.h.server.respond("GET", "/v1/api/watch/moved", ScriptedResponse::json(200, AppBackendRoutes::watchPage({})));

    const auto task = t.finish<WatchRecordingPage>([](APIClient& client) { return client.recordings(std::nullopt); });
    EXPECT_EQ(APIClientHarness::failure<APIError>(task), APIError::http(302, "error"))
        << APIClientHarness::failureName(task).toStdString();
    // The moved path must stay untouched.
    EXPECT_TRUE(t.h.server.requests("/v1/api/watch/moved").isEmpty());
    EXPECT_TRUE(t.diagnostics.isEmpty());
}

TEST(APIWatchRequests, OnlyAHyphenatedUUIDIsAcceptedAndItGoesIntoThePathAsGiven)
{
    struct Case {
        QString id;
        // Whether the id must pass APIClient::isRecordingID and lead to requests.
        bool accepted;
    };
    // Accepted: the id in lower or upper case. Rejected: 35 or 37 characters, braces around 34
    // characters, the hyphen at index 8 replaced, a non-hex g, 32 hex digits with the hyphens
    // moved to the end, a relative path and an empty string.
    const QList<Case> cases = {
        {kRecording, true},
        {kRecording.toUpper(), true},
        {kRecording.left(35), false},
        {kRecording + "0", false},
        {QStringLiteral("{") + kRecording.left(34) + QStringLiteral("}"), false},
        {QString(kRecording).replace(8, 1, "0"), false},
        {QString(kRecording).replace(0, 1, "g"), false},
        {QString(kRecording).remove('-') + QStringLiteral("----"), false},
        {QStringLiteral("../../../api/voice/en/00000000000000"), false},
        {QString(), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.id.toStdString());
        // The static check and the two calls below must agree case by case.
        EXPECT_EQ(APIClient::isRecordingID(row.id), row.accepted);
        APIClientHarness t;
        t.startSignedIn();
        const auto read =
            t.finish<std::optional<RecordingCalendarMatch>>([id = row.id](APIClient& client) { return client.calendarMatch(id); });
        const auto store = t.finish<std::optional<RecordingCalendarMatch>>([id = row.id](APIClient& client) {
            return client.saveCalendarMatch(id, RecordingCalendarMatch::fromJson(AppBackendRoutes::calendarMatch()));
        });
        if (row.accepted) {
            EXPECT_EQ(APIClientHarness::failureName(read), "none");
            EXPECT_EQ(APIClientHarness::failureName(store), "none");
            // An accepted id goes into the path unchanged, so the upper-case id gives an
            // upper-case path.
            const QString path = QStringLiteral("api/watch/recordings/") + row.id + QStringLiteral("/calendar-match");
            const auto sent = t.backend.requests(path);
            // The read is a GET and the save a POST on the same calendar-match path, in call
            // order.
            ASSERT_EQ(sent.size(), 2);
            EXPECT_EQ(sent[0].method, "GET");
            EXPECT_EQ(sent[1].method, "POST");
        } else {
            // A rejected id fails as GoogleCalendarError::invalidResponse before any token fetch,
            // not as std::invalid_argument like the voice kinds.
            EXPECT_EQ(APIClientHarness::failure<GoogleCalendarError>(read), GoogleCalendarError::invalidResponse());
            EXPECT_EQ(APIClientHarness::failure<GoogleCalendarError>(store), GoogleCalendarError::invalidResponse());
            EXPECT_TRUE(t.h.server.requests().isEmpty()) << "not even a token fetch";
        }
    }
}

TEST(APIWatchRequests, AMissingOrNullMatchReadsAsNone)
{
    // A missing calendar_match member and an explicit null both read as no match, not as a
    // failure.
    const QList<QPair<const char*, QJsonObject>> cases = {
        {"an empty object", QJsonObject{}},
        {"a null match", QJsonObject{{"calendar_match", QJsonValue::Null}}},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        APIClientHarness t;
        t.startSignedIn();
        t.backend.answer("GET", "api/watch/recordings/*", {ScriptedResponse::json(200, reply)});
        const auto task = t.finish<std::optional<RecordingCalendarMatch>>(
            [](APIClient& client) { return client.calendarMatch(kRecording); });
        ASSERT_EQ(APIClientHarness::failureName(task), "none");
        EXPECT_FALSE(task.finishedValue().has_value());
    }
}

TEST(APIWatchRequests, AMatchThatDoesNotReadFailsTheReply)
{
    APIClientHarness t;
    t.startSignedIn();
    // Starts from a valid match and removes only events, so that one member makes it unreadable;
    // the reply then fails with DecodingError instead of reading as no match.
    QJsonObject broken = AppBackendRoutes::calendarMatch();
    broken.remove("events");
    t.backend.answer("GET", "api/watch/recordings/*", {ScriptedResponse::json(200, QJsonObject{{"calendar_match", broken}})});
    const auto task =
        t.finish<std::optional<RecordingCalendarMatch>>([](APIClient& client) { return client.calendarMatch(kRecording); });
    EXPECT_TRUE(APIClientHarness::failure<DecodingError>(task)) << APIClientHarness::failureName(task).toStdString();
}

TEST(APIWatchRequests, StoringSendsTheMatchUnderItsKeyAndReturnsTheStoredMatch)
{
    // Covers a match without interval_source and one with it set to recording.
    for (const std::optional<QString>& intervalSource : {std::optional<QString>(), std::optional<QString>("recording")}) {
        SCOPED_TRACE(intervalSource.value_or("none").toStdString());
        APIClientHarness t;
        t.startSignedIn();
        const RecordingCalendarMatch match = RecordingCalendarMatch::fromJson(AppBackendRoutes::calendarMatch(intervalSource));
        const auto task = t.finish<std::optional<RecordingCalendarMatch>>(
            [match](APIClient& client) { return client.saveCalendarMatch(kRecording, match); });
        ASSERT_EQ(APIClientHarness::failureName(task), "none");
        // The value returned must equal the match passed in.
        EXPECT_EQ(task.finishedValue(), match);

        const QJsonObject body = t.backend.lastRequest("api/watch/recordings/" + kRecording + "/calendar-match")->json().object();
        // The match is wrapped as the single member calendar_match.
        EXPECT_EQ(body.keys(), QStringList{"calendar_match"});
        EXPECT_EQ(body.value("calendar_match").toObject(), AppBackendRoutes::calendarMatch(intervalSource));
        // interval_source is written only when it is set, never as null.
        EXPECT_EQ(body.value("calendar_match").toObject().contains("interval_source"), intervalSource.has_value());
    }
}

TEST(APIWatchRequests, AMatchThatCannotBeWrittenIsNotSent)
{
    APIClientHarness t;
    t.startSignedIn();
    RecordingCalendarMatch match = RecordingCalendarMatch::fromJson(AppBackendRoutes::calendarMatch());
    // JSON has no NaN, so encoding the match fails with RecordCodingError before a request is
    // made, and the backend sees nothing.
    match.events[0].overlapSeconds = std::numeric_limits<double>::quiet_NaN();
    const auto task = t.finish<std::optional<RecordingCalendarMatch>>(
        [match](APIClient& client) { return client.saveCalendarMatch(kRecording, match); });
    EXPECT_TRUE(APIClientHarness::failure<RecordCodingError>(task)) << APIClientHarness::failureName(task).toStdString();
    EXPECT_TRUE(t.backend.allRequests().isEmpty());
}

} // namespace
