// The application's statistics: the launch steps in their order, the notice, the retention
// timer, and what deliveries, engine failures and backend failures report.
#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Platform/Defaults.h"

#include <QDateTime>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <utility>

namespace {

// The endpoint the fake server answers and the path documents() reads the uploads from.
const QString statsPath = QStringLiteral("/v1/api/stats");

// Builds a delivery record whose text comes from the id, dated now, in bilingual mode, and pasted
// unless another outcome is given.
DeliveryRecord delivery(const QString& id, DeliveryOutcome outcome = DeliveryOutcome::pasted)
{
    return DeliveryRecord(id, QStringLiteral("text of ") + id, DictationMode::bilingual, QStringLiteral("Editor"),
                          QStringLiteral("editor"), QDateTime::currentDateTimeUtc(), outcome);
}

// The harness with its settings' changes and the health monitor's start in the call log.
struct StatsApp {
    // The 200 reply is scripted before launch, so every statistics upload is answered.
    explicit StatsApp(bool statisticsOn, bool signedIn = false)
    {
        if (signedIn)
            app.storeSignedInSession(true, false);
        app.auth.server.respond("POST", statsPath, ScriptedResponse::json(200, QJsonObject {}));
        app.auth.defaults->setBool("onboardingCompleted", true);
        if (statisticsOn)
            app.auth.defaults->setBool(AnonymousStats::enabledKey(), true);
        // Each change to a stored setting enters the call log as "defaults.<key>", so launch order
        // can be checked against the other calls.
        QObject::connect(app.auth.defaults.get(), &Defaults::changed, [log = app.log](const QString& key) {
            log->add(QStringLiteral("defaults.") + key);
        });
        app.make();
        // Replaces the real health monitor start after make() and before launch. It logs the start
        // and keeps the local-mode predicate for the tests to call.
        app.delegate->setHealthMonitorStarter([this](std::function<bool()> localMode) {
            app.log->add(QStringLiteral("healthMonitor.start"));
            healthLocalMode = std::move(localMode);
        });
    }

    // The bodies of all statistics requests, in the order the server received them.
    QList<QJsonObject> documents() const
    {
        QList<QJsonObject> bodies;
        for (const RecordedRequest& request : app.auth.server.requests(statsPath))
            bodies.append(request.json().object());
        return bodies;
    }
    // Waits until the server has received at least `count` statistics requests.
    bool waitForDocuments(int count) { return app.auth.waitForRequests(statsPath, count); }

    AppHarness app;
    std::function<bool()> healthLocalMode;
};

} // namespace

TEST(AppStatistics, LaunchAppliesTheDefaultStartsTheMonitorThenSendsTheFirstLaunch)
{
    StatsApp stats(true);
    ASSERT_TRUE(stats.app.launch());

    // The notice flag is written before the health monitor starts. The first-launch flags come
    // before the upload, and the upload comes before the engine starts.
    EXPECT_TRUE(stats.app.log->containsInOrder({
        "engine.setOnStateChange",
        "auth.made",
        "defaults.diagNoticeShown",
        "healthMonitor.start",
        "defaults.anonymousStatsFirstSeenDay",
        "defaults.anonymousStatsFirstLaunchSent",
        "stats.sent",
        "engine.start",
    })) << stats.app.log->calls().join(", ").toStdString();
    EXPECT_EQ(stats.app.log->calls().count("stats.sent"), 1) << "same day: no retention ping";
    ASSERT_TRUE(stats.healthLocalMode);
    // The predicate answers true while no one is signed in.
    EXPECT_TRUE(stats.healthLocalMode()) << "nobody signed in";
    EXPECT_EQ(stats.app.delegate->hud().state(), HUDState::diagnosticsNotice());

    ASSERT_TRUE(stats.waitForDocuments(1));
    const QJsonObject first = stats.documents().first();
    EXPECT_EQ(first.value("first_launch"), QJsonValue(true));
    EXPECT_EQ(first.value("mode").toString(), "local");
    // A signed-out upload carries no Authorization header.
    EXPECT_FALSE(stats.app.auth.server.requests(statsPath).first().hasHeader("Authorization"));

    // The retention check runs every six hours; the next day it sends "d1".
    stats.app.auth.scheduler.advance(6 * 3600 - 1);
    EXPECT_EQ(stats.app.log->calls().count("stats.sent"), 1);
    // Five more intervals bring the total to 129599 seconds, past one day (86400). A check then
    // falls on the next day and sends exactly one d1 ping.
    stats.app.auth.scheduler.advance(5 * 6 * 3600);
    EXPECT_EQ(stats.app.log->calls().count("stats.sent"), 2);
    ASSERT_TRUE(stats.waitForDocuments(2));
    EXPECT_EQ(stats.documents().last().value("retention_ping").toString(), "d1");
}

TEST(AppStatistics, WithStatisticsNeverChosenNothingIsSentAndNoNoticeShows)
{
    StatsApp stats(false);
    ASSERT_TRUE(stats.app.launch());
    // A failure event, a failed delivery and eight days of timers (691200 seconds) each give the
    // sender a chance to upload. None may send anything while statistics are off.
    stats.app.engine->onDiagnostic(DiagnosticEvent("dictation_fail", QStringLiteral("t1"), 1000.0, std::nullopt,
                                                   QStringLiteral("no_speech")));
    stats.app.engine->onDelivery(delivery("t2", DeliveryOutcome::failed));
    stats.app.auth.scheduler.advance(8 * 24 * 3600);

    EXPECT_TRUE(stats.app.log->contains("healthMonitor.start"));
    EXPECT_EQ(stats.app.log->calls().count("stats.sent"), 0);
    EXPECT_NE(stats.app.delegate->hud().state(), HUDState::diagnosticsNotice());
    // The notice is recorded as shown even though it is never displayed.
    EXPECT_TRUE(stats.app.auth.defaults->boolValue(AnonymousStats::noticeShownKey()));
    // The enabled key is never written at all, rather than being set to false.
    EXPECT_FALSE(stats.app.auth.defaults->contains(AnonymousStats::enabledKey())) << "never switched on";
    EXPECT_TRUE(stats.app.auth.server.requests(statsPath).isEmpty());
}

