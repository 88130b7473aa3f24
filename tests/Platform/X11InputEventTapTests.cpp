// The X11 input tap on an X server of the test's own, driven by XTest from a second
// client as a user's keyboard and mouse would drive it.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Platform/SystemClock.h"
#include "Platform/linux/SyntheticInputLedger.h"
#include "Platform/linux/X11InputEventTap.h"
#include "support/PrivateXServer.h"
#include "support/X11TestClient.h"

#include <QThread>

#include <X11/keysym.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Type = InputEvent::Type;

const quint64 kAllTypes = InputEvent::maskBit(Type::flagsChanged) | InputEvent::maskBit(Type::keyDown)
    | InputEvent::maskBit(Type::keyUp) | InputEvent::maskBit(Type::leftMouseDown)
    | InputEvent::maskBit(Type::leftMouseUp) | InputEvent::maskBit(Type::otherMouseDown)
    | InputEvent::maskBit(Type::otherMouseUp) | InputEvent::maskBit(Type::scrollWheel);

// What the tap's handler saw, and on which thread.
struct Received {
    std::mutex lock;
    QList<InputEvent> events;
    QStringList threads;

    InputEventTap::Handler handler()
    {
        return [this](const InputEvent& event) {
            std::lock_guard guard(lock);
            events.append(event);
            threads.append(QThread::currentThread()->objectName());
        };
    }
    QList<InputEvent> snapshot()
    {
        std::lock_guard guard(lock);
        return events;
    }
    // Waits until `count` events arrived; answers them.
    QList<InputEvent> waitFor(qsizetype count, std::chrono::milliseconds timeout = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (snapshot().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return snapshot();
    }
};

class X11InputEventTapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        client = std::make_unique<X11TestClient>(server.displayName());
        ASSERT_TRUE(client->isOpen());
        tap = std::make_unique<X11InputEventTap>(SystemClock::shared(), server.displayName(), ledger);
    }

    // A marker key press and release, to know that everything sent before it arrived.
    void flushWith(KeySym marker, qsizetype expectedTotal)
    {
        client->tap(marker);
        received.waitFor(expectedTotal);
    }

    PrivateXServer server;
    std::unique_ptr<X11TestClient> client;
    SyntheticInputLedger ledger;
    std::unique_ptr<X11InputEventTap> tap;
    Received received;
};

} // namespace

TEST_F(X11InputEventTapTest, DeliversKeysAndButtonsInOrderOnItsOwnThread)
{
    ASSERT_TRUE(tap->install(kAllTypes, received.handler()));
    const double before = SystemClock::shared().uptime();
    client->key(XK_Control_L, true);
    client->tap(XK_k);
    client->key(XK_Control_L, false);
    client->click(8);
    client->click(4);

    const QList<InputEvent> events = received.waitFor(7);
    ASSERT_EQ(events.size(), 7);
    const std::tuple<Type, qint64, quint64> expected[] = {
        { Type::flagsChanged, 59, InputEvent::flagControl }, { Type::keyDown, 40, InputEvent::flagControl },
        { Type::keyUp, 40, InputEvent::flagControl },         { Type::flagsChanged, 59, 0 },
        { Type::otherMouseDown, 0, 0 },                       { Type::otherMouseUp, 0, 0 },
        { Type::scrollWheel, 0, 0 },
    };
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(events[i].type, std::get<0>(expected[i])) << i;
        if (events[i].type == Type::flagsChanged || events[i].type == Type::keyDown
            || events[i].type == Type::keyUp) {
            EXPECT_EQ(events[i].keyCode, std::get<1>(expected[i])) << i;
        }
        EXPECT_EQ(events[i].flags, std::get<2>(expected[i])) << i;
        // Event times come from the server's clock, which is this machine's uptime.
        EXPECT_GE(events[i].timestamp, before - 0.002) << i;
        EXPECT_LE(events[i].timestamp, SystemClock::shared().uptime() + 0.002) << i;
    }
    EXPECT_EQ(events[4].buttonNumber, 3);
    std::lock_guard guard(received.lock);
    for (const QString& thread : received.threads)
        EXPECT_EQ(thread, QStringLiteral("Pelmor Roduv input events"));
}

TEST_F(X11InputEventTapTest, DeliversOnlyTheTypesOfItsMask)
{
    ASSERT_TRUE(tap->install(InputEvent::maskBit(Type::keyDown), received.handler()));
    client->key(XK_Shift_L, true);
    client->key(XK_Shift_L, false);
    client->click(2);
    client->tap(XK_a);
    const QList<InputEvent> events = received.waitFor(1);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(received.snapshot().size(), 1);
    EXPECT_EQ(events[0].type, Type::keyDown);
    EXPECT_EQ(events[0].keyCode, 0); // A
}

