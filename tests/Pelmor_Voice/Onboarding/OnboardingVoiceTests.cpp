// The onboarding model's writing-source connections and voice cards against the loopback
// backend: the voice summary, connecting through the browser and polling for the backend's
// word, disconnecting, and building, saving and deleting the cards.
#include "Pelmor_Voice/APIClientHarness.h"
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Platform/fake/FakeKeyboardLayout.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "support/ResponseHold.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using Statuses = QMap<QString, QString>;
using Cards = QMap<QString, QString>;

// Body of a voice-summary reply: the cards by language and the connection statuses by source.
QJsonObject summaryJson(const QJsonObject& cards, const QJsonObject& connections)
{
    return QJsonObject { { "cards", cards }, { "connections", connections } };
}

// One connection entry as the backend sends it.
QJsonObject status(const QString& value)
{
    return QJsonObject { { "status", value } };
}

class OnboardingVoiceTest : public ::testing::Test {
protected:
    // Every test starts signed in, with an openURL callback that records the page and reports it
    // opened.
    void SetUp() override
    {
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        t.startSignedIn();
        monitor = std::make_unique<PermissionMonitor>(probe, t.h.scheduler, [](Permission) {}, nullptr);
        model = std::make_unique<OnboardingModel>(t.auth(), t.client(), *monitor, engine, *t.h.defaults, layout);
        OnboardingModel::Callbacks callbacks;
        callbacks.openURL = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        model->setCallbacks(std::move(callbacks));
    }

    // Runs one of the model's awaitable operations to its end.
    bool await(std::function<QCoro::Task<void>()> call)
    {
        // The cancellation token is ignored; finishes() drives the harness until the task ends and
        // reports whether it did.
        TaskHandle<void> task = t.h.run<void>([call = std::move(call)](CancellationToken) { return call(); });
        return t.h.finishes(task);
    }
    bool load()
    {
        return await([this] { return model->loadVoiceSummary(); });
    }
    // Starts a load whose reply waits for `hold`; answers once the backend has the request.
    TaskHandle<void> startHeldLoad(const std::shared_ptr<ResponseHold>& hold, const QJsonObject& reply)
    {
        // The reply is scripted before counting, and the wait for one more request means the
        // model's request is already in flight and held when the task is returned.
        t.backend.answer("GET", "api/voice", { ScriptedResponse::json(200, reply).heldBy(hold) });
        const qsizetype before = t.backend.requests("api/voice").size();
        TaskHandle<void> task = t.h.run<void>([this](CancellationToken) { return model->loadVoiceSummary(); });
        EXPECT_TRUE(t.h.waitForRequests(t.backend.path("api/voice"), int(before + 1)));
        return task;
    }
    // The predicate is never true, so this just spins the harness for the full 60 before
    // returning.
    void settle() { t.h.spinUntil([] { return false; }, 60); }
    bool signOut()
    {
        return await([this] { return t.auth().signOut(); });
    }
    // Counts only requests whose method and resolved path both match.
    qsizetype requests(const QString& method, const QString& path) const
    {
        qsizetype count = 0;
        for (const RecordedRequest& request : t.backend.allRequests()) {
            if (request.method == method && request.path == t.backend.path(path))
                ++count;
        }
        return count;
    }
    std::optional<QString> text(const char* key) { return localized(QString::fromLatin1(key)); }

    ShellTestSupport::LanguageScope language;
    APIClientHarness t;
    FakePermissionProbe probe;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEngine engine { log };
    std::shared_ptr<FakeKeyboardLayout> layout = std::make_shared<FakeKeyboardLayout>();
    std::unique_ptr<PermissionMonitor> monitor;
    std::unique_ptr<OnboardingModel> model;
    QList<QUrl> opened;
};

} // namespace

// ---- the voice summary

