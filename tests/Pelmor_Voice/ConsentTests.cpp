// Consent: applying the backend's consent object, the consent check and the acceptance,
// against the loopback backend.
#include "AuthServiceHarness.h"

#include "Pelmor_Voice/AuthTransport.h"
#include "Platform/NetworkError.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The check is a GET and the acceptance a POST on the consent path. The token path answers the
// refresh made when a stored session starts.
const QString kTokenPath = QStringLiteral("/v1/api/auth/token");
const QString kConsentPath = QStringLiteral("/v1/api/consent");

// A snapshot of the service's consent state plus the stored record. The defaulted equality lets
// `EXPECT_EQ` compare all four fields at once.
struct ConsentState {
    bool required;
    bool checked;
    std::optional<QString> version;
    std::optional<QString> record; // "acceptedConsent"

    bool operator==(const ConsentState&) const = default;
};

// googletest calls this to print a state when a comparison fails. An absent version or record
// prints as "none".
void PrintTo(const ConsentState& state, std::ostream* out)
{
    *out << "{required=" << state.required << " checked=" << state.checked
         << " version=" << (state.version ? state.version->toStdString() : "none")
         << " record=" << (state.record ? state.record->toStdString() : "none") << "}";
}

class ConsentTest : public ::testing::Test {
protected:
    // "u1" restored with the record "u1|OLD"; the refresh brings a token and the same consent.
    AuthService& startAccepted()
    {
        // The stored record takes the form "user|version". The token reply brings back "OLD" as
        // accepted, so the service starts authorized with the record unchanged.
        h.storeSession("u1", "r1", QStringLiteral("u1|OLD"));
        h.server.respond("POST", kTokenPath,
                         ScriptedResponse::json(200, AuthServiceHarness::tokenReply(
                                                         "a1", "r2", AuthServiceHarness::userJson("u1"),
                                                         QJsonObject{{"version", "OLD"}, {"required", false}})));
        return h.start();
    }

    // The record is read straight from the stored defaults, so absent and empty stay distinct.
    ConsentState state() const
    {
        const AuthService& service = const_cast<AuthServiceHarness&>(h).service();
        std::optional<QString> record;
        if (h.defaults->contains("acceptedConsent"))
            record = h.defaults->stringValue("acceptedConsent");
        return {service.consentRequired(), service.consentChecked(), service.consentVersion(), record};
    }

    // This runs `refreshConsent` as a harness task and expects it to finish. The handle is
    // returned so the caller can read the error or the value.
    TaskHandle<void> check()
    {
        auto task = h.run<void>([this](CancellationToken) { return h.service().refreshConsent(); });
        EXPECT_TRUE(h.finishes(task));
        return task;
    }

    TaskHandle<void> accept()
    {
        auto task = h.run<void>([this](CancellationToken) { return h.service().acceptConsent(); });
        EXPECT_TRUE(h.finishes(task));
        return task;
    }

    AuthServiceHarness h;
};

