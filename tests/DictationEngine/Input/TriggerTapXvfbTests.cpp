// Trigger recognition fed by the real X11 tap and hot keys on an X server of the test's
// own, with XTest standing in for the user's keyboard and mouse, and a fake engine.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "DictationEngine/InputTap.h"
#include "DictationEngine/TriggerRecognizer.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/linux/X11GlobalHotKeys.h"
#include "Platform/linux/X11InputEventTap.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"
#include "tests/DictationEngine/Input/FakeTriggerSink.h"

// Xlib last: its macros would break Qt's headers too.
#include "support/X11TestClient.h"

#include <X11/keysym.h>

namespace {

// Fixture shared by every test below. Each test gets its own X server and an XTest client, plus a
// fake sink set up with three triggers: a Control hold at 180 ms in bilingual mode, mouse button 3
// in English, and key 40 with Shift in English. The real hot keys and the real event tap both feed
// one TriggerRecognizer.
class TriggerTapXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        // When the private server cannot start, the test is skipped with the server's reason
        // rather than failed.
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        client = std::make_unique<X11TestClient>(server.displayName());
        ASSERT_TRUE(client->isOpen());
        // The sink reads the scheduler's clock, so its pressAt and beganAtTimes values share a
        // time base with the uptime reads the tests take.
        sink.clock = &scheduler.clock();
        sink.configuredTriggers = { TriggerKind::controlHold(DictationMode::bilingual, 180),
                                    TriggerKind::mouseButton(3, DictationMode::english),
                                    TriggerKind::key(40, TriggerKind::modifierShift, DictationMode::english) };
        hotKeys = std::make_unique<X11GlobalHotKeys>(SystemClock::shared(), server.displayName());
        recognizer = std::make_unique<TriggerRecognizer>(sink, scheduler, *hotKeys);
        // Both callbacks hold only a weak pointer to m_alive plus a raw recognizer pointer.
        // TearDown resets m_alive first, so a tap event or gate tick that arrives later is dropped
        // instead of calling into the recognizer.
        std::weak_ptr<bool> alive = m_alive;
        TriggerRecognizer* target = recognizer.get();
        router = std::make_unique<InputTapRouter>(
            std::make_unique<X11InputEventTap>(SystemClock::shared(), server.displayName()), scheduler,
            QSet<qint64> { 3 }, [alive, target](const InputEvent& event) {
                if (!alive.expired())
                    target->handleTapEvent(event);
            });
        // If install fails the test aborts here, before any hot key is registered or the gate
        // timer starts.
        ASSERT_TRUE(router->install(InputTapRouter::eventMask()));
        // Hot-key grabs are registered for the same trigger list the sink reports as configured.
        recognizer->registerHotKeys(sink.configuredTriggers);
        // gateTick runs repeatedly at TriggerRecognizer::gateInterval, behind the same liveness
        // guard as tap events.
        gateTimer = scheduler.every(TriggerRecognizer::gateInterval, [alive, target] {
            if (!alive.expired())
                target->gateTick();
        });
    }

    void TearDown() override
    {
        // A gateTimer of 0 means SetUp stopped before scheduling it, for example when the server
        // failed to start.
        if (gateTimer)
            scheduler.cancel(gateTimer);
        m_alive.reset();
        // The router may be null when SetUp skipped or failed before creating it.
        if (router)
            router->stop();
    }

    bool waitFor(const std::function<bool()>& done, int ms = 5000) { return TestEnvironment::waitUntil(done, ms); }
    // Returns once everything sent so far has been handled: events arrive in order, so
    // a marker key seen down and up again comes after all of it.
    void settle()
    {
        // 101 is the code under which the recognizer lists F9 among its held keys.
        constexpr qint64 f9 = 101;
        client->key(XK_F9, true);
        // These waits use EXPECT rather than ASSERT, so a timeout is reported but the calling test
        // carries on.
        EXPECT_TRUE(waitFor([&] { return recognizer->heldKeys().keys.contains(f9); }));
        client->key(XK_F9, false);
        EXPECT_TRUE(waitFor([&] { return !recognizer->heldKeys().keys.contains(f9); }));
    }

    QtScheduler& scheduler = QtScheduler::main();
    PrivateXServer server;
    std::unique_ptr<X11TestClient> client;
    FakeTriggerSink sink;
    std::unique_ptr<X11GlobalHotKeys> hotKeys;
    std::unique_ptr<TriggerRecognizer> recognizer;
    std::unique_ptr<InputTapRouter> router;
    Scheduler::TimerId gateTimer = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

TEST_F(TriggerTapXvfbTest, AHeldModifierBeginsATurnAtItsThresholdWithThePressesOwnTime)
{
    // The press is bracketed by two uptime reads, and pressAt must fall between them with 2 ms of
    // slack on each side.
    const double beforePress = scheduler.clock().uptime();
    client->key(XK_Control_L, true);
    const double afterPress = scheduler.clock().uptime();
    ASSERT_TRUE(waitFor([&] { return !sink.begins.isEmpty(); }));
    const FakeTriggerSink::Begin begin = sink.begins[0];
    EXPECT_EQ(begin.origin, TurnOrigin::modifier(0));
    EXPECT_EQ(begin.mode, DictationMode::bilingual);
    // The press time is the key event's own, not the moment the hold fired.
    EXPECT_GE(begin.pressAt, beforePress - 0.002);
    EXPECT_LE(begin.pressAt, afterPress + 0.002);
    // The turn must begin at least 178 ms after the press, which is the 180 ms hold threshold less
    // 2 ms of tolerance.
    EXPECT_GE(sink.beganAtTimes[0] - begin.pressAt, 0.180 - 0.002);
    // Exactly one warm call is expected for this hold, with the value shown.
    EXPECT_EQ(sink.warmCalls, QList<double> { 1.5 });

    client->key(XK_Control_L, false);
    // Releasing Control after the turn has begun counts as a release, not a cancel.
    ASSERT_TRUE(waitFor([&] { return sink.releases == 1; }));
    EXPECT_TRUE(sink.cancels.isEmpty());
}