TEST_F(X11InputEventTapTest, KnowsTheModifiersHeldNow)
{
    ASSERT_TRUE(tap->install(kAllTypes, received.handler()));
    client->key(XK_Super_L, true);
    received.waitFor(1);
    EXPECT_EQ(tap->currentFlags(), InputEvent::flagCommand);
    client->key(XK_Super_L, false);
    received.waitFor(2);
    EXPECT_EQ(tap->currentFlags(), 0u);
}

TEST_F(X11InputEventTapTest, SwallowsTriggerButtonsWithoutModifiersOnly)
{
    const Window window = client->createCoveringWindow();
    ASSERT_NE(window, Window(None));
    client->moveTo(100, 100);
    // Back (3) is a trigger; so is the left button, which is never taken away.
    tap->setSwallowedButtons({ 3, 0 });
    ASSERT_TRUE(tap->install(kAllTypes, received.handler()));

    client->click(8);
    client->click(1);
    client->click(9); // forward: not a trigger
    received.waitFor(6);
    EXPECT_EQ(client->buttonEventsReceived(8), 0); // swallowed: never reached the window
    EXPECT_EQ(client->buttonEventsReceived(1), 2);
    EXPECT_EQ(client->buttonEventsReceived(9), 2);
    const QList<InputEvent> events = received.snapshot();
    ASSERT_GE(events.size(), 2);
    EXPECT_EQ(events[0].type, Type::otherMouseDown); // the tap still sees a swallowed click
    EXPECT_EQ(events[1].type, Type::otherMouseUp);

    // With Control held the click is the application's.
    client->key(XK_Control_L, true);
    client->click(8);
    client->key(XK_Control_L, false);
    received.waitFor(10);
    EXPECT_EQ(client->buttonEventsReceived(8), 2);

    // CapsLock on does not let a trigger click through.
    client->tap(XK_Caps_Lock);
    client->click(8);
    client->tap(XK_Caps_Lock);
    received.waitFor(16);
    EXPECT_EQ(client->buttonEventsReceived(8), 2);

    // A button that stops being a trigger is given back.
    tap->setSwallowedButtons({});
    std::this_thread::sleep_for(100ms); // the tap's thread ungrabs
    client->click(8);
    received.waitFor(18);
    EXPECT_EQ(client->buttonEventsReceived(8), 4);
}

TEST_F(X11InputEventTapTest, LeavesOutTheProgramsOwnSyntheticKeys)
{
    ASSERT_TRUE(tap->install(kAllTypes, received.handler()));
    const double now = SystemClock::shared().uptime();
    const int control = client->keyCode(XK_Control_L);
    const int v = client->keyCode(XK_v);
    // The paste chord, announced as ours.
    for (auto [code, press] : { std::pair { control, true }, { v, true }, { v, false }, { control, false } })
        ledger.expect(code, press, now);
    client->key(XK_Control_L, true);
    client->tap(XK_v);
    client->key(XK_Control_L, false);
    flushWith(XK_x, 2);
    std::this_thread::sleep_for(50ms);
    const QList<InputEvent> events = received.snapshot();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].keyCode, 7); // X
    EXPECT_EQ(events[0].flags, 0u); // our Control never counted as held
}

TEST_F(X11InputEventTapTest, DeliversNothingOnceStopped)
{
    ASSERT_TRUE(tap->install(kAllTypes, received.handler()));
    client->tap(XK_a);
    received.waitFor(2);
    tap->stop();
    tap->stop(); // again: nothing
    client->tap(XK_b);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received.snapshot().size(), 2);
    EXPECT_FALSE(tap->install(kAllTypes, received.handler())); // a stopped tap is not reused
}

TEST(X11InputEventTap, RefusesWithoutAnXServer)
{
    X11InputEventTap tap(SystemClock::shared(), QByteArrayLiteral(":4711"));
    EXPECT_FALSE(tap.install(~quint64(0), [](const InputEvent&) {}));
    tap.stop();
}

TEST_F(X11InputEventTapTest, KeysCarryCapsLocksLockAsTheKeyboardHasIt)
{
    ASSERT_TRUE(tap->install(InputEvent::maskBit(Type::keyDown), received.handler()));
    client->tap(XK_v);
    client->tap(XK_Caps_Lock); // on
    client->tap(XK_v);
    client->tap(XK_Caps_Lock); // off again
    client->tap(XK_v);

    const QList<InputEvent> events = received.waitFor(3);
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].flags, 0u);
    EXPECT_EQ(events[1].flags, InputEvent::flagCapsLock);
    EXPECT_EQ(events[1].keyCode, 9);
    EXPECT_EQ(events[2].flags, 0u);
}

TEST_F(X11InputEventTapTest, ACapsLockAlreadyOnAtInstallCounts)
{
    client->tap(XK_Caps_Lock);
    ASSERT_TRUE(tap->install(InputEvent::maskBit(Type::keyDown), received.handler()));
    EXPECT_EQ(tap->currentFlags(), InputEvent::flagCapsLock);
    client->tap(XK_Caps_Lock);
    client->tap(XK_v);
    const QList<InputEvent> events = received.waitFor(1);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].flags, 0u);
}
