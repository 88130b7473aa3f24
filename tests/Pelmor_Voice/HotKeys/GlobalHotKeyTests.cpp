// The tidy hot keys over the fake hot-key layer: registration, refusals, the one handler
// and dispatch through a posted step.
#include "Pelmor_Voice/GlobalHotKey.h"
#include "Platform/GlobalHotKeys.h"
#include "Platform/fake/FakeGlobalHotKeys.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"

#include <gtest/gtest.h>

namespace {

// Control with Option, which the log shows as mods=6144; Control with Shift shows as mods=4608.
constexpr quint32 kControlOption = TidyShortcut::modifierControl | TidyShortcut::modifierOption;
const TidyShortcut controlOptionT { 17, kControlOption };
const TidyShortcut controlShiftK { 40, TidyShortcut::modifierControl | TidyShortcut::modifierShift };
const TidyShortcut commandF5 { 96, TidyShortcut::modifierCommand };

// hotKey is declared after platform and scheduler, so both exist when its initializer passes them
// in.
class GlobalHotKeyTest : public ::testing::Test {
protected:
    // The action handed to registerShortcuts; each run of it adds one to `actions`.
    std::function<void()> counting()
    {
        return [this] { ++actions; };
    }

    // Collects log lines, which the tests read by category ("tidy").
    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    FakeScheduler scheduler;
    std::shared_ptr<FakeGlobalHotKeys> platform = std::make_shared<FakeGlobalHotKeys>();
    GlobalHotKey hotKey { platform, scheduler };
    int actions = 0;
};

} // namespace

TEST_F(GlobalHotKeyTest, RegistersEachShortcutNumberedByItsPlace)
{
    EXPECT_TRUE(hotKey.registerShortcuts({ controlOptionT, controlShiftK }, counting()).isEmpty());
    // refs are the shortcuts' places in the list, counted from 1, and the platform registrations
    // use the same numbers.
    EXPECT_EQ(hotKey.refs(), (QList<quint32> { 1, 2 }));
    EXPECT_EQ(platform->registered().value(1), (FakeGlobalHotKeys::Registration { 17, kControlOption }));
    EXPECT_EQ(platform->registered().value(2), (FakeGlobalHotKeys::Registration { 40, controlShiftK.modifiers }));
    // The handler is installed (status=0) before any shortcut is registered.
    EXPECT_EQ(log->lines("tidy"),
              (QStringList { "tidy_hotkey_handler status=0", "tidy_hotkey_register key=17 mods=6144 status=0",
                             "tidy_hotkey_register key=40 mods=4608 status=0" }));
}

TEST_F(GlobalHotKeyTest, AShortcutAnotherClientHoldsComesBackAloneAndTheOthersStillFire)
{
    // The fake answers statusTaken, logged as status=10, for this key and modifiers only.
    platform->refuse(controlShiftK.keyCode, controlShiftK.modifiers, GlobalHotKeys::statusTaken);
    const QList<TidyShortcut> failures = hotKey.registerShortcuts({ controlOptionT, controlShiftK, commandF5 }, counting());
    EXPECT_EQ(failures, (QList<TidyShortcut> { controlShiftK }));
    // A refused shortcut leaves its place empty: the third shortcut stays 3 rather than moving up
    // to 2.
    EXPECT_EQ(hotKey.refs(), (QList<quint32> { 1, 3 }));
    EXPECT_TRUE(log->lines("tidy").contains("tidy_hotkey_register key=40 mods=4608 status=10"));

    // press returns whether the id is registered; the last lines of the next test but one show it
    // returning false once nothing is held.
    ASSERT_TRUE(platform->press(1, 0));
    EXPECT_EQ(actions, 0); // the action runs from a posted step
    scheduler.runPending();
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(log->lines("tidy").contains("tidy_hotkey_pressed id=1"));

    ASSERT_TRUE(platform->press(3, 0));
    // The release returns true but posts nothing; actions goes from 1 to 2 through the press
    // alone.
    ASSERT_TRUE(platform->release(3, 0)); // releases do nothing
    scheduler.runPending();
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(log->lines("tidy").filter("tidy_hotkey_pressed").size(), 2);
}

