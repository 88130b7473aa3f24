// The backend client's values: version header, URL rules, request context, rewrite
// progress, the session grant's JSON form and the answer check.
#include "DictationEngine/AppVersion.h"
#include "DictationEngine/BackendURL.h"
#include "DictationEngine/DecodingError.h"
#include "DictationEngine/RequestContext.h"
#include "DictationEngine/RewriteProgress.h"
#include "DictationEngine/STTSessionGrant.h"
#include "DictationEngine/ServerClient.h"
#include "DictationEngine/Support/FailureCode.h"
#include "Platform/BuildSettings.h"
#include "Platform/fake/FakeScheduler.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Runs work and returns the failure code of any exception it throws, or "ok" when it returns
// normally.
QString failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        return failureCode(std::current_exception());
    }
    return QStringLiteral("ok");
}

} // namespace

TEST(AppVersion, HeaderValueFromBuildSettings)
{
    struct Case {
        QString shortVersion, build, expected;
    };
    // An empty short version or build becomes "0" in the "short (build)" header value.
    for (const Case& c : {Case{"1.4.2", "318", "1.4.2 (318)"}, Case{"1.4.2", "", "1.4.2 (0)"},
                          Case{"", "7", "0 (7)"}, Case{"", "", "0 (0)"}}) {
        BuildSettings settings;
        settings.shortVersion = c.shortVersion;
        settings.build = c.build;
        EXPECT_EQ(AppVersion::headerValue(settings), c.expected) << c.shortVersion.toStdString();
    }
    EXPECT_EQ(AppVersion::headerName(), "X-Pelmor-Roduv-Version");
    const BuildSettings& current = BuildSettings::current();
    // Without arguments, the value comes from the current build settings.
    EXPECT_EQ(AppVersion::headerValue(), current.shortVersion + " (" + current.build + ")");
}

TEST(BackendURL, PathIsAppendedToTheBaseURLsOwnPath)
{
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    // The path is joined after the base path with exactly one slash, whether or not the base ends
    // in one. Port, percent-encoding and query are kept, with the query staying after the new
    // path.
    for (const Case& c : {
             Case{"https://h/v1", "api/usage", "https://h/v1/api/usage"},
             Case{"https://h/v1/", "api/usage", "https://h/v1/api/usage"},
             Case{"https://h", "api/stt/session", "https://h/api/stt/session"},
             Case{"https://h/", "api/health", "https://h/api/health"},
             Case{"https://h:8443/a/b", "api/rewrite", "https://h:8443/a/b/api/rewrite"},
             Case{"https://h/v%201", "api/vocab", "https://h/v%201/api/vocab"},
             Case{"http://127.0.0.1:9/v1?region=eu", "api/usage", "http://127.0.0.1:9/v1/api/usage?region=eu"},
         }) {
        EXPECT_EQ(BackendURL::appending(QUrl(QString::fromLatin1(c.base)), QString::fromLatin1(c.path)).toString(QUrl::FullyEncoded),
                  QString::fromLatin1(c.expected))
            << c.base;
    }
}