TEST_F(OnboardingVoiceTest, TheSummaryFollowsTheBackendButKeepsADraftBeingEdited)
{
    // The two loads below consume these two replies in order.
    t.backend.answer("GET", "api/voice",
                     { ScriptedResponse::json(200, summaryJson(QJsonObject { { "ko", AppBackendRoutes::voiceCard("K1") },
                                                                             { "en", AppBackendRoutes::voiceCard("E1") },
                                                                             { "fr", AppBackendRoutes::voiceCard("F1") } },
                                                                QJsonObject { { "gmail", status("active") } })),
                       ScriptedResponse::json(200, summaryJson(QJsonObject { { "ko", QJsonValue::Null },
                                                                             { "en", AppBackendRoutes::voiceCard("E2") } },
                                                                QJsonObject { { "gmail", status("active") },
                                                                              { "slack", status("revoked") } })) });
    ASSERT_TRUE(load());
    // The first load fills cards and savedCards alike with all three languages.
    EXPECT_EQ(model->cards(), (Cards { { "ko", "K1" }, { "en", "E1" }, { "fr", "F1" } }));
    EXPECT_EQ(model->savedCards(), model->cards());
    EXPECT_EQ(model->connections(), (Statuses { { "gmail", "active" } })) << "the whole map is replaced";

    // A draft that differs from its saved text marks "en" as being edited.
    model->setCard("en", "E1, edited");
    ASSERT_TRUE(load());
    // "ko" came back empty: gone from both, its draft was unedited; "en" is being edited:
    // only the saved text moves; "fr" is missing from the reply: nothing removed.
    EXPECT_EQ(model->cards(), (Cards { { "en", "E1, edited" }, { "fr", "F1" } }));
    EXPECT_EQ(model->savedCards(), (Cards { { "en", "E2" }, { "fr", "F1" } }));
    EXPECT_EQ(model->connections(), (Statuses { { "gmail", "active" }, { "slack", "revoked" } }));
}

TEST_F(OnboardingVoiceTest, AFailedSummaryLeavesAMessageAndChangesNothingElse)
{
    ASSERT_TRUE(load());
    const Statuses before = model->connections();
    // The request fails, yet the load's task still ends, so load() returns true; the failure shows
    // only through connectionError.
    t.backend.answer("GET", "api/voice", { AppBackendRoutes::failure(500, "server_error") });
    ASSERT_TRUE(load());
    EXPECT_EQ(model->connectionError(), text("error.connectionsRetry"));
    EXPECT_EQ(model->connections(), before);
    // Still the default reply's single card from the first load.
    EXPECT_EQ(model->cards(), (Cards { { "en", "Short, direct sentences." } }));

    t.backend.answer("GET", "api/voice", { ScriptedResponse::json(200, AppBackendRoutes::voiceSummary()) });
    ASSERT_TRUE(load());
    EXPECT_FALSE(model->connectionError()) << "a good reply clears it";
}

TEST_F(OnboardingVoiceTest, AReplyRequestedBeforeAConnectKeepsTheConnectsStatusButAppliesTheCards)
{
    auto hold = std::make_shared<ResponseHold>();
    TaskHandle<void> loading = startHeldLoad(hold, AppBackendRoutes::voiceSummary());
    // Connecting marks the source pending at once, while the earlier load is still held.
    model->connectSource("slack");
    EXPECT_EQ(model->connections().value("slack"), "pending");
    ASSERT_TRUE(t.h.spinUntil([&] { return !opened.isEmpty(); }));

    // The reply was requested before the connect, so its "slack" status does not override
    // "pending"; its cards still apply.
    hold->release();
    ASSERT_TRUE(t.h.finishes(loading));
    EXPECT_EQ(model->connections(), (Statuses { { "gmail", "not_connected" }, { "slack", "pending" } }));
    EXPECT_EQ(model->cards(), (Cards { { "en", "Short, direct sentences." } }));
    EXPECT_EQ(model->savedCards(), model->cards());
}

