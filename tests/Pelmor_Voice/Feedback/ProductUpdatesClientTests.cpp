// The subscription client against the loopback backend, and the e-mail rule it shares
// with the feedback client and the product-updates card.
#include "FeedbackTestSupport.h"

#include "Pelmor_Voice/AnonymousStatsSender.h"
#include "Pelmor_Voice/EmailAddress.h"
#include "Pelmor_Voice/ProductUpdatesClient.h"
#include "support/LoopbackServer.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using FeedbackTestSupport::clusters;
using FeedbackTestSupport::outcome;

namespace {

// The rig hands the client a base ending in /v1, so every request the client makes must land on
// this full path for the scripted answers and the recorded requests to match.
const QString subscribePath = QStringLiteral("/v1/api/updates/subscribe");

// The client reads its base address through a lambda on each call, so resetting base after
// construction takes effect on the next subscribe. Every post goes through the counting hook
// before reaching the real sender. Members are declared server, sender, base, transfers, then
// client, so the server exists before base is taken from it and before the client's lambdas can
// run.
struct SubscriptionRig {
    SubscriptionRig()
        : client([this] { return base; },
                 [this](QNetworkRequest request, QByteArray body) {
                     ++transfers;
                     return sender.post(std::move(request), std::move(body));
                 })
    {
        // Default answer for every rig; a test that wants a different one registers it again on
        // the same method and path afterwards.
        server.respond("POST", subscribePath, ScriptedResponse::json(200, QJsonObject{{"ok", true}}));
    }

    // Defaults give a consenting English subscription from the onboarding-done source, so each
    // test passes only the part it varies.
    QString subscribe(const QString& email, bool consent = true, const QString& locale = QStringLiteral("en"),
                      ProductUpdatesClient::Source source = ProductUpdatesClient::Source::onboardingDone)
    {
        // The arguments are copied into the lambda that outcome stores and runs later on the event
        // loop, after this call's parameters would otherwise be gone.
        return outcome([this, email, consent, locale, source] { return client.subscribe(email, consent, source, locale); });
    }
    // Dereferences the last recorded request unchecked, so it may only be called after at least
    // one subscribe has reached the server.
    QJsonObject lastBody() const { return server.lastRequest(subscribePath)->json().object(); }

    LoopbackServer server;
    AnonymousStatsSender sender;
    // Empty optional means the client has no backend address at all, as distinct from an address
    // that merely fails.
    std::optional<QUrl> base = server.url(QStringLiteral("/v1"));
    // Counts calls into the post hook, which lets tests prove a refusal happened before anything
    // was sent.
    int transfers = 0;
    ProductUpdatesClient client;
};

} // namespace

TEST(EmailRule, AcceptsOrdinaryAddressesAndRefusesTheRest)
{
    // The length limit counts user-perceived characters, not UTF-16 units: 242 clusters cycle
    // through 1, 3 and 4 units (80 full cycles give 640, plus 1 and 3 give 644), so the
    // 254-character address is 656 units long yet still valid.
    const QString local254 = clusters(254 - 12); // "@example.com" makes it 254 characters
    const QString local255 = clusters(255 - 12);
    struct Case {
        QString text;
        bool valid;
    };
    // Together these cases fix the rule: surrounding whitespace is trimmed, there is exactly one @
    // with a non-empty local part, the domain has a dot not at either end, its last label has at
    // least two letters, and no inner spaces are allowed.
    const QList<Case> cases{
        {QStringLiteral("ada@example.com"), true},
        {QStringLiteral("  ada@example.com \n"), true},
        {QStringLiteral("Ada.Lovelace+news@Mail.Example.CO"), true},
        {QStringLiteral("a@b.io"), true},
        {local254 + QStringLiteral("@example.com"), true},
        {local255 + QStringLiteral("@example.com"), false},
        {QStringLiteral("ada@@example.com"), false},
        {QStringLiteral("ada@home@example.com"), false},
        {QStringLiteral("@example.com"), false},
        {QStringLiteral("ada@example"), false},
        {QStringLiteral("ada@.example.com"), false},
        {QStringLiteral("ada@example.com."), false},
        {QStringLiteral("ada@example.c"), false},
        {QStringLiteral("ad a@example.com"), false},
        {QStringLiteral("ada@exam ple.com"), false},
        {QStringLiteral("ada.example.com"), false},
        {QStringLiteral("a@b"), false},
        {QString(), false},
        {QStringLiteral("   "), false},
    };
    // Only the first 40 units and the unit count are printed, so the two very long cases do not
    // flood the failure output.
    for (const Case& c : cases)
        EXPECT_EQ(isValidEmail(c.text), c.valid) << c.text.left(40).toStdString() << " (" << c.text.size() << " units)";
}

