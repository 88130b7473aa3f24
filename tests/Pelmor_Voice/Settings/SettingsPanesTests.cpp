// The settings window's own panes over the loopback backend and a stand-in browser: the
// account pane (profile, connections, the browser sign-in) and the writing-voice pane
// (editors, the rebuild, the sign-in prompt).
#include "Pelmor_Voice/APIClientHarness.h"
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/AccountPane.h"
#include "Pelmor_Voice/CardEditor.h"
#include "Pelmor_Voice/ConnectRow.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/VoicePane.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "support/ResponseHold.h"

#include <QAbstractButton>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Builds the body of a GET api/voice answer: an empty "cards" object and a "connections" object
// that maps each key to {"status": value}. For example, {gmail: active} becomes {"cards":{},
// "connections":{"gmail":{"status":"active"}}}, and an empty map gives an empty connections
// object.
QJsonObject summaryJson(const QMap<QString, QString>& statuses)
{
    QJsonObject connections;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        connections.insert(it.key(), QJsonObject { { "status", it.value() } });
    return QJsonObject { { "cards", QJsonObject {} }, { "connections", connections } };
}

// Looks up a key with localized(). SetUp pins the language to "en", so the result is the same
// English string the panes show.
QString text(const char* key)
{
    return localized(QString::fromLatin1(key));
}

// Each test must call start() before it builds a pane or calls load(), because monitor and model
// stay null until then. TearDown copes with a null model.
class SettingsPaneTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
    }
    // The panes are destroyed first, so none outlives the model it was built from while that model
    // stops. The settle then lets queued events run out before the harness goes away.
    void TearDown() override
    {
        widgets.clear();
        if (model)
            model->stop();
        settle();
    }

    // Brings the harness up in the chosen session state first, then builds the permission monitor
    // and the onboarding model on top of it. The monitor's callback ignores every permission
    // change.
    void start(bool signedIn)
    {
        if (signedIn)
            t.startSignedIn();
        else
            t.startSignedOut();
        monitor = std::make_unique<PermissionMonitor>(probe, t.h.scheduler, [](Permission) {}, nullptr);
        model = std::make_unique<OnboardingModel>(t.auth(), t.client(), *monitor, engine, *t.h.defaults, nullptr);
    }
    void beUser(std::optional<QString> name, std::optional<bool> guest)
    {
        t.auth().setPreviewSession(UserProfile { QStringLiteral("u1"), QStringLiteral("ada@example.com"),
                                                 std::move(name), {}, guest });
        settle();
    }

    // Shows a widget off screen unless onScreen is set, at the given width and at least 300 high.
    // A 180-high size hint therefore gives 300. The widget stays owned by widgets, so the returned
    // reference is valid only until widgets.clear().
    template<typename W>
    W& keep(std::unique_ptr<W> widget, int width = 640, bool onScreen = false)
    {
        W& shown = *widget;
        shown.setAttribute(Qt::WA_DontShowOnScreen, !onScreen);
        shown.resize(width, std::max(300, shown.sizeHint().height()));
        shown.show();
        widgets.push_back(std::move(widget));
        settle();
        return shown;
    }
    // onScreen is needed when the test sends keys, since a window that is not on screen cannot
    // become active. The pane's sign-out callback only counts presses in signOuts.
    AccountPane& accountPane(bool onScreen = false)
    {
        ProductUpdatesCard::Services updates { nullptr, t.h.defaults.get() };
        return keep(std::make_unique<AccountPane>(*model, [this] { ++signOuts; }, updates), 640, onScreen);
    }
    // The voice pane's sign-in callback only counts presses in accountOpens.
    VoicePane& voicePane() { return keep(std::make_unique<VoicePane>(*model, [this] { ++accountOpens; }), 680); }

    // The predicate is always false, so this always spins the event loop for the full ms (40 by
    // default) and never returns early.
    void settle(int ms = 40) { t.h.spinUntil([] { return false; }, ms); }
    // Scripts one GET api/voice answer built from the statuses and runs the model's
    // loadVoiceSummary as a harness task. It returns whether that task finished, so callers wrap
    // it in ASSERT_TRUE.
    bool load(const QMap<QString, QString>& statuses)
    {
        t.backend.answer("GET", "api/voice", { ScriptedResponse::json(200, summaryJson(statuses)) });
        TaskHandle<void> task = t.h.run<void>([this](CancellationToken) { return model->loadVoiceSummary(); });
        return t.h.finishes(task);
    }

    ShellTestSupport::LanguageScope language;
    APIClientHarness t;
    FakePermissionProbe probe;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEngine engine { log };
    std::unique_ptr<PermissionMonitor> monitor;
    std::unique_ptr<OnboardingModel> model;
    std::vector<std::unique_ptr<QWidget>> widgets;
    int signOuts = 0;
    int accountOpens = 0;
};

} // namespace