TEST_F(OnboardingVoiceTest, AReplyAfterStopOrSignOutIsDropped)
{
    // Run in order, so the second case runs after stop() and shows that stop() does not block a
    // later load.
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "stop", [this] { model->stop(); } },
        { "sign-out", [this] { ASSERT_TRUE(signOut()); } },
    };
    for (const auto& [name, interrupt] : cases) {
        SCOPED_TRACE(name);
        auto hold = std::make_shared<ResponseHold>();
        TaskHandle<void> loading = startHeldLoad(hold, AppBackendRoutes::voiceSummary());
        interrupt();
        hold->release();
        ASSERT_TRUE(t.h.finishes(loading));
        // Nothing from the held reply lands: the maps keep the model's starting state.
        EXPECT_TRUE(model->cards().isEmpty());
        EXPECT_TRUE(model->savedCards().isEmpty());
        EXPECT_EQ(model->connections(), (Statuses { { "gmail", "not_connected" }, { "slack", "not_connected" } }));
    }
    // Signed out, nothing is asked at all.
    const qsizetype asked = t.backend.requests("api/voice").size();
    ASSERT_TRUE(load());
    EXPECT_EQ(t.backend.requests("api/voice").size(), asked);
}

// ---- connecting

TEST_F(OnboardingVoiceTest, ConnectingOpensTheBackendsPageAndAPendingSourceIsNotAskedAgain)
{
    auto hold = std::make_shared<ResponseHold>();
    // The link reply is held so the source stays pending while the rest of the test runs.
    t.backend.answer("POST", "api/connections/*",
                     { ScriptedResponse::json(200, AppBackendRoutes::link("https://accounts.example.com/authorize?state=s1"))
                           .heldBy(hold) });
    model->connectSource("slack");
    EXPECT_EQ(model->connections().value("slack"), "pending");
    // The revision moves as soon as the status changes, before any reply.
    EXPECT_EQ(model->connectionRevision(), 1u);
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/connections/slack/link"), 1));

    // A message left by something else stays: the second connect does nothing at all.
    t.backend.answer("GET", "api/voice", { AppBackendRoutes::failure(500, "server_error") });
    ASSERT_TRUE(load());
    ASSERT_EQ(model->connectionError(), text("error.connectionsRetry"));
    // Slack is still pending, so this call returns without touching the error message or the
    // revision.
    model->connectSource("slack");
    EXPECT_EQ(model->connectionError(), text("error.connectionsRetry"));
    EXPECT_EQ(model->connectionRevision(), 1u);

    hold->release();
    // Releasing the link reply opens its page and starts polling.
    ASSERT_TRUE(t.h.spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl> { QUrl("https://accounts.example.com/authorize?state=s1") });
    EXPECT_TRUE(model->isPollingConnections());
    settle();
    // One POST in all: the second connect sent nothing.
    EXPECT_EQ(requests("POST", "api/connections/slack/link"), 1);
}

TEST_F(OnboardingVoiceTest, SignedOutConnectingDoesNothing)
{
    ASSERT_TRUE(signOut());
    model->connectSource("gmail");
    settle();
    EXPECT_EQ(model->connections().value("gmail"), "not_connected");
    // Revision 0: the signed-out call never marked the source pending.
    EXPECT_EQ(model->connectionRevision(), 0u);
    EXPECT_TRUE(t.backend.requests("api/connections/gmail/link").isEmpty());
}

TEST_F(OnboardingVoiceTest, OnlyAnHttpsPageOrOneOnThisMachineIsOpened)
{
    struct Case {
        ScriptedResponse answer;
        bool opens;
    };
    const QList<Case> cases = {
        { AppBackendRoutes::failure(500, "server_error"), false },
        { ScriptedResponse::json(200, AppBackendRoutes::link("http://accounts.example.com/authorize")), false },
        { ScriptedResponse::json(200, AppBackendRoutes::link("file:///etc/passwd")), false },
        { ScriptedResponse::json(200, AppBackendRoutes::link("https:///no-host")), false },
        { ScriptedResponse::json(200, AppBackendRoutes::link("http://127.0.0.1:9/authorize")), true },
        { ScriptedResponse::json(200, AppBackendRoutes::link("https://accounts.example.com/authorize")), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.body.toStdString());
        // Ends the previous case's polling and the pending source it left.
        model->stop();
        // An opening case leaves "gmail" pending and connectSource ignores a pending source, so
        // expiring turns it to "error" before the next connect.
        model->expireConnectionPolling();
        t.backend.answer("POST", "api/connections/*", { c.answer });
        opened.clear();
        model->connectSource("gmail");
        // Waits until the refusal moves the status off "pending" or a page is opened.
        ASSERT_TRUE(t.h.spinUntil([&] { return model->connections().value("gmail") != "pending" || !opened.isEmpty(); }));
        if (c.opens) {
            EXPECT_EQ(opened.size(), 1);
            EXPECT_EQ(model->connections().value("gmail"), "pending");
            EXPECT_FALSE(model->connectionError());
        } else {
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(model->connections().value("gmail"), "error");
            EXPECT_EQ(model->connectionError(), text("error.connectionsRetry"));
        }
    }
}