// Without consent even a malformed address reports consentRequired, so consent is checked before
// the address.
TEST(ProductUpdatesClient, ConsentComesFirstThenTheAddress)
{
    SubscriptionRig rig;
    EXPECT_EQ(rig.subscribe(QStringLiteral("not an address"), false), "consentRequired");
    EXPECT_EQ(rig.subscribe(QStringLiteral("ada@example.com"), false), "consentRequired");
    EXPECT_EQ(rig.subscribe(QStringLiteral("a@b")), "invalidEmail");
    EXPECT_EQ(rig.subscribe(QString()), "invalidEmail");
    EXPECT_EQ(rig.transfers, 0);
    // With no base address the client fails as networkFailed, and transfers stays 0 because it
    // gives up before posting.
    rig.base.reset();
    EXPECT_EQ(rig.subscribe(QStringLiteral("ada@example.com")), "networkFailed");
    EXPECT_EQ(rig.transfers, 0);
}

// The address is trimmed and lower-cased in full, local part included, and the request carries a
// JSON body with no authorization header.
TEST(ProductUpdatesClient, SendsTheAddressLowerCasedWithItsSourceAndLocale)
{
    SubscriptionRig rig;
    EXPECT_EQ(rig.subscribe(QStringLiteral("  Ada.Lovelace@EXAMPLE.com \n"), true, QStringLiteral("en"),
                            ProductUpdatesClient::Source::settingsAccount),
              "ok");
    EXPECT_EQ(rig.lastBody(), (QJsonObject{{"email", "ada.lovelace@example.com"},
                                           {"consent", true},
                                           {"source", "settings_account"},
                                           {"locale", "en"}}));
    const RecordedRequest request = *rig.server.lastRequest(subscribePath);
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_FALSE(request.hasHeader("authorization"));

    // Only the exact code "ko" is sent as it is; empty, regional and upper-case codes all fall
    // back to "en". The source stays at the default, sent as onboarding_done.
    for (const auto& [locale, sent] : {std::pair{"ko", "ko"}, std::pair{"", "en"}, std::pair{"en-US", "en"},
                                       std::pair{"KO", "en"}, std::pair{"ko-KR", "en"}}) {
        EXPECT_EQ(rig.subscribe(QStringLiteral("ada@example.com"), true, QString::fromLatin1(locale)), "ok");
        EXPECT_EQ(rig.lastBody().value("locale").toString(), QString::fromLatin1(sent)) << locale;
        EXPECT_EQ(rig.lastBody().value("source").toString(), "onboarding_done");
    }
}

// 200 and 204 both count as subscribed; a redirect is not followed and, like 409 and 500, ends as
// networkFailed, while a dropped connection surfaces as a NetworkError.
TEST(ProductUpdatesClient, OnlyATwoHundredAnswerIsASubscription)
{
    for (const auto& [response, expected] :
         {std::pair{ScriptedResponse::json(200, QJsonObject{{"ok", true}}), "ok"},
          std::pair{ScriptedResponse::text(204, ""), "ok"},
          std::pair{ScriptedResponse::text(302, "").withHeader("Location", "/v1/elsewhere"), "networkFailed"},
          std::pair{ScriptedResponse::text(409, "exists"), "networkFailed"},
          std::pair{ScriptedResponse::text(500, "down"), "networkFailed"},
          std::pair{ScriptedResponse::dropConnection(), "NetworkError"}}) {
        // A fresh rig per case, with the scripted answer registered after the rig's default 200.
        SubscriptionRig rig;
        rig.server.respond("POST", subscribePath, response);
        const QString ended = rig.subscribe(QStringLiteral("ada@example.com"));
        // Compared by prefix because the NetworkError outcome ends with the reason text.
        EXPECT_TRUE(ended.startsWith(QString::fromLatin1(expected))) << response.status << " " << ended.toStdString();
    }
}
