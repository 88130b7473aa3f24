// What the application hands the engine and does with its deliveries: password-field
// deliveries kept nowhere, synthetic replays gated by the diagnostics setting, and the
// real engine's session events and network path.
#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/DictationEngineCommands.h"
#include "Pelmor_Voice/RealEngineServices.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/URLCommandRouter.h"
#include "Platform/Defaults.h"
#include "Platform/NetworkPathMonitor.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeSessionEvents.h"
#include "Platform/fake/FakeSyntheticKeyboard.h"
#include "Platform/fake/FakeWorkspace.h"
#include "Platform/linux/QtNetworkPathMonitor.h"
#include "support/TestEnvironment.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

DeliveryRecord delivery(const QString& id, DeliveryOutcome outcome, bool secureField = false)
{
    DeliveryRecord record(id, QStringLiteral("text of ") + id, DictationMode::bilingual, QStringLiteral("Login"),
                          QStringLiteral("login"), QDateTime::currentDateTimeUtc(), outcome);
    record.secureField = secureField;
    return record;
}

QStringList idsOnDisk(const std::optional<QString>& path)
{
    RecentTranscripts reloaded(path);
    if (!TestEnvironment::waitUntil([&] { return reloaded.isLoaded(); }, 5000))
        return { QStringLiteral("<not loaded>") };
    QStringList ids;
    for (const DeliveryRecord& record : reloaded.items())
        ids.append(record.id);
    return ids;
}

// An engine with only the replay gate, recording what it was told.
struct ReplayGate {
    QList<DictationRecoveryRecord> pendingRecoveries() const { return {}; }
    QCoro::Task<void> retryRecovery(QString) { co_return; }
    void clearRecoveries() {}
    void pasteLastResult() {}
    void setDiagnosticReplaysAllowed(bool allowed) { calls.append(allowed); }
    QList<bool> calls;
};

} // namespace

// The held turn's first record ("unconfirmed") is stored before the paste finds a password
// field; the outcome record that says so takes it out of the list and the file, and is
// not stored itself. Other turns are untouched.
TEST(AppEngineWiring, APasswordFieldDeliveryIsRemovedAndNotStored)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.engine->onDelivery);
    RecentTranscripts& recent = app.delegate->recentTranscripts();

    EXPECT_TRUE(app.engine->onDelivery(delivery("t1", DeliveryOutcome::pasted)));
    EXPECT_TRUE(app.engine->onDelivery(delivery("t2", DeliveryOutcome::unconfirmed)));
    ASSERT_TRUE(app.spinUntil([&] { return idsOnDisk(recent.path()) == QStringList({ "t2", "t1" }); }));

    EXPECT_TRUE(app.engine->onDelivery(delivery("t2", DeliveryOutcome::failed, true)))
        << "nothing is left for the engine to keep";
    ASSERT_TRUE(app.spinUntil([&] { return idsOnDisk(recent.path()) == QStringList({ "t1" }); }))
        << idsOnDisk(recent.path()).join(',').toStdString();
    ASSERT_EQ(recent.items().size(), 1);
    EXPECT_EQ(recent.items()[0].id, "t1");

    // A password-field record of a turn never stored before stores nothing either.
    EXPECT_TRUE(app.engine->onDelivery(delivery("t3", DeliveryOutcome::failed, true)));
    EXPECT_TRUE(app.engine->onDelivery(delivery("t4", DeliveryOutcome::pasted)));
    ASSERT_TRUE(app.spinUntil([&] { return idsOnDisk(recent.path()) == QStringList({ "t4", "t1" }); }))
        << idsOnDisk(recent.path()).join(',').toStdString();
}

// Synthetic replays follow the "diagnostics" setting: as it is when the engine's commands
// arrive, and on every later change.
TEST(AppEngineWiring, ReplaysAreAllowedOnlyWhileDiagnosticsAreOn)
{
    for (const bool initially : { false, true }) {
        SCOPED_TRACE(initially ? "diagnostics on" : "diagnostics off");
        AppHarness app;
        app.auth.defaults->setBool(URLCommandRouter::diagnosticsKey(), initially);
        app.make();
        ReplayGate gate;
        app.delegate->setEngineCommands(std::make_unique<DictationEngineCommandsFor<ReplayGate>>(gate, true));
        EXPECT_EQ(gate.calls, QList<bool> { initially });

        app.auth.defaults->setBool(URLCommandRouter::diagnosticsKey(), !initially);
        app.auth.scheduler.runPending();
        app.auth.defaults->setBool(URLCommandRouter::diagnosticsKey(), initially);
        app.auth.scheduler.runPending();
        EXPECT_EQ(gate.calls, (QList<bool> { initially, !initially, initially }));
    }
}

// The real engine gets the session events the application owns (one instance, shared)
// and a network path monitor of its own for each run.
TEST(RealEngineServicesWiring, SessionEventsAreTheApplicationsAndPathMonitorsAreQts)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "the real services open the X display; none here";
    auto sessionEvents = std::make_shared<FakeSessionEvents>();
    RealEngineServices::SharedDesktop desktop {
        .workspace = std::make_shared<FakeWorkspace>(),
        .pasteboard = std::make_shared<FakePasteboard>(),
        .keyboard = std::make_shared<FakeSyntheticKeyboard>(),
        .accessibility = std::make_shared<FakeAccessibilityReader>(),
    };
    const RealEngineServices::SharedDesktop given = desktop;
    const EngineServices services = RealEngineServices::make(QtScheduler::main(), SystemClock::shared(),
                                                             std::make_shared<FakePermissionProbe>(), sessionEvents,
                                                             std::move(desktop));
    EXPECT_EQ(services.sessionEvents.get(), sessionEvents.get());
    // The desktop services are the application's own, not a second set.
    EXPECT_EQ(services.workspace, given.workspace);
    EXPECT_EQ(services.pasteboard, given.pasteboard);
    EXPECT_EQ(services.keyboard, given.keyboard);
    ASSERT_TRUE(services.makePathMonitor);
    std::unique_ptr<NetworkPathMonitor> first = services.makePathMonitor();
    std::unique_ptr<NetworkPathMonitor> second = services.makePathMonitor();
    EXPECT_NE(dynamic_cast<QtNetworkPathMonitor*>(first.get()), nullptr);
    EXPECT_NE(first.get(), second.get());
}