TEST_F(OnboardingVoiceTest, APageThatArrivesAfterSignOutIsNotOpened)
{
    auto hold = std::make_shared<ResponseHold>();
    t.backend.answer("POST", "api/connections/*",
                     { ScriptedResponse::json(200, AppBackendRoutes::link("https://accounts.example.com/a")).heldBy(hold) });
    model->connectSource("gmail");
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/connections/gmail/link"), 1));
    ASSERT_TRUE(signOut());
    // The link reply arrives after sign-out: nothing is opened, no polling starts and the pending
    // status stays as it was.
    hold->release();
    settle();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(model->isPollingConnections());
    EXPECT_EQ(model->connections().value("gmail"), "pending");
}

// ---- polling, in virtual time

TEST_F(OnboardingVoiceTest, PollingChecksAfterTwoSecondsAndEndsOnceNothingIsPending)
{
    model->connectSource("slack");
    ASSERT_TRUE(t.h.spinUntil([&] { return !opened.isEmpty(); }));
    // At 1.9 s of virtual time no check has been made yet.
    t.h.advance(1.9);
    EXPECT_TRUE(t.backend.requests("api/voice").isEmpty());
    // 0.2 s more reaches 2.1 s, past the first check.
    t.h.advance(0.2);
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice"), 1));
    // The backend reports slack "not_connected": nothing is pending any more.
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->isPollingConnections(); }));
    // The default summary reports slack "not_connected".
    EXPECT_EQ(model->connections(), (Statuses { { "gmail", "active" }, { "slack", "not_connected" } }));
    // Ten more seconds bring no second request, so polling has really ended.
    t.h.advance(10);
    EXPECT_EQ(t.backend.requests("api/voice").size(), 1);
    EXPECT_FALSE(model->connectionError());
}

TEST_F(OnboardingVoiceTest, AfterThreeMinutesThePendingSourcesFail)
{
    // Every poll gets this reply, so slack never stops being pending.
    t.backend.answer("GET", "api/voice",
                     { ScriptedResponse::json(200, summaryJson(QJsonObject {}, QJsonObject { { "gmail", status("active") },
                                                                                            { "slack", status("pending") } })) });
    model->connectSource("slack");
    ASSERT_TRUE(t.h.spinUntil([&] { return !opened.isEmpty(); }));
    // Virtual time in half seconds, each with a moment of real time for the loopback's reply.
    const auto runFor = [this](double seconds) {
        // 170 s is 340 steps of 0.5 s, each followed by a short spin so the loopback reply is
        // handled before virtual time moves on.
        for (double elapsed = 0; elapsed < seconds; elapsed += 0.5) {
            t.h.advance(0.5);
            t.h.spinUntil([] { return false; }, 5);
        }
    };
    // 170 s is still under three minutes.
    runFor(170);
    EXPECT_EQ(model->connections().value("slack"), "pending");
    EXPECT_TRUE(model->isPollingConnections());
    EXPECT_GE(t.backend.requests("api/voice").size(), 20) << "checked again and again";
    // 15 more seconds reach 185 s, past three minutes: the pending source fails, while the active
    // one keeps its status.
    runFor(15);
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->isPollingConnections(); }));
    EXPECT_EQ(model->connections(), (Statuses { { "gmail", "active" }, { "slack", "error" } }));
    EXPECT_EQ(model->connectionError(), text("error.connectionTimeout"));
}

