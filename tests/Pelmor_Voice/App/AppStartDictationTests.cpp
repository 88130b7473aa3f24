// Starting hands-free dictation from the desktop: `--start-dictation` in a later copy or
// the first one, and the StartDictation() call of another program.
#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/HandsFreeCursorBridge.h"

#include <gtest/gtest.h>

namespace {

// The shared bridge's "app_intent" triggers and whether the launch had finished at each.
class TriggerWatch {
public:
    explicit TriggerWatch(AppHarness& app)
    {
        HandsFreeCursorBridge::shared().resetLiveTest();
        m_connection = QObject::connect(&HandsFreeCursorBridge::shared(), &HandsFreeCursorBridge::lastTriggeredAtChanged,
                                        [this, &app] {
                                            if (HandsFreeCursorBridge::shared().lastTriggeredAt())
                                                afterLaunch.append(app.delegate && app.delegate->launchFinished());
                                        });
    }
    ~TriggerWatch()
    {
        QObject::disconnect(m_connection);
        HandsFreeCursorBridge::shared().resetLiveTest();
    }
    QList<bool> afterLaunch;

private:
    QMetaObject::Connection m_connection;
};

} // namespace

TEST(AppStartDictation, ALaterCopyAsksTheRunningOneToStartAndBringsNoWindowForward)
{
    AppHarness app;
    app.instance->answer = SingleInstance::Claim::secondary;
    app.make({ "pelmor-voice", "--start-dictation" });
    ASSERT_TRUE(app.launch());
    EXPECT_EQ(app.instance->startRequests, 1);
    EXPECT_TRUE(app.instance->handedOver.isEmpty()) << "an empty hand-over would open a window";
    EXPECT_EQ(app.exits, (QList<int> { 0 }));

    // With a link as well, both go over; an unanswered request ends the copy with a failure.
    AppHarness both;
    both.instance->answer = SingleInstance::Claim::secondary;
    both.instance->handOverSucceeds = false;
    both.make({ "pelmor-voice", "pelmorvoice://wake/cursor", "--start-dictation" });
    ASSERT_TRUE(both.launch());
    EXPECT_EQ(both.instance->handedOver, (QList<QStringList> { { "pelmorvoice://wake/cursor" } }));
    EXPECT_EQ(both.instance->startRequests, 1);
    EXPECT_EQ(both.exits, (QList<int> { 1 }));
}

TEST(AppStartDictation, TheFirstCopyStartsOnceItsLaunchHasFinished)
{
    AppHarness app;
    TriggerWatch triggers(app);
    app.auth.defaults->setBool("onboardingCompleted", true);
    app.make({ "pelmor-voice", "--start-dictation" });
    ASSERT_TRUE(app.launch());
    app.auth.scheduler.runPending();
    EXPECT_EQ(triggers.afterLaunch, QList<bool> { true });
    EXPECT_EQ(HandsFreeCursorBridge::shared().lastTriggerSource(), std::optional<QString>("app_intent"));
    EXPECT_EQ(app.instance->startRequests, 0);
}

TEST(AppStartDictation, ACallDuringTheLaunchWaitsForItsEndAndLaterCallsActAtOnce)
{
    AppHarness app;
    TriggerWatch triggers(app);
    app.auth.defaults->setBool("onboardingCompleted", true);
    app.instance->observer = [&](const QString& call) {
        if (call == QStringLiteral("claim")) {
            EXPECT_TRUE(app.instance->startDictation());
        }
    };
    app.make();
    ASSERT_TRUE(app.launch());
    app.auth.scheduler.runPending();
    EXPECT_EQ(triggers.afterLaunch, QList<bool> { true });

    // Cleared, so the next record is a change even within the same millisecond.
    HandsFreeCursorBridge::shared().resetLiveTest();
    ASSERT_TRUE(app.instance->startDictation());
    app.auth.scheduler.runPending();
    EXPECT_EQ(triggers.afterLaunch, (QList<bool> { true, true }));
}
