// One tap underneath, several listeners: each sees what it asked for, only while it is
// installed, and the tap runs exactly while someone listens.
#include "Platform/SharedInputEventTap.h"
#include "Platform/fake/FakeInputEventTap.h"

#include <gtest/gtest.h>

namespace {

using Type = InputEvent::Type;

// Builds an event with only the type and key code set; all other fields keep their defaults.
InputEvent event(Type type, qint64 keyCode = 0)
{
    InputEvent e;
    e.type = type;
    e.keyCode = keyCode;
    return e;
}

class SharedInputEventTapTest : public ::testing::Test {
protected:
    // Each call creates a new fake tap with a fresh record appended to made, so made.size() counts
    // the underlying taps started. refuse is read at creation, so changing it affects only taps
    // made afterwards.
    SharedInputEventTap shared { [this]() -> std::unique_ptr<InputEventTap> {
        auto record = std::make_shared<FakeInputEventTap::Record>();
        record->refuseInstall = refuse;
        made.append(record);
        return std::make_unique<FakeInputEventTap>(record);
    } };
    QList<std::shared_ptr<FakeInputEventTap::Record>> made;
    bool refuse = false;

    // Hands `e` to the tap underneath, as its thread would.
    bool emit(const InputEvent& e)
    {
        // Returns false when no underlying tap exists or the newest one has no handler, meaning
        // nothing is listening. Events always go to the newest tap, which is the live one.
        if (made.isEmpty() || !made.last()->handler)
            return false;
        made.last()->handler(e);
        return true;
    }
};

} // namespace

TEST_F(SharedInputEventTapTest, EachListenerSeesItsOwnTypesFromOneTap)
{
    QList<InputEvent> keys;
    QList<InputEvent> clicks;
    auto keysTap = shared.makeTap();
    auto clicksTap = shared.makeTap();
    ASSERT_TRUE(keysTap->install(InputEvent::maskBit(Type::keyDown), [&](const InputEvent& e) { keys.append(e); }));
    ASSERT_TRUE(clicksTap->install(InputEvent::maskBit(Type::leftMouseDown),
                                   [&](const InputEvent& e) { clicks.append(e); }));
    // Only one underlying tap is created for both listeners.
    ASSERT_EQ(made.size(), 1) << "the second listener joins the running tap";

    emit(event(Type::keyDown, 9));
    emit(event(Type::leftMouseDown));
    // keyUp is in neither mask, so nobody receives it.
    emit(event(Type::keyUp, 9));
    emit(event(Type::tapDisabledByTimeout));
    // keys holds keyDown and the timeout, and clicks holds leftMouseDown and the timeout. The
    // timeout event is delivered regardless of each listener's mask.
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0].keyCode, 9);
    EXPECT_EQ(keys[1].type, Type::tapDisabledByTimeout) << "a switched-off tap concerns everyone";
    ASSERT_EQ(clicks.size(), 2);
    EXPECT_EQ(clicks[0].type, Type::leftMouseDown);
}

TEST_F(SharedInputEventTapTest, AStoppedListenerHearsNothingAndTheLastOneStopsTheTap)
{
    int first = 0;
    int second = 0;
    auto a = shared.makeTap();
    auto b = shared.makeTap();
    const quint64 keys = InputEvent::maskBit(Type::keyDown);
    ASSERT_TRUE(a->install(keys, [&](const InputEvent&) { ++first; }));
    ASSERT_TRUE(b->install(keys, [&](const InputEvent&) { ++second; }));

    a->stop();
    emit(event(Type::keyDown));
    EXPECT_EQ(first, 0);
    // Stopping a leaves b receiving, and the underlying tap keeps running.
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(shared.isRunning());
    EXPECT_FALSE(a->install(keys, [&](const InputEvent&) { ++first; })) << "a listener is not reused after stop";

    // Destroying the last installed listener stops the underlying tap, and it is stopped exactly
    // once.
    b.reset();
    EXPECT_FALSE(shared.isRunning());
    EXPECT_EQ(made.last()->stopCount, 1);

    // A new listener starts a new tap underneath.
    auto c = shared.makeTap();
    ASSERT_TRUE(c->install(keys, [&](const InputEvent&) { ++first; }));
    // The stopped tap is not restarted; installing c creates a second underlying tap, and emit
    // reaches c through it.
    EXPECT_EQ(made.size(), 2);
    emit(event(Type::keyDown));
    EXPECT_EQ(first, 1);
}

TEST_F(SharedInputEventTapTest, SwallowedButtonsAreEveryInstalledListenersTogether)
{
    auto engine = shared.makeTap();
    auto shortcut = shared.makeTap();
    const quint64 keys = InputEvent::maskBit(Type::keyDown);
    ASSERT_TRUE(shortcut->install(keys, [](const InputEvent&) {}));
    // A listener's buttons are held until it is installed, so the underlying tap still has none at
    // this point.
    engine->setSwallowedButtons({ 3 });
    EXPECT_TRUE(made.last()->swallowedButtons.isEmpty()) << "not before the listener is installed";
    ASSERT_TRUE(engine->install(keys, [](const InputEvent&) {}));
    // The underlying set is the union of installed listeners' buttons. shortcut has none, so only
    // 3 appears, and a later change replaces the listener's share.
    EXPECT_EQ(made.last()->swallowedButtons, (QSet<qint64> { 3 }));
    engine->setSwallowedButtons({ 3, 4 });
    EXPECT_EQ(made.last()->swallowedButtons, (QSet<qint64> { 3, 4 }));
    engine->stop();
    // Stopping engine removes its buttons, and no other listener holds any.
    EXPECT_TRUE(made.last()->swallowedButtons.isEmpty()) << "a stopped listener's buttons are given back";
}

TEST_F(SharedInputEventTapTest, ARefusedTapFailsTheInstallAndALaterInstallTriesAgain)
{
    refuse = true;
    auto a = shared.makeTap();
    // The refused underlying install fails the listener's install, leaves nothing running and
    // reports no flags.
    EXPECT_FALSE(a->install(InputEvent::maskBit(Type::keyDown), [](const InputEvent&) {}));
    EXPECT_FALSE(shared.isRunning());
    EXPECT_EQ(a->currentFlags(), 0u);

    refuse = false;
    auto b = shared.makeTap();
    ASSERT_TRUE(b->install(InputEvent::maskBit(Type::keyDown), [](const InputEvent&) {}));
    // The refused tap is not reused; the next install creates a new one.
    EXPECT_EQ(made.size(), 2);
    made.last()->flags = InputEvent::flagControl;
    // currentFlags reads straight through to the running tap's record.
    EXPECT_EQ(b->currentFlags(), InputEvent::flagControl);
}