TEST(BackendURL, CredentialsGoOnlyToSecureOrLoopbackAddresses)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    // https and wss allow any host, while http and ws allow only loopback hosts: any 127.x
    // address, ::1, or localhost in any case. A host that merely starts with localhost, or a
    // private address, is refused, and so is any other scheme, even on loopback.
    for (const Case& c : {
             Case{"https://api.example.com/v1", true},
             Case{"wss://speech.example.com/realtime", true},
             Case{"http://127.0.0.1:8080/v1", true},
             Case{"http://127.8.0.1/v1", true},
             Case{"http://[::1]:8080/v1", true},
             Case{"http://localhost/v1", true},
             Case{"ws://LOCALHOST:9/realtime", true},
             Case{"http://api.example.com/v1", false},
             Case{"ws://speech.example.com/realtime", false},
             Case{"http://10.0.0.1/v1", false},
             Case{"http://localhost.example.com/v1", false},
             Case{"ftp://127.0.0.1/v1", false},
             Case{"file:///tmp/x", false},
         }) {
        EXPECT_EQ(BackendURL::mayCarryCredentials(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
    }
}

TEST(BackendURL, SameOriginComparesSchemeHostAndPort)
{
    // Host case is ignored and https's default port 443 equals an explicit one; path and query
    // never matter.
    EXPECT_TRUE(BackendURL::sameOrigin(QUrl("https://h/v1/a"), QUrl("https://H:443/other")));
    EXPECT_TRUE(BackendURL::sameOrigin(QUrl("http://127.0.0.1:5000/a"), QUrl("http://127.0.0.1:5000/b?x=1")));
    EXPECT_FALSE(BackendURL::sameOrigin(QUrl("http://127.0.0.1:5000/a"), QUrl("http://127.0.0.1:5001/a")));
    EXPECT_FALSE(BackendURL::sameOrigin(QUrl("https://h/a"), QUrl("http://h/a")));
    EXPECT_FALSE(BackendURL::sameOrigin(QUrl("https://h/a"), QUrl("https://evil.example/a")));
}

TEST(RequestContext, InnerScopesWinAndLeaveTheOuterUnchanged)
{
    FakeClock clock;
    // A default context has no turn, rewrite or progress.
    const RequestContext outside;
    EXPECT_FALSE(outside.currentTurn());
    EXPECT_FALSE(outside.currentRewrite());
    EXPECT_FALSE(outside.currentProgress());

    const auto progress = std::make_shared<RewriteProgress>(clock);
    // Each with… call returns a new context layered over the one it is called on.
    const RequestContext turn = outside.withTurn(DiagnosticContext::Turn{"T1", std::nullopt});
    const RequestContext attempt =
        turn.withProgress(progress).withRewrite(DiagnosticContext::Rewrite{"J1:primary", "final"});
    const RequestContext nested = attempt.withTurn(DiagnosticContext::Turn{"T2", QStringLiteral("org.example.Chat")});

    // A child scope sees everything set around it, with the innermost turn.
    EXPECT_EQ(nested.currentTurn()->id, "T2");
    EXPECT_EQ(nested.currentTurn()->app, QStringLiteral("org.example.Chat"));
    EXPECT_EQ(nested.currentRewrite()->id, "J1:primary");
    EXPECT_EQ(nested.currentProgress(), progress) << "the record is shared, not copied";

    // The scopes around it are as they were.
    EXPECT_EQ(attempt.currentTurn()->id, "T1");
    EXPECT_EQ(turn.currentRewrite(), std::nullopt);
    EXPECT_FALSE(outside.currentTurn());
    EXPECT_FALSE(attempt.withTurn(std::nullopt).currentTurn()) << "an inner scope may clear the turn";
}

TEST(RewriteProgress, ExtendsOnlyWhenNeededAndATokenIsRecent)
{
    FakeClock clock;
    clock.setUptime(100.0);

    // Passing false as the second argument starts the record as not needed; markNeeded turns it
    // on.
    RewriteProgress notNeeded(clock, false);
    notNeeded.markToken();
    EXPECT_FALSE(notNeeded.shouldExtend()) << "not needed: never extended, however recent the token";
    notNeeded.markNeeded();
    EXPECT_TRUE(notNeeded.shouldExtend());

    // Default construction starts as needed.
    RewriteProgress fresh(clock);
    EXPECT_TRUE(fresh.isNeeded());
    EXPECT_FALSE(fresh.shouldExtend()) << "no token yet";

    struct Case {
        double age;
        bool extends;
    };
    // A token still counts as recent somewhere between 0.19 s and 0.21 s old; older tokens stop
    // any extension.
    for (const Case& c : {Case{0.0, true}, Case{0.19, true}, Case{0.21, false}, Case{5.0, false}}) {
        // Each record is built at the previous case's uptime, and the clock is reset to 100 s
        // before the token is marked.
        RewriteProgress progress(clock);
        clock.setUptime(100.0);
        progress.markToken();
        clock.setUptime(100.0 + c.age);
        EXPECT_EQ(progress.shouldExtend(), c.extends) << c.age;
    }
}

TEST(RewriteProgress, LastTokenOnlyMovesForward)
{
    FakeClock clock;
    RewriteProgress progress(clock);
    clock.setUptime(50.0);
    progress.markToken();
    // A token marked at an earlier uptime does not move lastToken back.
    clock.setUptime(40.0);
    progress.markToken();
    EXPECT_EQ(progress.lastToken(), 50.0);
}

namespace {
QJsonObject fullGrant()
{
    // Sets every member the decoder reads, plus one it must ignore for the decode to succeed.
    return QJsonObject{
        {"client_secret", "secret"},
        {"expires_at", 1767225600.5},
        {"url", "wss://speech.example.com/v1/realtime?model=m"},
        {"model", "m"},
        {"session", QJsonObject{{"delay", "low"}, {"prompt", "p"}, {"keywords", QJsonArray{"a", "b"}},
                                {"languages", QJsonArray{"ko", "en"}}}},
        {"replacements", QJsonArray{QJsonObject{{"from", "x"}, {"to", "y"}}}},
        {"transport", "relay-v1"},
        {"unknown_member", 42},
    };
}

// `edit` applied to the "session" member.
QJsonObject withSession(const std::function<void(QJsonObject&)>& edit)
{
    // Each helper edits a fresh copy of the full grant, so cases do not affect one another.
    QJsonObject grant = fullGrant();
    QJsonObject session = grant["session"].toObject();
    edit(session);
    grant["session"] = session;
    return grant;
}

QJsonObject without(const char* key)
{
    QJsonObject grant = fullGrant();
    grant.remove(QLatin1String(key));
    return grant;
}

QJsonObject with(const char* key, const QJsonValue& value)
{
    QJsonObject grant = fullGrant();
    grant[QLatin1String(key)] = value;
    return grant;
}
} // namespace

TEST(STTSessionGrant, DecodesEveryMember)
{
    const STTSessionGrant grant = STTSessionGrant::fromJson(fullGrant());
    EXPECT_EQ(grant.clientSecret, "secret");
    EXPECT_EQ(grant.expiresAt, 1767225600.5);
    EXPECT_EQ(grant.url, QUrl("wss://speech.example.com/v1/realtime?model=m"));
    EXPECT_EQ(grant.model, "m");
    // Session fields compare in the order delay, prompt, keywords, languages.
    EXPECT_EQ(grant.session, (STTSessionGrant::Session{QStringLiteral("low"), "p", {"a", "b"}, {"ko", "en"}}));
    ASSERT_TRUE(grant.replacements);
    EXPECT_EQ(*grant.replacements, (QList<STTSessionGrant::Replacement>{{"x", "y"}}));
    EXPECT_EQ(grant.transport, QStringLiteral("relay-v1"));
}

TEST(STTSessionGrant, OptionalMembersMayBeMissingRequiredOnesMayNot)
{
    struct Case {
        const char* name;
        QJsonObject json;
        bool decodes;
    };
    // Missing or null optional members decode. Missing or mistyped required members throw
    // DecodingError, and so does a url that does not parse. An unknown transport name still
    // decodes, because only transportKind refuses it.
    const QList<Case> cases{
        {"no replacements", without("replacements"), true},
        {"no transport", without("transport"), true},
        {"null transport", with("transport", QJsonValue::Null), true},
        {"empty replacements", with("replacements", QJsonArray{}), true},
        {"no session delay", withSession([](QJsonObject& s) { s.remove("delay"); }), true},
        {"integral expiry", with("expires_at", 1767225600), true},
        {"unknown transport still decodes", with("transport", "carrier-pigeon-v2"), true},
        {"no client_secret", without("client_secret"), false},
        {"no expires_at", without("expires_at"), false},
        {"expires_at as text", with("expires_at", "soon"), false},
        {"no url", without("url"), false},
        {"url that is no URL", with("url", "http://[::1"), false},
        {"no model", without("model"), false},
        {"no session", without("session"), false},
        {"session lacks keywords", withSession([](QJsonObject& s) { s.remove("keywords"); }), false},
        {"session lacks prompt", withSession([](QJsonObject& s) { s.remove("prompt"); }), false},
        {"session lacks languages", withSession([](QJsonObject& s) { s.remove("languages"); }), false},
        {"keyword that is not text", withSession([](QJsonObject& s) { s["keywords"] = QJsonArray{"a", 1}; }), false},
        {"delay of another type", withSession([](QJsonObject& s) { s["delay"] = 3; }), false},
        {"transport of another type", with("transport", 1), false},
        {"replacement without to", with("replacements", QJsonArray{QJsonObject{{"from", "x"}}}), false},
        {"replacements not a list", with("replacements", "x"), false},
    };
    for (const Case& c : cases) {
        const QString outcome = failureOf([&] { STTSessionGrant::fromJson(c.json); });
        EXPECT_EQ(outcome, c.decodes ? "ok" : "DecodingError") << c.name;
    }

    const STTSessionGrant minimal = STTSessionGrant::fromJson(without("replacements"));
    EXPECT_FALSE(minimal.replacements);
    EXPECT_EQ(STTSessionGrant::fromJson(withSession([](QJsonObject& s) { s.remove("delay"); })).session.delay,
              std::nullopt);
    // The byte overload rejects text that is not JSON and JSON that is not an object.
    EXPECT_EQ(failureOf([] { STTSessionGrant::fromJson(QByteArray("<html>")); }), "DecodingError");
    EXPECT_EQ(failureOf([] { STTSessionGrant::fromJson(QByteArray("[1,2]")); }), "DecodingError");
}

TEST(STTSessionGrant, TransportSelectsTheConnectionAndAnUnknownOneIsRefused)
{
    struct Case {
        QJsonObject json;
        QString outcome;
        std::optional<STTSessionGrant::Transport> transport;
    };
    // Only exact lower-case names are recognised. A missing transport means Direct, while an empty
    // string is refused.
    for (const Case& c : {
             Case{without("transport"), "ok", STTSessionGrant::Transport::Direct},
             Case{with("transport", "relay-v1"), "ok", STTSessionGrant::Transport::Relay},
             Case{with("transport", "bounded-pcm-v1"), "ok", STTSessionGrant::Transport::BoundedPCM},
             Case{with("transport", "Relay-V1"), "unsupported_transport", std::nullopt},
             Case{with("transport", ""), "unsupported_transport", std::nullopt},
             Case{with("transport", "bounded-pcm-v2"), "unsupported_transport", std::nullopt},
         }) {
        const STTSessionGrant grant = STTSessionGrant::fromJson(c.json);
        std::optional<STTSessionGrant::Transport> kind;
        // The refusal is thrown by transportKind, not by fromJson, so kind stays nullopt.
        EXPECT_EQ(failureOf([&] { kind = grant.transportKind(); }), c.outcome);
        EXPECT_EQ(kind, c.transport);
    }
}

TEST(ServerClientValidate, StatusTableMapsToFailureCodes)
{
    const QByteArray quota = R"({"error":{"code":"quota_exceeded"}})";
    const QByteArray busy = R"({"error":{"code":"backend_busy"}})";
    struct Case {
        std::optional<int> status;
        std::optional<QByteArray> body;
        const char* outcome;
    };
    // No status means no valid reply, and any 2xx is ok whatever the body. 401 is always
    // not_signed_in, and 429 keeps quota_exceeded but otherwise becomes rate_limited. Other
    // statuses use a non-empty string error.code from a JSON object body and fall back to http_
    // plus the status.
    for (const Case& c : {
             Case{std::nullopt, std::nullopt, "network_invalid_response"},
             Case{200, std::nullopt, "ok"},
             Case{204, QByteArray(), "ok"},
             Case{299, busy, "ok"},
             Case{401, std::nullopt, "not_signed_in"},
             Case{401, quota, "not_signed_in"},
             Case{429, quota, "quota_exceeded"},
             Case{429, busy, "rate_limited"},
             Case{429, std::nullopt, "rate_limited"},
             Case{429, QByteArray("{}"), "rate_limited"},
             Case{503, busy, "backend_busy"},
             Case{503, QByteArray("<html>Service Unavailable</html>"), "http_503"},
             Case{503, std::nullopt, "http_503"},
             Case{428, QByteArray(R"({"error":{"code":"consent_required"}})"), "consent_required"},
             Case{428, std::nullopt, "http_428"},
             Case{500, QByteArray(R"({"error":"boom"})"), "http_500"},
             Case{500, QByteArray(R"({"error":{"code":7}})"), "http_500"},
             Case{500, QByteArray(R"({"error":{"code":""}})"), "http_500"},
             Case{302, std::nullopt, "http_302"},
             Case{404, QByteArray(R"(["not","an","object"])"), "http_404"},
         }) {
        EXPECT_EQ(failureOf([&] { ServerClient::validate(c.status, c.body); }), c.outcome)
            << (c.status ? *c.status : -1) << " " << (c.body ? c.body->toStdString() : "(no body)");
    }
}

TEST(ServerClientValidate, ServerCodesLoseControlCharacters)
{
    // Newlines, carriage returns and the bell character are removed, so the text around them is
    // joined.
    const QJsonObject forged{{"error", QJsonObject{{"code", "quota_exceeded\n\rfake_line=1\u0007"}}}};
    EXPECT_EQ(ServerClient::serverErrorCode(forged), QStringLiteral("quota_exceededfake_line=1"));
    const QByteArray body = QJsonDocument(forged).toJson();
    // validate reports the cleaned code.
    EXPECT_EQ(failureOf([&] { ServerClient::validate(500, body); }), "quota_exceededfake_line=1");
    // A code made only of control characters counts as absent.
    EXPECT_EQ(ServerClient::serverErrorCode(QJsonObject{{"error", QJsonObject{{"code", "\n"}}}}), std::nullopt);
}

TEST(ServerClientUsage, AudioSecondsRoundToTheMillisecond)
{
    struct Case {
        double seconds, expected;
    };
    // Halves round away from zero: 0.0625, exact in binary, becomes 0.063, and −0.0625 becomes
    // −0.063; 59.9999 rounds up to 60.0. EXPECT_DOUBLE_EQ tolerates differences in the last few
    // bits.
    for (const Case& c : {Case{1.23456, 1.235}, Case{2.0004, 2.0}, Case{0.0625, 0.063}, Case{0.0, 0.0},
                          Case{59.9999, 60.0}, Case{-0.0625, -0.063}}) {
        EXPECT_DOUBLE_EQ(ServerClient::roundedToMilliseconds(c.seconds), c.expected) << c.seconds;
    }
}