TEST_F(OnboardingVoiceTest, StopCancelsPollingWithoutExpiringAnything)
{
    model->connectSource("slack");
    ASSERT_TRUE(t.h.spinUntil([&] { return !opened.isEmpty(); }));
    model->stop();
    EXPECT_FALSE(model->isPollingConnections());
    // Even 200 s later no check is made and no timeout is applied, unlike
    // expireConnectionPolling().
    t.h.advance(200);
    EXPECT_TRUE(t.backend.requests("api/voice").isEmpty());
    EXPECT_EQ(model->connections().value("slack"), "pending");
    EXPECT_FALSE(model->connectionError());
}

TEST_F(OnboardingVoiceTest, EnteringTheConnectStepReadsTheStatusesAndPollsWhileOneIsPending)
{
    t.backend.answer("GET", "api/voice",
                     { ScriptedResponse::json(200, summaryJson(QJsonObject {}, QJsonObject { { "gmail", status("pending") } })),
                       ScriptedResponse::json(200, summaryJson(QJsonObject {}, QJsonObject { { "gmail", status("active") } })) });
    // Entering the step loads the summary; the first reply's pending gmail starts polling, and the
    // second, at the 2 s check, ends it.
    model->enterStep(OnboardingStep::connect);
    ASSERT_TRUE(t.h.spinUntil([&] { return model->isPollingConnections(); }));
    EXPECT_EQ(model->connections(), (Statuses { { "gmail", "pending" } }));
    t.h.advance(2.1);
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->isPollingConnections(); }));
    EXPECT_EQ(model->connections(), (Statuses { { "gmail", "active" } }));
    EXPECT_EQ(t.backend.requests("api/voice").size(), 2);
}

TEST_F(OnboardingVoiceTest, ExpiringWithNothingPendingOnlySetsTheMessage)
{
    // With nothing pending no status changes, but the timeout message is still set.
    model->expireConnectionPolling();
    EXPECT_EQ(model->connections(), (Statuses { { "gmail", "not_connected" }, { "slack", "not_connected" } }));
    EXPECT_EQ(model->connectionError(), text("error.connectionTimeout"));
}

// ---- disconnecting

TEST_F(OnboardingVoiceTest, ASecondDisconnectOfTheSameSourceIsIgnored)
{
    ASSERT_TRUE(load());
    auto hold = std::make_shared<ResponseHold>();
    t.backend.answer("DELETE", "api/connections/*", { ScriptedResponse::json(200, AppBackendRoutes::ok()).heldBy(hold) });
    model->disconnectSource("gmail");
    // The first call has put "gmail" into the disconnecting set, so this one sends nothing.
    model->disconnectSource("gmail");
    EXPECT_EQ(model->disconnecting(), QSet<QString> { "gmail" });
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/connections/gmail"), 1));
    hold->release();
    ASSERT_TRUE(t.h.spinUntil([&] { return model->disconnecting().isEmpty(); }));
    // A successful DELETE sets the status to "not_connected" without a new summary.
    EXPECT_EQ(model->connections().value("gmail"), "not_connected");
    EXPECT_EQ(requests("DELETE", "api/connections/gmail"), 1);
}

TEST_F(OnboardingVoiceTest, AFailedDisconnectKeepsTheStatus)
{
    ASSERT_TRUE(load());
    ASSERT_EQ(model->connections().value("gmail"), "active");
    t.backend.answer("DELETE", "api/connections/*", { AppBackendRoutes::failure(502, "server_error") });
    model->disconnectSource("gmail");
    ASSERT_TRUE(t.h.spinUntil([&] { return model->disconnecting().isEmpty(); }));
    // The failed DELETE leaves the status as it was and sets the disconnect message.
    EXPECT_EQ(model->connections().value("gmail"), "active");
    EXPECT_EQ(model->connectionError(), text("error.disconnectRetry"));
}

// ---- building, saving and deleting cards