// Each row uses a fresh harness. The rows show the rules: after apply, checked is always true.
// Only `false` or 0 clears "required"; any other number, text, a missing key or no object at all
// leaves it required. A version is kept only when it is text. A record is written only when signed
// in, not required and the version is non-empty.
TEST_F(ConsentTest, AConsentObjectSetsTheStateAndTheRecord)
{
    struct Case {
        const char* name;
        std::optional<QJsonObject> consent;
        bool signedIn;
        ConsentState expected;
    };
    const QList<Case> cases = {
        {"accepted", QJsonObject{{"version", "V"}, {"required", false}}, true, {false, true, "V", "u1|V"}},
        {"accepted, numbers as Booleans", QJsonObject{{"version", "V"}, {"required", 0}}, true, {false, true, "V", "u1|V"}},
        {"required as 1", QJsonObject{{"version", "V"}, {"required", 1}}, true, {true, true, "V", std::nullopt}},
        {"required as another number", QJsonObject{{"version", "V"}, {"required", 2}}, true,
         {true, true, "V", std::nullopt}},
        {"required as text", QJsonObject{{"version", "V"}, {"required", "false"}}, true, {true, true, "V", std::nullopt}},
        {"accepted with an empty version", QJsonObject{{"version", ""}, {"required", false}}, true,
         {false, true, "", std::nullopt}},
        {"accepted without version", QJsonObject{{"required", false}}, true, {false, true, std::nullopt, std::nullopt}},
        {"a version that is not text", QJsonObject{{"version", 3}, {"required", false}}, true,
         {false, true, std::nullopt, std::nullopt}},
        {"empty", QJsonObject{}, true, {true, true, std::nullopt, std::nullopt}},
        {"none", std::nullopt, true, {true, true, std::nullopt, std::nullopt}},
        {"accepted while signed out", QJsonObject{{"version", "V"}, {"required", false}}, false,
         {false, true, "V", std::nullopt}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        AuthServiceHarness harness;
        if (row.signedIn)
            harness.storeSession("u1", "r1", QStringLiteral("u1|OLD"));
        AuthService& service = harness.start();
        service.applyConsent(row.consent);
        std::optional<QString> record;
        if (harness.defaults->contains("acceptedConsent"))
            record = harness.defaults->stringValue("acceptedConsent");
        EXPECT_EQ((ConsentState{service.consentRequired(), service.consentChecked(), service.consentVersion(), record}),
                  row.expected);
    }
}

// The rows share one harness. Any 200 JSON reply is applied like a consent object, arrays
// included, and raises no error. Any other status fails with "consent_unavailable" and marks
// consent required and checked. The version "OLD" is kept, and the record is gone.
TEST_F(ConsentTest, TheCheckAppliesA200AndTurnsEveryOtherAnswerIntoConsentRequired)
{
    struct Case {
        const char* name;
        ScriptedResponse response;
        bool fails;
        ConsentState expected;
    };
    const QList<Case> cases = {
        {"accepted", ScriptedResponse::json(200, QJsonObject{{"version", "V2"}, {"required", false}}), false,
         {false, true, "V2", "u1|V2"}},
        {"required", ScriptedResponse::json(200, QJsonObject{{"version", "V2"}, {"required", true}}), false,
         {true, true, "V2", std::nullopt}},
        {"an empty version", ScriptedResponse::json(200, QJsonObject{{"version", ""}, {"required", false}}), false,
         {false, true, "", std::nullopt}},
        {"no version", ScriptedResponse::json(200, QJsonObject{{"required", false}}), false,
         {false, true, std::nullopt, std::nullopt}},
        {"an empty object", ScriptedResponse::json(200, QJsonObject{}), false, {true, true, std::nullopt, std::nullopt}},
        {"an array", ScriptedResponse::json(200, QJsonArray{QJsonObject{{"required", false}}}), false,
         {true, true, std::nullopt, std::nullopt}},
        {"required as text", ScriptedResponse::json(200, QJsonObject{{"version", "V2"}, {"required", "false"}}), false,
         {true, true, "V2", std::nullopt}},
        // Any other answer: required and checked, the version kept for the consent screen.
        {"204", ScriptedResponse::text(204, ""), true, {true, true, "OLD", std::nullopt}},
        {"401", ScriptedResponse::json(401, QJsonObject{{"error", QJsonObject{{"code", "unauthorized"}}}}), true,
         {true, true, "OLD", std::nullopt}},
        {"428", ScriptedResponse::json(428, QJsonObject{{"error", QJsonObject{{"code", "consent_required"}}}}), true,
         {true, true, "OLD", std::nullopt}},
        {"500", ScriptedResponse::text(500, "oops"), true, {true, true, "OLD", std::nullopt}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        h.server.respond("GET", kConsentPath, row.response);
        // Only the first row starts the service, since "profile" is absent before the first start.
        // Later rows reset the consent to "OLD" accepted, which also writes the record back, so
        // every row starts from the same state.
        if (!h.defaults->contains("profile"))
            startAccepted();
        else
            h.service().applyConsent(QJsonObject{{"version", "OLD"}, {"required", false}});

        auto task = check();
        if (row.fails)
            EXPECT_EQ(AuthServiceHarness::authError(task), AuthError::server("consent_unavailable"));
        else
            EXPECT_NO_THROW(task.finishedValue());
        EXPECT_EQ(state(), row.expected);
        // There is still one token request, so even a 401 to the check triggers no refresh.
        EXPECT_EQ(h.server.requests(kTokenPath).size(), 1) << "one refresh for the first check, none after a 401";

        const RecordedRequest request = *h.server.lastRequest(kConsentPath);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("authorization"), "Bearer a1");
        // The GET carries neither the version header nor a content type. The POST in the
        // acceptance test carries both.
        EXPECT_FALSE(request.hasHeader("x-pelmor-roduv-version"));
        EXPECT_FALSE(request.hasHeader("content-type"));
    }
}

TEST_F(ConsentTest, ACheckAnsweredWithSomethingThatIsNotJsonChangesNothing)
{
    startAccepted();
    h.server.respond("GET", kConsentPath, ScriptedResponse::text(200, "<html>maintenance</html>", "text/html"));
    // The token is fetched before the snapshot, so the consent object from the refresh is already
    // applied and cannot make the state differ afterwards.
    auto token = h.run<QString>([this](CancellationToken) { return h.service().validAccessToken(); });
    ASSERT_TRUE(h.finishes(token));
    const ConsentState before = state();

    auto task = check();
    // A 200 that is not JSON fails with a reply error and, unlike a non-200 status, leaves the
    // consent state as it was.
    EXPECT_THROW(task.finishedValue(), JsonReplyError);
    EXPECT_EQ(state(), before);
}

TEST_F(ConsentTest, TheCheckFailsWithoutChangesWhenNoTokenOrNoAnswerCanBeHad)
{
    // Signed out: the token's error, nothing sent.
    AuthService& service = h.start();
    // Signed out, the check fails at the token, stays unchecked and sends nothing.
    auto signedOut = check();
    EXPECT_EQ(AuthServiceHarness::authError(signedOut), AuthError::signedOut());
    EXPECT_FALSE(service.consentChecked());
    EXPECT_TRUE(h.server.requests(kConsentPath).isEmpty());

    // A dropped connection: the transport's error, nothing changes.
    h.signInWith(AuthServiceHarness::tokenReply("a1", "r1", AuthServiceHarness::userJson("u1"),
                                               QJsonObject{{"version", "V"}, {"required", false}}));
    // A dropped connection surfaces as the transport's error and changes no state.
    h.server.respond("GET", kConsentPath, ScriptedResponse::dropConnection());
    const ConsentState before = state();
    auto dropped = check();
    EXPECT_THROW(dropped.finishedValue(), NetworkError);
    EXPECT_EQ(state(), before);
}

TEST_F(ConsentTest, SigningOutDuringTheCheckDropsItsAnswer)
{
    startAccepted();
    auto hold = std::make_shared<ResponseHold>();
    h.server.respond("GET", kConsentPath,
                     ScriptedResponse::json(200, QJsonObject{{"version", "V2"}, {"required", false}}).heldBy(hold));
    auto task = h.run<void>([this](CancellationToken) { return h.service().refreshConsent(); });
    ASSERT_TRUE(h.waitForRequests(kConsentPath, 1));
    // The session is cleared while the answer is held. The answer is then dropped, the task fails
    // as signed out and the state goes back to its empty form.
    h.service().clearSession();
    hold->release();
    ASSERT_TRUE(h.finishes(task));
    EXPECT_EQ(AuthServiceHarness::authError(task), AuthError::signedOut());
    EXPECT_EQ(state(), (ConsentState{true, false, std::nullopt, std::nullopt}));
}

TEST_F(ConsentTest, AcceptingWithoutAKnownVersionOnlyChecks)
{
    // The token reply has no consent object, so after start the version is unknown.
    h.storeSession("u1", "r1");
    h.server.respond("POST", kTokenPath,
                     ScriptedResponse::json(200, AuthServiceHarness::tokenReply("a1", "r2", AuthServiceHarness::userJson("u1"))));
    h.server.respond("GET", kConsentPath, ScriptedResponse::json(200, QJsonObject{{"version", "V3"}, {"required", true}}));
    h.start();
    ASSERT_EQ(h.service().consentVersion(), std::nullopt);

    // With no version known, accept only checks. It fails with "review_terms" after taking "V3"
    // from the GET, and nothing is posted.
    auto task = accept();
    EXPECT_EQ(AuthServiceHarness::authError(task), AuthError::server("review_terms"));
    EXPECT_EQ(h.server.requests(kConsentPath).size(), 1);
    EXPECT_EQ(h.server.lastRequest(kConsentPath)->method, "GET") << "nothing is posted";
    EXPECT_EQ(state(), (ConsentState{true, true, "V3", std::nullopt}));

    // The version the check brought in can be accepted by the next call.
    h.server.respond("POST", kConsentPath, ScriptedResponse::json(200, QJsonObject{{"version", "V3"}, {"required", false}}));
    auto second = accept();
    EXPECT_NO_THROW(second.finishedValue());
    EXPECT_EQ(state(), (ConsentState{false, true, "V3", "u1|V3"}));
    EXPECT_TRUE(h.service().isAuthorized());
}

// Each row starts with "V4" required and posts exactly that version. A 200 reply is applied like a
// consent object, so an empty one leaves consent required with no version. A refusal keeps "V4"
// and takes the error code from the body, or "http" when the body has none.
TEST_F(ConsentTest, AcceptingPostsTheVersionAndAppliesTheReply)
{
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::optional<AuthError> error;
        ConsentState expected;
    };
    const QList<Case> cases = {
        {"accepted", ScriptedResponse::json(200, QJsonObject{{"version", "V4"}, {"required", false}}), std::nullopt,
         {false, true, "V4", "u1|V4"}},
        {"an empty reply", ScriptedResponse::json(200, QJsonObject{}), std::nullopt,
         {true, true, std::nullopt, std::nullopt}},
        {"refused", ScriptedResponse::json(409, QJsonObject{{"error", QJsonObject{{"code", "stale_version"}}}}),
         AuthError::server("stale_version"), {true, true, "V4", std::nullopt}},
        {"refused without code", ScriptedResponse::text(500, "oops"), AuthError::server("http"),
         {true, true, "V4", std::nullopt}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        AuthServiceHarness harness;
        harness.storeSession("u1", "r1");
        harness.server.respond("POST", kTokenPath,
                               ScriptedResponse::json(200, AuthServiceHarness::tokenReply(
                                                               "a1", "r2", AuthServiceHarness::userJson("u1"),
                                                               QJsonObject{{"version", "V4"}, {"required", true}})));
        harness.server.respond("POST", kConsentPath, row.response);
        AuthService& service = harness.start();
        service.applyConsent(QJsonObject{{"version", "V4"}, {"required", true}});

        auto task = harness.run<void>([&](CancellationToken) { return service.acceptConsent(); });
        ASSERT_TRUE(harness.finishes(task));
        EXPECT_EQ(AuthServiceHarness::authError(task), row.error);
        std::optional<QString> record;
        if (harness.defaults->contains("acceptedConsent"))
            record = harness.defaults->stringValue("acceptedConsent");
        EXPECT_EQ((ConsentState{service.consentRequired(), service.consentChecked(), service.consentVersion(), record}),
                  row.expected);

        const RecordedRequest request = *harness.server.lastRequest(kConsentPath);
        EXPECT_EQ(request.json().object(), (QJsonObject{{"version", "V4"}}));
        EXPECT_EQ(request.header("authorization"), "Bearer a1");
        EXPECT_EQ(request.header("content-type"), "application/json");
        // Unlike the check's GET, the acceptance POST carries the version header.
        EXPECT_FALSE(request.header("x-pelmor-roduv-version").isEmpty());
    }
}

TEST_F(ConsentTest, SigningOutDuringTheAcceptanceDropsTheReply)
{
    AuthService& service = startAccepted();
    service.applyConsent(QJsonObject{{"version", "V5"}, {"required", true}});
    auto hold = std::make_shared<ResponseHold>();
    h.server.respond("POST", kConsentPath,
                     ScriptedResponse::json(200, QJsonObject{{"version", "V5"}, {"required", false}}).heldBy(hold));
    h.server.respond("POST", "/v1/api/auth/logout", ScriptedResponse::json(200, QJsonObject{}));

    auto task = h.run<void>([&](CancellationToken) { return service.acceptConsent(); });
    ASSERT_TRUE(h.waitForRequests(kConsentPath, 1));
    // The sign-out starts while the POST is held. Its reply is dropped, the task fails as signed
    // out and the state is cleared along with the session.
    auto signOut = h.run<void>([&](CancellationToken) { return service.signOut(); });
    hold->release();
    ASSERT_TRUE(h.spinUntil([&] { return task.isFinished() && signOut.isFinished(); }));
    EXPECT_EQ(AuthServiceHarness::authError(task), AuthError::signedOut());
    EXPECT_EQ(state(), (ConsentState{true, false, std::nullopt, std::nullopt}));
    EXPECT_FALSE(service.isSignedIn());
}

// `consentChanged` fires only when the state actually changes. `authorizationChanged` fires only
// when consent moves from accepted to required and the service stops being authorized.
TEST_F(ConsentTest, ConsentChangesAreAnnounced)
{
    AuthService& service = startAccepted();
    QSignalSpy consent(&service, &AuthService::consentChanged);
    QSignalSpy authorization(&service, &AuthService::authorizationChanged);
    ASSERT_TRUE(service.isAuthorized());

    service.applyConsent(QJsonObject{{"version", "OLD"}, {"required", false}});
    // The restored session starts unchecked, so this apply changes only the checked flag.
    EXPECT_EQ(consent.count(), 1) << "checked became true";
    EXPECT_EQ(authorization.count(), 0);
    service.applyConsent(QJsonObject{{"version", "OLD"}, {"required", false}});
    EXPECT_EQ(consent.count(), 1) << "nothing changed";
    // No object means required, so both consent and authorization change.
    service.applyConsent(std::nullopt);
    EXPECT_EQ(consent.count(), 2);
    EXPECT_EQ(authorization.count(), 1);
}

} // namespace
