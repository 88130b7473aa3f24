// The product-updates card against the loopback backend's subscription route: the button
// waits for a valid address and the consent, a running submission cannot be sent twice,
// failures keep what the user typed, and a success is stored even when the card is gone.
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/AnonymousStatsSender.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/ProductUpdatesCard.h"
#include "Pelmor_Voice/ProductUpdatesSubmission.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/Defaults.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Every test scripts its replies on this route and counts the requests that reach it.
const QString subscribePath = QStringLiteral("/v1/api/updates/subscribe");

// Members are built in declaration order: defaults needs the temporary folder's path, and client's
// lambdas capture server and sender, so both must already exist. The destructor body runs before
// any member is destroyed.
class ProductUpdatesCardTest : public ::testing::Test {
protected:
    // The settings file sits in a fresh temporary folder, so each fixture has its own store for
    // the subscribed flag. English is fixed so that the localized texts and the request's locale
    // are predictable.
    ProductUpdatesCardTest()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        // A default success reply. Tests that call respond again for this route expect their later
        // answer to be the one served.
        server.respond("POST", subscribePath, ScriptedResponse::json(200, QJsonObject { { "ok", true } }));
    }
    ~ProductUpdatesCardTest() override
    {
        // No submission may outlive the client and the sender it runs on.
        hold->release();
        EXPECT_TRUE(TestEnvironment::waitUntil([] { return ProductUpdatesSubmission::runningCount() == 0; }, 20000));
        // Delivers pending deferred deletions before the client and sender are destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Source::onboardingDone is what the request body reports as "onboarding_done". The card is
    // sized to its hint and shown because the tests check isVisible on its parts.
    std::unique_ptr<ProductUpdatesCard> make()
    {
        auto card = std::make_unique<ProductUpdatesCard>(ProductUpdatesClient::Source::onboardingDone,
                                                         ProductUpdatesCard::Services { &client, &defaults });
        card->resize(480, card->sizeHint().height());
        card->show();
        return card;
    }

    static void fill(ProductUpdatesCard& card, const QString& email, bool consent)
    {
        // The tests read the button state right after these two calls, without processing events,
        // so the card must react to the edits at once.
        card.emailField()->setText(email);
        card.consentBox()->setChecked(consent);
    }

    bool finished(ProductUpdatesCard& card)
    {
        // Polls for up to 20 s and returns false on timeout, so callers can ASSERT and stop.
        return TestEnvironment::waitUntil([&] { return !card.isSubmitting(); }, 20000);
    }

    ShellTestSupport::LanguageScope language;
    QTemporaryDir folder;
    Defaults defaults;
    LoopbackServer server;
    AnonymousStatsSender sender;
    // Shared with the server through heldBy: a held reply is not sent until release() is called,
    // which keeps a submission running for as long as a test needs.
    std::shared_ptr<ResponseHold> hold = std::make_shared<ResponseHold>();
    // The base URL is the loopback server's "/v1", and the route's full path starts with the same
    // prefix. Posts go through the stats sender.
    ProductUpdatesClient client { [this] { return std::optional<QUrl>(server.url(QStringLiteral("/v1"))); },
                                  [this](QNetworkRequest request, QByteArray body) {
                                      return sender.post(std::move(request), std::move(body));
                                  } };
};

} // namespace