TEST_F(OnboardingVoiceTest, ABuildAppliesTheCardsThatCameBackAndNamesTheSourcesItCouldNotRead)
{
    struct Case {
        QJsonArray failed;
        QString named;
    };
    // The known sources come out capitalized and joined with ", "; the unknown third name keeps
    // its letters, and its control characters do not reach the message.
    const QList<Case> cases = {
        { QJsonArray { "gmail", "slack" }, "Gmail, Slack" },
        { QJsonArray { "slack", "teams\x07\n" }, "Slack, teams" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        // A draft for "ko" with no saved text; the reply's null "ko" removes nothing from it.
        model->setCard("ko", "내 초안");
        QJsonObject reply = AppBackendRoutes::voiceRefresh();
        reply["cards"] = QJsonObject { { "ko", QJsonValue::Null }, { "en", AppBackendRoutes::voiceCard("Brief.") } };
        reply["failed"] = c.failed;
        t.backend.answer("POST", "api/voice/refresh", { ScriptedResponse::json(200, reply) });
        model->startBuildingVoice();
        EXPECT_TRUE(model->buildingVoice());
        ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice(); }));
        // The message names the sources in the reply's "failed" list.
        EXPECT_EQ(model->voiceError(), localized(QStringLiteral("error.voicePartial"), c.named));
        EXPECT_EQ(model->cards(), (Cards { { "ko", "내 초안" }, { "en", "Brief." } }));
        EXPECT_EQ(model->savedCards(), (Cards { { "en", "Brief." } }));
        ASSERT_TRUE(model->voiceStats());
        // The stats come from the default refresh reply, which the test only changes in its
        // "cards" and "failed".
        EXPECT_EQ(model->voiceStats()->gmail_messages, 120);
    }
}

TEST_F(OnboardingVoiceTest, OneBuildAtATimeAndAFailureSaysSo)
{
    auto hold = std::make_shared<ResponseHold>();
    t.backend.answer("POST", "api/voice/refresh", { AppBackendRoutes::failure(500, "server_error").heldBy(hold) });
    model->startBuildingVoice();
    // A build is already running, so this call sends no second request.
    model->startBuildingVoice();
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice/refresh"), 1));
    hold->release();
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice(); }));
    EXPECT_EQ(t.backend.requests("api/voice/refresh").size(), 1);
    EXPECT_EQ(model->voiceError(), text("error.voiceRetry"));
    // A failed build leaves no stats.
    EXPECT_FALSE(model->voiceStats());
}

TEST_F(OnboardingVoiceTest, ABuildThatEndsAfterStopIsDroppedButNoLongerBlocksTheNext)
{
    auto hold = std::make_shared<ResponseHold>();
    t.backend.answer("POST", "api/voice/refresh",
                     { ScriptedResponse::json(200, AppBackendRoutes::voiceRefresh()).heldBy(hold),
                       ScriptedResponse::json(200, AppBackendRoutes::voiceRefresh()) });
    model->startBuildingVoice();
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice/refresh"), 1));
    model->stop();
    // The reply arrives after stop(): it is dropped, but the building flag still clears.
    hold->release();
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice(); }));
    EXPECT_FALSE(model->voiceStats());
    EXPECT_TRUE(model->cards().isEmpty());

    // Uses the second scripted reply; its cards land, so a stopped build no longer blocks the
    // next.
    model->startBuildingVoice();
    ASSERT_TRUE(t.h.spinUntil([&] { return model->voiceStats().has_value(); }));
    EXPECT_EQ(model->savedCards().size(), 2);
}