TEST(AppStatistics, DeliveriesCountOncePerTurnWithTheirLatencyAndFailuresReportCodes)
{
    StatsApp stats(true);
    ASSERT_TRUE(stats.app.launch());
    ASSERT_TRUE(stats.waitForDocuments(1)); // the first launch
    RecordingEngine& engine = *stats.app.engine;
    // `expected` counts the documents awaited so far. next() waits for one more and returns a
    // "missing" marker instead of failing the wait.
    int expected = 1;
    const auto next = [&]() -> QJsonObject {
        if (!stats.waitForDocuments(++expected))
            return { { "missing", expected } };
        return stats.documents().at(expected - 1);
    };

    // The latency comes from the turn's "dictation_success" event; the turn's second record
    // (the read-back's outcome) is not counted again.
    engine.onDiagnostic(DiagnosticEvent("dictation_success", QStringLiteral("t1"), 2000.0, 700.0));
    // The turn's success event carries 2000 and 700, and only 700 falls within the 500ms_1s
    // bucket.
    engine.onDelivery(delivery("t1", DeliveryOutcome::unconfirmed));
    QJsonObject document = next();
    EXPECT_EQ(document.value("dictation_count"), QJsonValue(1));
    EXPECT_EQ(document.value("latency_bucket").toString(), "500ms_1s");
    EXPECT_EQ(document.value("first_dictation"), QJsonValue(true));
    // This second record for t1 must send nothing; the final count checks it.
    engine.onDelivery(delivery("t1", DeliveryOutcome::pasted));

    // Synthetic turns are not counted.
    engine.onDelivery(delivery("diagnostic:123", DeliveryOutcome::failed));

    // A failed paste: the dictation (no latency known) and its error, two uploads that may
    // reach the server in either order.
    engine.onDelivery(delivery("t2", DeliveryOutcome::failed));
    // The test waits for both uploads before it compares either.
    document = next();
    QJsonObject error = next();
    // The swap leaves `document` holding the dictation record and `error` holding the error
    // record, whatever order they arrived in.
    if (document.contains("error_code"))
        std::swap(document, error);
    EXPECT_EQ(document.value("dictation_count"), QJsonValue(1));
    // t2 had no success event, so it has no latency, and first_dictation goes only with the first
    // counted dictation.
    EXPECT_FALSE(document.contains("latency_bucket"));
    EXPECT_FALSE(document.contains("first_dictation"));
    EXPECT_EQ(error.value("error_code").toString(), "paste_failed");

    // The engine's failures.
    engine.onDiagnostic(DiagnosticEvent("dictation_fail", QStringLiteral("t3"), 1000.0, std::nullopt,
                                        QStringLiteral("recording_too_short")));
    // recording_too_short is reported under the shorter code too_short.
    EXPECT_EQ(next().value("error_code").toString(), "too_short");
    // The sent count equals the documents awaited, so the repeated t1 record and the
    // diagnostic:123 turn sent nothing.
    EXPECT_EQ(stats.app.log->calls().count("stats.sent"), expected) << "nothing else was sent";
}

TEST(AppStatistics, ABackendServerErrorIsReportedAsHttp5xx)
{
    StatsApp stats(true, true);
    // The refresh endpoint is scripted to answer 503 before the launch.
    stats.app.auth.server.respond("POST", QStringLiteral("/v1/api/voice/refresh"),
                                  ScriptedResponse::json(503, QJsonObject {}));
    ASSERT_TRUE(stats.app.launch());
    ASSERT_TRUE(stats.waitForDocuments(1));
    // A signed-in launch reports its mode as pro rather than local.
    EXPECT_EQ(stats.documents().first().value("mode").toString(), "pro") << "a signed-in user dictates in the cloud";

    APIClient& api = stats.app.delegate->api();
    auto refresh = stats.app.auth.run<VoiceRefresh>(
        [&api](CancellationToken) -> QCoro::Task<VoiceRefresh> { co_return co_await api.refreshVoice(); });
    ASSERT_TRUE(stats.app.auth.finishes(refresh));
    ASSERT_TRUE(stats.waitForDocuments(2));
    EXPECT_EQ(stats.documents().at(1).value("error_code").toString(), "http_5xx");
}

TEST(AppStatistics, OnboardingStepsAreCounted)
{
    StatsApp stats(true);
    ASSERT_TRUE(stats.app.launch());
    ASSERT_TRUE(stats.waitForDocuments(1));
    // The test jumps to done and advances so the flow finishes and reports its step.
    stats.app.delegate->showOnboarding(QStringLiteral("done"));
    OnboardingModel* model = stats.app.delegate->existingOnboardingModel();
    ASSERT_NE(model, nullptr);
    model->advanceStep();
    ASSERT_TRUE(stats.waitForDocuments(2));
    QStringList steps;
    for (const QJsonObject& document : stats.documents())
        steps.append(document.value("onboarding_step").toString());
    // The step upload may arrive in any position, so every document's onboarding_step is collected
    // and searched.
    EXPECT_TRUE(steps.contains("done")) << steps.join(", ").toStdString();
}