TEST_F(ProductUpdatesCardTest, TheButtonWaitsForConsentAndAValidAddress)
{
    auto card = make();
    EXPECT_FALSE(card->isSubscribed());
    EXPECT_TRUE(card->emailField()->isVisible());
    EXPECT_EQ(card->submitButton()->text(), localized("updates.submit"));
    struct Case {
        QString email;
        bool consent;
        bool enabled;
    };
    // A valid address needs an @ and a dotted domain with no inner space, and consent is also
    // required. For example, "ada@example" fails for lack of a dot, and whitespace alone fails.
    // Surrounding spaces and capitals are still accepted.
    const QList<Case> cases = {
        { QString(), false, false },
        { QStringLiteral("ada@example.com"), false, false },
        { QStringLiteral("ada@example"), true, false },
        { QStringLiteral("ada example.com"), true, false },
        { QStringLiteral("  "), true, false },
        { QStringLiteral("ada@example.com"), true, true },
        { QStringLiteral(" Ada@Example.com "), true, true },
    };
    for (const Case& c : cases) {
        // fill sets both values on every row, so no row inherits state from the one before it.
        fill(*card, c.email, c.consent);
        EXPECT_EQ(card->submitButton()->isEnabled(), c.enabled) << c.email.toStdString() << " " << c.consent;
        EXPECT_EQ(card->canSubmit(), c.enabled);
    }
    // Pressing the button (or Return) while it is disabled sends nothing.
    fill(*card, QStringLiteral("ada@example.com"), false);
    // Click, Return and a direct submit() are all tried, and processEvents lets anything they
    // queued run before checking that the server received nothing.
    QTest::mouseClick(card->submitButton(), Qt::LeftButton);
    QTest::keyClick(card->emailField(), Qt::Key_Return);
    card->submit();
    QCoreApplication::processEvents();
    EXPECT_FALSE(card->isSubmitting());
    EXPECT_TRUE(server.requests(subscribePath).isEmpty());
}

TEST_F(ProductUpdatesCardTest, ASubmissionRunsOnceAndSaysSo)
{
    // A held reply keeps the request open so the submitting state can be observed.
    server.respond("POST", subscribePath, ScriptedResponse::json(200, QJsonObject { { "ok", true } }).heldBy(hold));
    auto card = make();
    fill(*card, QStringLiteral("ada@example.com"), true);
    QTest::mouseClick(card->submitButton(), Qt::LeftButton);
    // The submitting state is entered synchronously on click, before any reply arrives.
    EXPECT_TRUE(card->isSubmitting());
    EXPECT_EQ(card->submitButton()->text(), localized("updates.submitting"));
    EXPECT_FALSE(card->submitButton()->isEnabled());
    EXPECT_FALSE(card->canSubmit());
    // The field and the box stay editable; a second press or Return sends nothing more.
    EXPECT_TRUE(card->emailField()->isEnabled());
    EXPECT_TRUE(card->consentBox()->isEnabled());
    QTest::mouseClick(card->submitButton(), Qt::LeftButton);
    QTest::keyClick(card->emailField(), Qt::Key_Return);
    card->submit();
    // First wait for the real request, then give a duplicate 100 ms to arrive before counting.
    ASSERT_TRUE(server.waitForRequests(subscribePath, 1));
    QTest::qWait(100);
    EXPECT_EQ(server.requests(subscribePath).size(), 1);
    // Nothing is stored while the reply is still held; the flag is written only when success
    // arrives.
    EXPECT_FALSE(ProductUpdatesSubmission::storedSubscribed(defaults));

    hold->release();
    ASSERT_TRUE(finished(*card));
    EXPECT_TRUE(card->isSubscribed());
    EXPECT_EQ(server.requests(subscribePath).size(), 1);
    // The locale comes from the English set in the constructor, and the source from make().
    const QJsonObject body = server.lastRequest(subscribePath)->json().object();
    EXPECT_EQ(body.value("email").toString(), "ada@example.com");
    EXPECT_EQ(body.value("source").toString(), "onboarding_done");
    EXPECT_EQ(body.value("locale").toString(), "en");
}