TEST_F(TriggerTapXvfbTest, TypingIntoAYoungHoldCancelsItAndIntoAnOlderOneDoesNot)
{
    client->key(XK_Control_L, true);
    ASSERT_TRUE(waitFor([&] { return !sink.begins.isEmpty(); }));
    // However long the machine takes to deliver the key, the turn counts as young.
    sink.turn->beganAt = scheduler.clock().uptime() + 100;
    client->tap(XK_k);
    ASSERT_TRUE(waitFor([&] { return !sink.cancels.isEmpty(); }));
    EXPECT_EQ(sink.cancels[0].reason, QStringLiteral("key_chord"));
    EXPECT_FALSE(sink.cancels[0].dismissed);
    client->key(XK_Control_L, false);
    // settle makes sure the Control release has been handled before the events are cleared.
    settle();

    // Clearing events leaves begins and cancels intact, which is why the second turn is counted as
    // begins.size() == 2.
    sink.events.clear();
    client->key(XK_Control_L, true);
    ASSERT_TRUE(waitFor([&] { return sink.begins.size() == 2; }));
    sink.turn->beganAt = scheduler.clock().uptime() - 10; // a turn well under way
    client->tap(XK_k);
    settle();
    // Only the cancel from the first round remains; typing into the 10-second-old turn added none.
    EXPECT_EQ(sink.cancels.size(), 1);
    client->key(XK_Control_L, false);
    // Only the second turn reaches release, because the first was cancelled.
    ASSERT_TRUE(waitFor([&] { return sink.releases == 1; }));
}

TEST_F(TriggerTapXvfbTest, AKeyTypedWhileTheHoldIsTimedBlocksIt)
{
    client->key(XK_Control_L, true);
    // The c is typed while Control is down but before the 180 ms threshold has passed.
    client->tap(XK_c); // Control-C: a shortcut, not dictation
    // The predicate is never true, so this simply waits 400 ms, more than twice the hold
    // threshold.
    TestEnvironment::waitUntil([] { return false; }, 400); // well past the hold time
    client->key(XK_Control_L, false);
    settle();
    EXPECT_TRUE(sink.begins.isEmpty());
}

TEST_F(TriggerTapXvfbTest, AHotKeyChordBeginsAndReleasesATurn)
{
    client->key(XK_Shift_L, true);
    client->key(XK_k, true);
    ASSERT_TRUE(waitFor([&] { return !sink.begins.isEmpty(); }));
    EXPECT_EQ(sink.begins[0].origin, TurnOrigin::key(1));
    EXPECT_EQ(sink.begins[0].mode, DictationMode::english);
    client->key(XK_k, false);
    // Releasing the chord's non-modifier key is enough to release the turn, while Shift is still
    // held.
    ASSERT_TRUE(waitFor([&] { return sink.releases == 1; }));
    client->key(XK_Shift_L, false);
    settle();
    // Releasing Shift afterwards must not start a second turn.
    EXPECT_EQ(sink.begins.size(), 1);
}

TEST_F(TriggerTapXvfbTest, AMouseTriggerBeginsAndReleasesATurnAndItsClicksReachNoOtherClient)
{
    // The covering window sits under the pointer at (50, 50) and counts the button events it
    // receives.
    const Window window = client->createCoveringWindow();
    ASSERT_NE(window, Window(None));
    client->moveTo(50, 50);
    client->button(8, true);
    ASSERT_TRUE(waitFor([&] { return !sink.begins.isEmpty(); }));
    EXPECT_EQ(sink.begins[0].origin, TurnOrigin::mouse(3));
    EXPECT_EQ(sink.begins[0].mode, DictationMode::english);
    client->button(8, false);
    ASSERT_TRUE(waitFor([&] { return sink.releases == 1; }));
    // None of the trigger's button-8 events reached the window.
    EXPECT_EQ(client->buttonEventsReceived(8), 0);

    // An ordinary click still reaches the window.
    client->click(9);
    settle();
    EXPECT_EQ(client->buttonEventsReceived(9), 2);
}

TEST_F(TriggerTapXvfbTest, EscapeCancelsATurnAndDismissesAFailure)
{
    // An active mouse turn is planted directly in the sink, with no input involved.
    sink.turn = TriggerSink::ActiveTurn { TurnOrigin::mouse(3), scheduler.clock().uptime(), false };
    sink.engineState = EngineState::listening(DictationMode::bilingual);
    client->tap(XK_Escape);
    ASSERT_TRUE(waitFor([&] { return !sink.cancels.isEmpty(); }));
    EXPECT_EQ(sink.cancels[0].reason, QStringLiteral("escape"));
    EXPECT_TRUE(sink.cancels[0].dismissed);

    // In the failed state, Escape returns the engine to idle.
    sink.engineState = EngineState::failed(EngineError::noSpeech());
    client->tap(XK_Escape);
    ASSERT_TRUE(waitFor([&] { return sink.engineState == EngineState::idle(); }));

    // In the pasted state, Escape produces no sink events and leaves the state unchanged.
    sink.engineState = EngineState::pasted(QStringLiteral("text"));
    sink.events.clear();
    client->tap(XK_Escape);
    settle();
    EXPECT_TRUE(sink.events.isEmpty());
    EXPECT_EQ(sink.engineState, EngineState::pasted(QStringLiteral("text")));
}