// ---- the account pane

TEST_F(SettingsPaneTest, TheProfileAndConnectionsFollowTheAccount)
{
    // The summary is loaded once, before the loop, so every case's pane reads the same statuses:
    // gmail active and slack absent.
    start(true);
    ASSERT_TRUE(load({ { "gmail", "active" } }));
    struct Case {
        const char* name;
        std::optional<QString> profileName;
        std::optional<bool> guest;
        QString shownName;
        bool connections;
    };
    // With no profile name the pane shows an em dash. A guest keeps the name but loses the
    // connections block.
    const QList<Case> cases = {
        { "named", QStringLiteral("Ada Lovelace"), std::nullopt, QStringLiteral("Ada Lovelace"), true },
        { "nameless", std::nullopt, false, QStringLiteral("—"), true },
        { "guest", QStringLiteral("Guest"), true, QStringLiteral("Guest"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous pane is destroyed before the session changes, and each case builds a fresh
        // pane under the new user.
        widgets.clear();
        beUser(c.profileName, c.guest);
        AccountPane& pane = accountPane();
        EXPECT_TRUE(pane.showsSignedIn());
        EXPECT_FALSE(pane.showsSignedOut());
        EXPECT_EQ(pane.nameText()->text(), c.shownName);
        EXPECT_EQ(pane.emailText()->text(), "ada@example.com");
        EXPECT_EQ(pane.connectionsBlock()->isVisibleTo(&pane), c.connections);
        EXPECT_TRUE(pane.productUpdatesCard()->isVisibleTo(&pane));
        // The row checks are skipped for a guest because the connections block is hidden.
        if (!c.connections)
            continue;
        EXPECT_EQ(pane.gmailRow()->trailing(), ConnectRow::Trailing::connected);
        ASSERT_NE(pane.gmailRow()->disconnectButton(), nullptr) << "settings may disconnect";
        // Slack was not reported: not connected, with its connect button.
        EXPECT_EQ(pane.slackRow()->inputs().status, "not_connected");
        EXPECT_EQ(pane.slackRow()->trailing(), ConnectRow::Trailing::connectButton);
        EXPECT_EQ(pane.gmailRow()->inputs().symbol, "envelope.fill");
        EXPECT_EQ(pane.slackRow()->inputs().symbol, "number");
    }

    // The card's button is the window's sign-out.
    widgets.clear();
    beUser(QStringLiteral("Ada"), false);
    AccountPane& pane = accountPane();
    pane.signOutButton()->click();
    EXPECT_EQ(signOuts, 1);
}

TEST_F(SettingsPaneTest, ADisconnectSaysSoThenEndsNotConnectedOrWithTheRetryMessage)
{
    struct Case {
        const char* name;
        ScriptedResponse answer;
        QString status;
        QString error;
    };
    const QList<Case> cases = {
        { "done", ScriptedResponse::json(200, AppBackendRoutes::ok()), "not_connected", QString() },
        { "refused", AppBackendRoutes::failure(500, "server_error"), "active", text("error.disconnectRetry") },
    };
    // The harness starts once, but the model is rebuilt in every case, after widgets.clear() has
    // dropped the pane that used the old one.
    start(true);
    beUser(QStringLiteral("Ada"), std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widgets.clear();
        // A model of its own per case: each starts from the backend's statuses.
        model = std::make_unique<OnboardingModel>(t.auth(), t.client(), *monitor, engine, *t.h.defaults, nullptr);
        ASSERT_TRUE(load({ { "gmail", "active" }, { "slack", "active" } }));
        AccountPane& pane = accountPane();
        // The hold keeps the DELETE answer pending until release(). That lets the test see the row
        // while the request is in flight.
        auto hold = std::make_shared<ResponseHold>();
        ScriptedResponse answer = c.answer;
        // The wildcard route answers a DELETE for any connection, though only gmail is pressed.
        t.backend.answer("DELETE", "api/connections/*", { answer.heldBy(hold) });
        // The count is taken before the press, so the wait targets exactly one new request. In the
        // second case before is already 1 from the first case, and the wait is for 2.
        const qsizetype before = t.backend.requests("api/connections/gmail").size();
        ASSERT_NE(pane.gmailRow()->disconnectButton(), nullptr);
        pane.gmailRow()->disconnectButton()->click();
        ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/connections/gmail"), int(before) + 1));
        settle();
        ASSERT_NE(pane.gmailRow()->disconnectButton(), nullptr);
        EXPECT_EQ(pane.gmailRow()->disconnectButton()->text(), text("settings.disconnecting"));
        EXPECT_FALSE(pane.gmailRow()->disconnectButton()->isEnabled());
        EXPECT_EQ(pane.slackRow()->disconnectButton()->text(), text("settings.disconnect")) << "the other row stays";
        hold->release();
        // The model's disconnecting set empties only once the held answer has been handled,
        // success or failure.
        ASSERT_TRUE(t.h.spinUntil([&] { return model->disconnecting().isEmpty(); }));
        settle();
        EXPECT_EQ(pane.gmailRow()->inputs().status, c.status);
        // "done" ends not_connected with no message. "refused" leaves gmail active and shows the
        // retry message.
        EXPECT_EQ(pane.shownConnectionError(), c.error);
    }
    // The pane never clears the message itself; a guest sees neither rows nor message.
    ASSERT_TRUE(model->connectionError().has_value());
    beUser(QStringLiteral("Guest"), true);
    // The refused case's pane is the only widget still kept, so it is the last element.
    auto& pane = static_cast<AccountPane&>(*widgets.back());
    EXPECT_FALSE(pane.connectionsBlock()->isVisibleTo(&pane));
    EXPECT_EQ(pane.shownConnectionError(), QString());
}

TEST_F(SettingsPaneTest, SignedOutTheGoogleSignInRunsInTheBrowserAndEscapeCancelsIt)
{
    // Signed out, with the poll always answering pending, so a started sign-in attempt stays open
    // until it is cancelled.
    start(false);
    t.h.server.respond("POST", QStringLiteral("/v1/api/auth/poll"), ScriptedResponse::json(200, QJsonObject { { "pending", true } }));
    // Built on screen so that it can become the active window and receive Escape.
    AccountPane& pane = accountPane(true);
    EXPECT_TRUE(pane.showsSignedOut());
    EXPECT_FALSE(pane.showsSignedIn());
    EXPECT_FALSE(pane.showsProgress());
    EXPECT_TRUE(pane.productUpdatesCard()->isVisibleTo(&pane));

    // Without a pending attempt the links do nothing.
    pane.openSignInInBrowser();
    pane.cancelSignIn();
    settle();
    EXPECT_TRUE(t.h.openedInBrowser.isEmpty());
    EXPECT_FALSE(t.auth().signingIn());

    // An error is seeded first so the test can show that pressing the Google button clears it.
    model->setSignInError(text("error.signInRetry"));
    settle();
    EXPECT_EQ(pane.shownSignInError(), text("error.signInRetry"));
    pane.googleButton()->click();
    settle();
    EXPECT_EQ(pane.shownSignInError(), "") << "a press clears the last error first";
    ASSERT_TRUE(t.auth().signingIn());
    EXPECT_FALSE(pane.googleButton()->isEnabled());
    EXPECT_TRUE(pane.showsProgress());
    ASSERT_TRUE(pane.openBrowserLink()->isVisibleTo(&pane)) << "the sign-in page can be opened again";
    // The recovery link can be used once: the first click opens the page, and then the link hides.
    pane.openBrowserLink()->click();
    settle();
    EXPECT_EQ(t.h.openedInBrowser.size(), 1);
    EXPECT_FALSE(pane.openBrowserLink()->isVisibleTo(&pane)) << "recovery is used up";
    // A direct call after recovery is used up opens nothing more; the count stays 1.
    pane.openSignInInBrowser();
    settle();
    EXPECT_EQ(t.h.openedInBrowser.size(), 1) << "not once recovery is gone";
    EXPECT_TRUE(pane.cancelLink()->isVisibleTo(&pane));

    // Escape anywhere in the window ends the attempt.
    pane.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
    QTest::keyClick(&pane, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(t.auth().signingIn());
    EXPECT_FALSE(pane.showsProgress());
    EXPECT_TRUE(pane.googleButton()->isEnabled());
    EXPECT_EQ(pane.shownSignInError(), "") << "a cancelled sign-in shows nothing";
}

// ---- the writing-voice pane

TEST_F(SettingsPaneTest, TheVoicePaneShowsWhatTheAccountAllows)
{
    // Signed in once at start; each case then swaps the preview session.
    start(true);
    struct Case {
        const char* name;
        bool signedIn;
        std::optional<bool> guest;
        bool rebuild;
    };
    const QList<Case> cases = {
        { "user", true, std::nullopt, true },
        { "guest", true, true, false },
        { "signed out", false, std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widgets.clear();
        if (c.signedIn)
            beUser(QStringLiteral("Ada"), c.guest);
        else
            t.auth().setPreviewSession(std::nullopt);
        settle();
        VoicePane& pane = voicePane();
        EXPECT_EQ(pane.showsCards(), c.signedIn);
        EXPECT_EQ(pane.showsSignInPrompt(), !c.signedIn);
        // Only a signed-in non-guest gets a rebuild button.
        EXPECT_EQ(pane.rebuildButton() != nullptr, c.rebuild);
        EXPECT_EQ(pane.statsLine(), nullptr) << "no statistics before a rebuild";
        if (c.signedIn) {
            CardEditor* korean = pane.cardEditor("ko");
            CardEditor* english = pane.cardEditor("en");
            ASSERT_TRUE(korean && english);
            // Both editors' origins are mapped into pane coordinates so their x positions can be
            // compared.
            EXPECT_LT(korean->mapTo(&pane, QPoint()).x(), english->mapTo(&pane, QPoint()).x()) << "Korean on the left";
            continue;
        }
        // Signed out, the prompt's button calls the pane's account callback, which increments
        // accountOpens.
        ASSERT_TRUE(pane.signInButton()->isVisibleTo(&pane));
        pane.signInButton()->click();
        EXPECT_EQ(accountOpens, 1);
    }
}

TEST_F(SettingsPaneTest, ADoublePressRebuildsOnceAndTheStatisticsFollow)
{
    start(true);
    beUser(QStringLiteral("Ada"), false);
    VoicePane& pane = voicePane();
    ASSERT_NE(pane.rebuildButton(), nullptr);
    EXPECT_EQ(pane.rebuildButton()->text(), text("vocab.refresh"));
    // The held answer keeps the first rebuild in flight while the further presses arrive.
    auto hold = std::make_shared<ResponseHold>();
    t.backend.answer("POST", "api/voice/refresh",
                     { ScriptedResponse::json(200, AppBackendRoutes::voiceRefresh()).heldBy(hold) });
    GhostButton* button = pane.rebuildButton();
    // Three presses follow: a programmatic click, a real mouse click 5 ms later, and a direct
    // rebuild() call. Only one request may reach the backend, as checked once the hold is
    // released.
    button->click();
    settle(5);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    pane.rebuild();
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice/refresh"), 1));
    settle();
    EXPECT_EQ(pane.rebuildButton()->text(), text("ob.voice.building"));
    EXPECT_FALSE(pane.rebuildButton()->isEnabled());
    hold->release();
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice(); }));
    settle();
    EXPECT_EQ(t.backend.requests("api/voice/refresh").size(), 1);
    EXPECT_EQ(pane.rebuildButton()->text(), text("vocab.refresh"));
    EXPECT_TRUE(pane.rebuildButton()->isEnabled());
    ASSERT_NE(pane.statsLine(), nullptr);
    // The expected stats line is built from the model's own stats, using its Gmail and Slack
    // message counts.
    const VoiceRefresh::Stats stats = *model->voiceStats();
    EXPECT_EQ(pane.statsLine()->text(), localized(QStringLiteral("ob.voice.stats"), QString::number(stats.gmail_messages),
                                                   QString::number(stats.slack_messages)));
    EXPECT_EQ(pane.cardEditor("ko")->editorText(), QStringLiteral("짧고 분명하게."));

    // A failed rebuild leaves its message in red.
    t.backend.answer("POST", "api/voice/refresh", { AppBackendRoutes::failure(500, "server_error") });
    pane.rebuild();
    // The wait needs both conditions: building must have ended and an error must be set.
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice() && model->voiceError(); }));
    settle();
    EXPECT_EQ(pane.shownError(), text("error.voiceRetry"));
}