TEST_F(OnboardingVoiceTest, SavingSendsTheDraftAndAnEditDuringTheRequestStaysADraft)
{
    // An empty draft and a language with no draft at all both send nothing and set no error.
    model->setCard("ko", "");
    model->saveCard("ko");
    model->saveCard("fr"); // no draft at all
    settle();
    EXPECT_TRUE(t.backend.allRequests().isEmpty()) << "an empty draft sends nothing";
    EXPECT_FALSE(model->voiceError());

    auto hold = std::make_shared<ResponseHold>();
    // The handler echoes the sent text back as the saved card, so the saved text shows what was
    // sent.
    t.backend.answer("PUT", "api/voice/*", [hold](const RecordedRequest& request) {
        return ScriptedResponse::json(200, QJsonObject { { "card", AppBackendRoutes::voiceCard(request.json()["text"].toString()) } })
            .heldBy(hold);
    });
    model->setCard("en", "Warm.");
    model->saveCard("en");
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice/en"), 1));
    EXPECT_EQ(t.backend.lastRequest("api/voice/en")->json().object(), (QJsonObject { { "text", "Warm." } }));
    // An edit while the PUT is held stays a draft: the reply stores the sent "Warm." as saved and
    // leaves the newer text in cards.
    model->setCard("en", "Warm and brief.");
    hold->release();
    ASSERT_TRUE(t.h.spinUntil([&] { return model->savedCards().contains("en"); }));
    EXPECT_EQ(model->savedCards().value("en"), "Warm.");
    EXPECT_EQ(model->cards().value("en"), "Warm and brief.");

    // A failed save keeps the last saved text and sets the save message.
    t.backend.answer("PUT", "api/voice/*", { AppBackendRoutes::failure(500, "server_error") });
    model->saveCard("en");
    ASSERT_TRUE(t.h.spinUntil([&] { return model->voiceError().has_value(); }));
    EXPECT_EQ(model->voiceError(), text("error.voiceSave"));
    EXPECT_EQ(model->savedCards().value("en"), "Warm.");
}

TEST_F(OnboardingVoiceTest, DeletingRemovesTheCardAndAFailureKeepsIt)
{
    ASSERT_TRUE(load());
    ASSERT_TRUE(model->cards().contains("en"));
    t.backend.answer("DELETE", "api/voice/*", { AppBackendRoutes::failure(500, "server_error"),
                                               ScriptedResponse::json(200, AppBackendRoutes::ok()) });
    // The generation is read once and passed to both deletes.
    const quint64 generation = model->generation();
    ASSERT_TRUE(await([&] { return model->deleteCard("en", generation); }));
    // The first scripted reply fails: the card stays and the delete message is set.
    EXPECT_EQ(model->voiceError(), text("voice.delete.error"));
    EXPECT_TRUE(model->savedCards().contains("en"));

    // The second reply succeeds, clears the message and removes "en" from both maps; two DELETE
    // requests were sent in all.
    ASSERT_TRUE(await([&] { return model->deleteCard("en", generation); }));
    EXPECT_FALSE(model->voiceError());
    EXPECT_FALSE(model->cards().contains("en"));
    EXPECT_FALSE(model->savedCards().contains("en"));
    EXPECT_EQ(requests("DELETE", "api/voice/en"), 2);
}

TEST_F(OnboardingVoiceTest, ThePresetsAreThreePerLanguageInTheirOrder)
{
    const auto& presets = OnboardingModel::voicePresets();
    ASSERT_EQ(presets.keys(), (QStringList { "en", "ko" }));
    QStringList keys;
    // Visits "ko" then "en", so the collected keys list the three Korean presets before the three
    // English ones.
    for (const QString& language : { QStringLiteral("ko"), QStringLiteral("en") }) {
        for (const OnboardingModel::VoicePreset& preset : presets.value(language)) {
            keys.append(preset.nameKey);
            EXPECT_NE(localized(preset.nameKey), preset.nameKey) << "a string table holds its name";
        }
    }
    EXPECT_EQ(keys, (QStringList { "ob.voice.preset.ko.haeyo", "ob.voice.preset.ko.hamnida", "ob.voice.preset.ko.banmal",
                                  "ob.voice.preset.en.casual", "ob.voice.preset.en.business",
                                  "ob.voice.preset.en.formal" }));
    // The last English preset's full text, line breaks included.
    EXPECT_EQ(presets.value("en").last().text,
              "- Formal and polite; complete sentences, no slang.\n- Opens with 'Hello <name>,'; signs off 'Best regards,'.");
}