TEST_F(GlobalHotKeyTest, KeyCodesBeyondSixteenBitsAndUnknownKeysFail)
{
    platform->refuse(63, 0, GlobalHotKeys::statusNoSuchKey);
    // 0x10011 needs more than 16 bits, so it is refused before it reaches the platform rather than
    // passed on cut down.
    const TidyShortcut wide { 0x10011, kControlOption };
    const TidyShortcut fn { 63, 0 };
    EXPECT_EQ(hotKey.registerShortcuts({ wide, fn, controlOptionT }, counting()), (QList<TidyShortcut> { wide, fn }));
    // Only place 3, controlOptionT, is held: 0x10011 is refused up front and the fake refuses key
    // 63.
    EXPECT_EQ(hotKey.refs(), (QList<quint32> { 3 }));
    // The wide code never reached the platform cut down to another key.
    EXPECT_EQ(platform->registered().size(), 1);
}

TEST_F(GlobalHotKeyTest, TheHandlerIsInstalledOnceAndEachRegistrationReplacesTheSet)
{
    // With an empty list nothing is registered and no handler is installed.
    EXPECT_TRUE(hotKey.registerShortcuts({}, counting()).isEmpty());
    EXPECT_FALSE(hotKey.hasHandler()); // nothing to handle yet
    EXPECT_EQ(platform->setHandlerCount(), 0);

    int second = 0;
    hotKey.registerShortcuts({ controlOptionT, controlShiftK }, counting());
    // The second call replaces both the set and the action: only commandF5 is held, under ref 1,
    // and a press runs `second`.
    hotKey.registerShortcuts({ commandF5 }, [&] { ++second; });
    // Two registrations install the handler once.
    EXPECT_EQ(platform->setHandlerCount(), 1);
    EXPECT_EQ(log->lines("tidy").filter("tidy_hotkey_handler").size(), 1);
    EXPECT_EQ(platform->registered().size(), 1);
    EXPECT_EQ(platform->registered().value(1), (FakeGlobalHotKeys::Registration { 96, TidyShortcut::modifierCommand }));

    ASSERT_TRUE(platform->press(1, 0));
    scheduler.runPending();
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(second, 1);

    // While a shortcut is being recorded, an empty list holds nothing and fires nothing.
    hotKey.registerShortcuts({}, counting());
    EXPECT_TRUE(platform->registered().isEmpty());
    // After an empty registration, id 1 is no longer registered, so the press is refused and
    // nothing is posted.
    EXPECT_FALSE(platform->press(1, 0));
    // The handler installed earlier stays in place.
    EXPECT_TRUE(hotKey.hasHandler());
}

TEST_F(GlobalHotKeyTest, UnregisterAllKeepsTheActionForTheNextRegistrationAndAPressAlreadyPostedStillRuns)
{
    hotKey.registerShortcuts({ controlOptionT }, counting());
    ASSERT_TRUE(platform->press(1, 0));
    // Drops the grabs but keeps the action, so the press posted before it still counts when the
    // scheduler runs.
    hotKey.unregisterAll();
    EXPECT_TRUE(hotKey.refs().isEmpty());
    EXPECT_TRUE(platform->registered().isEmpty());
    EXPECT_EQ(platform->unregisterCount(), 1);
    scheduler.runPending();
    EXPECT_EQ(actions, 1);
}

// Here a press is posted while the holder exists, and the holder is then destroyed before the
// scheduler runs.
TEST(GlobalHotKey, APressPostedBeforeTheHolderWentAwayDoesNothing)
{
    FakeScheduler scheduler;
    auto platform = std::make_shared<FakeGlobalHotKeys>();
    int actions = 0;
    {
        GlobalHotKey hotKey(platform, scheduler);
        hotKey.registerShortcuts({ controlOptionT }, [&] { ++actions; });
        ASSERT_TRUE(platform->press(1, 0));
    }
    // Destroying the holder removed its registrations.
    EXPECT_TRUE(platform->registered().isEmpty()); // the grabs went with it
    scheduler.runPending();
    // The posted step finds no holder and runs no action.
    EXPECT_EQ(actions, 0);
}