TEST_F(ProductUpdatesCardTest, AFailureShowsTheErrorAndKeepsWhatWasTyped)
{
    // An HTTP 500 and a dropped connection must both end in the same generic error. Each round
    // builds a new card but shares the server and the defaults.
    for (const ScriptedResponse& answer :
         { ScriptedResponse::json(500, QJsonObject { { "error", "down" } }), ScriptedResponse::dropConnection() }) {
        server.respond("POST", subscribePath, answer);
        auto card = make();
        fill(*card, QStringLiteral("ada@example.com"), true);
        card->submit();
        ASSERT_TRUE(finished(*card));
        EXPECT_FALSE(card->isSubscribed());
        EXPECT_EQ(card->error(), localized("updates.error"));
        EXPECT_TRUE(card->errorLabel()->isVisible());
        EXPECT_EQ(card->errorLabel()->text(), localized("updates.error"));
        EXPECT_EQ(card->email(), "ada@example.com");
        EXPECT_TRUE(card->consent());
        EXPECT_TRUE(card->submitButton()->isEnabled()) << "ready to send again";
        EXPECT_EQ(card->submitButton()->text(), localized("updates.submit"));
        // A failure leaves the stored flag unset.
        EXPECT_FALSE(ProductUpdatesSubmission::storedSubscribed(defaults));

        // The next submission clears the line while it runs, and a success replaces the form.
        server.respond("POST", subscribePath, ScriptedResponse::json(200, QJsonObject { { "ok", true } }));
        card->submit();
        // The error line is cleared synchronously when the next submission starts.
        EXPECT_FALSE(card->error().has_value());
        EXPECT_FALSE(card->errorLabel()->isVisible());
        ASSERT_TRUE(finished(*card));
        EXPECT_TRUE(card->isSubscribed());
        // Clears the stored success so the next round's new card does not open already subscribed.
        defaults.remove(ProductUpdatesSubmission::subscribedKey());
    }
}

TEST_F(ProductUpdatesCardTest, ASuccessIsStoredAndALaterCardStartsSubscribed)
{
    // The request's locale follows the UI language at submission time.
    setUILanguage(QStringLiteral("ko"));
    auto card = make();
    fill(*card, QStringLiteral("ada@example.com"), true);
    QTest::keyClick(card->emailField(), Qt::Key_Return);
    ASSERT_TRUE(card->isSubmitting()) << "Return in the field subscribes";
    ASSERT_TRUE(finished(*card));
    EXPECT_TRUE(ProductUpdatesSubmission::storedSubscribed(defaults));
    EXPECT_EQ(server.lastRequest(subscribePath)->json().object().value("locale").toString(), "ko");
    EXPECT_TRUE(card->subscribedLabel()->isVisible());
    EXPECT_FALSE(card->emailField()->isVisible());
    EXPECT_FALSE(card->submitButton()->isVisible());

    // A new card reads the stored flag from defaults and opens in the subscribed form.
    auto later = make();
    EXPECT_TRUE(later->isSubscribed());
    EXPECT_TRUE(later->subscribedLabel()->isVisible());
    EXPECT_FALSE(later->emailField()->isVisible());
    EXPECT_EQ(later->subscribedLabel()->text(), localized("updates.subscribed"));
}

TEST_F(ProductUpdatesCardTest, ACardGoneWhileItsRequestRunsStillStoresTheSuccess)
{
    server.respond("POST", subscribePath, ScriptedResponse::json(200, QJsonObject { { "ok", true } }).heldBy(hold));
    auto card = make();
    fill(*card, QStringLiteral("ada@example.com"), true);
    // The request is held, so runningCount must report exactly one submission before the card goes
    // away.
    card->submit();
    ASSERT_TRUE(server.waitForRequests(subscribePath, 1));
    EXPECT_EQ(ProductUpdatesSubmission::runningCount(), 1);
    // The card is destroyed while its submission is still counted as running. After the release,
    // the submission still writes the flag into defaults.
    card.reset();
    hold->release();
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return ProductUpdatesSubmission::runningCount() == 0; }, 20000));
    // Delivers deferred deletions before the final checks and the teardown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(ProductUpdatesSubmission::storedSubscribed(defaults));
    EXPECT_TRUE(make()->isSubscribed());
}
