// How X11's key codes, keysyms, buttons and timestamps become the tap's events, and how
// the program's own synthetic keys are told from everyone else's. No X server needed.
#include "Platform/linux/SyntheticInputLedger.h"
#include "Platform/linux/X11InputTranslator.h"
#include "Platform/linux/X11KeyCodes.h"
#include "Platform/linux/X11ServerTime.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace {

using Kind = X11InputTranslator::RawEvent::Kind;
using Type = InputEvent::Type;

constexpr int kXTestKeyboard = 5;
constexpr int kRealKeyboard = 7;
constexpr int kXTestPointer = 4;

// Xvfb's default US keymap for the keys these tests press.
std::vector<unsigned long> usKeysyms()
{
    std::vector<unsigned long> keysyms(256, 0);
    keysyms[9] = XK_Escape;
    keysyms[37] = XK_Control_L;
    keysyms[105] = XK_Control_R;
    keysyms[50] = XK_Shift_L;
    keysyms[64] = XK_Alt_L;
    keysyms[108] = XK_Alt_R;
    keysyms[92] = XK_ISO_Level3_Shift;
    keysyms[133] = XK_Super_L;
    keysyms[134] = XK_Super_R;
    keysyms[66] = XK_Caps_Lock;
    keysyms[45] = XK_k;
    keysyms[55] = XK_v;
    return keysyms;
}

class X11InputTranslatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        translator.setKeysyms(usKeysyms());
        translator.setXTestDevices({ kXTestKeyboard, kXTestPointer });
    }

    std::optional<InputEvent> key(bool press, int code, int source = kXTestKeyboard)
    {
        return translator.translate({ press ? Kind::keyPress : Kind::keyRelease, code, source, 0 }, 100.0);
    }
    std::optional<InputEvent> button(bool press, int xButton, int source = kXTestPointer)
    {
        return translator.translate({ press ? Kind::buttonPress : Kind::buttonRelease, xButton, source, 0 }, 100.0);
    }

    SyntheticInputLedger ledger;
    X11InputTranslator translator { ledger };
};

} // namespace

TEST(X11KeyCodes, KeysTranslateByTheirPlaceBothWays)
{
    struct Case {
        int xKeyCode;
        qint64 stored;
    };
    // Escape, K, Space, Return, V, A, F1, F13, keypad Enter, left arrow, ISO key, JIS yen.
    const Case cases[] = { { 9, 53 }, { 45, 40 }, { 65, 49 }, { 36, 36 }, { 55, 9 }, { 38, 0 },
                           { 67, 122 }, { 191, 105 }, { 104, 76 }, { 113, 123 }, { 94, 10 }, { 132, 93 } };
    for (const Case& c : cases) {
        EXPECT_EQ(X11KeyCodes::keyCodeForPlace(c.xKeyCode), c.stored) << c.xKeyCode;
        EXPECT_EQ(X11KeyCodes::xKeyCodeForKeyCode(c.stored), c.xKeyCode) << c.stored;
    }
}

TEST(X11KeyCodes, KeysWithoutAPlaceGetCodesThatMatchNoTrigger)
{
    // Pause (X 127) has no stored code; fn (63) has no X key.
    EXPECT_EQ(X11KeyCodes::keyCodeForPlace(127), InputEvent::unmappedKeyBase + 127);
    EXPECT_FALSE(X11KeyCodes::xKeyCodeForKeyCode(63));
    EXPECT_FALSE(X11KeyCodes::xKeyCodeForKeyCode(-1));
    EXPECT_FALSE(X11KeyCodes::xKeyCodeForKeyCode(InputEvent::unmappedKeyBase + 127));
    // Every stored code in the table maps back to the same X key.
    for (int x = 0; x < 256; ++x) {
        const qint64 stored = X11KeyCodes::keyCodeForPlace(x);
        if (stored < InputEvent::unmappedKeyBase) {
            EXPECT_EQ(X11KeyCodes::xKeyCodeForKeyCode(stored), x);
        }
    }
}

TEST(X11KeyCodes, ModifierKeysymsNameTheirKindAndSide)
{
    struct Case {
        unsigned long keysym;
        qint64 code;
        quint64 flag;
    };
    const Case cases[] = {
        { XK_Control_L, 59, InputEvent::flagControl }, { XK_Control_R, 62, InputEvent::flagControl },
        { XK_Shift_L, 56, InputEvent::flagShift },     { XK_Shift_R, 60, InputEvent::flagShift },
        { XK_Alt_L, 58, InputEvent::flagOption },      { XK_Alt_R, 61, InputEvent::flagOption },
        { XK_ISO_Level3_Shift, 61, InputEvent::flagOption }, { XK_Super_L, 55, InputEvent::flagCommand },
        { XK_Super_R, 54, InputEvent::flagCommand },   { XK_Caps_Lock, 57, 0 },
    };
    for (const Case& c : cases) {
        const auto modifier = X11KeyCodes::modifierForKeysym(c.keysym);
        ASSERT_TRUE(modifier) << c.keysym;
        EXPECT_EQ(modifier->keyCode, c.code);
        EXPECT_EQ(modifier->flag, c.flag);
    }
    EXPECT_FALSE(X11KeyCodes::modifierForKeysym(XK_k));
    EXPECT_FALSE(X11KeyCodes::modifierForKeysym(XK_Num_Lock));
}

TEST(X11KeyCodes, ButtonsAreNumberedLeftRightMiddleThenExtras)
{
    const std::pair<int, qint64> cases[] = { { 1, 0 }, { 3, 1 }, { 2, 2 }, { 8, 3 }, { 9, 4 }, { 12, 7 } };
    for (const auto& [x, stored] : cases) {
        EXPECT_EQ(X11KeyCodes::buttonNumberForXButton(x), stored);
        EXPECT_EQ(X11KeyCodes::xButtonForButtonNumber(stored), x);
    }
    for (int wheel = 4; wheel <= 7; ++wheel) {
        EXPECT_TRUE(X11KeyCodes::isWheelButton(wheel));
        EXPECT_FALSE(X11KeyCodes::buttonNumberForXButton(wheel));
    }
    EXPECT_FALSE(X11KeyCodes::xButtonForButtonNumber(-1));
}

TEST(X11ServerTime, PlacesServerMillisecondsNearNowAcrossTheWrap)
{
    // 300 ms in the past.
    EXPECT_DOUBLE_EQ(X11ServerTime::toUptime(999'700, 1000.0), 999.7);
    // Uptime beyond 2^32 ms (about 49.7 days): the low 32 bits still place the event.
    const double now = 5'000'000.250; // 5e9 ms
    const auto nowMs = std::uint64_t(5'000'000'250);
    const unsigned long serverTime = (nowMs - 40) & 0xFFFFFFFFu;
    EXPECT_NEAR(X11ServerTime::toUptime(serverTime, now), now - 0.040, 1e-9);
    // A server time just past the wrap while now is just before it.
    const double beforeWrap = 4'294'967.290; // 2^32 ms - 6 ms
    EXPECT_NEAR(X11ServerTime::toUptime(3, beforeWrap), 4'294'967.299, 1e-9);
    // The server's "current time" names no moment.
    EXPECT_EQ(X11ServerTime::toUptime(0, 1000.0), 0.0);
}

TEST(SyntheticInputLedger, ClaimsEachAnnouncedEventOnceAndForgetsOldOnes)
{
    SyntheticInputLedger ledger;
    ledger.expect(37, true, 10.0);
    ledger.expect(55, true, 10.0);
    EXPECT_FALSE(ledger.claim(37, false, 10.01)); // a release was not announced
    EXPECT_TRUE(ledger.claim(55, true, 10.01));
    EXPECT_FALSE(ledger.claim(55, true, 10.02)); // used up
    EXPECT_TRUE(ledger.claim(37, true, 10.02));

    ledger.expect(36, true, 20.0);
    EXPECT_FALSE(ledger.claim(36, true, 20.0 + SyntheticInputLedger::lifetimeSeconds + 0.1));
}

TEST_F(X11InputTranslatorTest, ModifierKeysBecomeFlagChangesWithTheFlagsAfterTheChange)
{
    const auto down = key(true, 37);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->type, Type::flagsChanged);
    EXPECT_EQ(down->keyCode, 59);
    EXPECT_EQ(down->flags, InputEvent::flagControl);

    const auto shift = key(true, 50);
    EXPECT_EQ(shift->flags, InputEvent::flagControl | InputEvent::flagShift);
    const auto letter = key(true, 45);
    EXPECT_EQ(letter->type, Type::keyDown);
    EXPECT_EQ(letter->keyCode, 40);
    EXPECT_EQ(letter->flags, InputEvent::flagControl | InputEvent::flagShift);

    EXPECT_EQ(key(false, 37)->flags, InputEvent::flagShift);
    EXPECT_EQ(key(false, 45)->type, Type::keyUp);
    EXPECT_EQ(key(false, 50)->flags, 0u);
    EXPECT_EQ(translator.flags(), 0u);
}

TEST_F(X11InputTranslatorTest, AltGrAndTheRightHandKeysKeepTheirSide)
{
    EXPECT_EQ(key(true, 92)->keyCode, 61);
    EXPECT_EQ(key(true, 134)->keyCode, 54);
    EXPECT_EQ(translator.flags(), InputEvent::flagOption | InputEvent::flagCommand);
}

TEST_F(X11InputTranslatorTest, ARepeatedReleaseChangesNothingAndAKeyDownElsewhereStaysDown)
{
    key(true, 37, kRealKeyboard); // the user holds Control
    key(true, 37, kXTestKeyboard);
    key(false, 37, kXTestKeyboard);
    const auto again = key(false, 37, kXTestKeyboard); // XTest may repeat a release
    ASSERT_TRUE(again);
    EXPECT_EQ(again->flags, InputEvent::flagControl); // the real key is still down
}

TEST_F(X11InputTranslatorTest, KeysDownAtTheStartCountUntilReleased)
{
    translator.seedHeldKeys({ 37 });
    EXPECT_EQ(translator.flags(), InputEvent::flagControl);
    EXPECT_EQ(key(false, 37, kRealKeyboard)->flags, 0u);
}

TEST_F(X11InputTranslatorTest, OwnSyntheticKeysAreDroppedOnlyWhenTheyComeFromXTest)
{
    ledger.expect(37, true, 100.0);
    ledger.expect(55, true, 100.0);
    // The same key from a real keyboard is the user's, even while ours is expected.
    EXPECT_TRUE(key(true, 37, kRealKeyboard));
    EXPECT_TRUE(key(false, 37, kRealKeyboard));
    // Ours, from XTest: dropped, and not counted as down.
    EXPECT_FALSE(key(true, 37, kXTestKeyboard));
    EXPECT_EQ(translator.flags(), 0u);
    EXPECT_FALSE(key(true, 55, kXTestKeyboard));
    // A key nobody announced, from XTest (a test or a tool): delivered.
    const auto other = key(true, 45, kXTestKeyboard);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->keyCode, 40);
}

TEST_F(X11InputTranslatorTest, ButtonsAndWheelStepsBecomeMouseEvents)
{
    struct Case {
        bool press;
        int xButton;
        std::optional<Type> type;
        qint64 number;
    };
    const Case cases[] = {
        { true, 1, Type::leftMouseDown, 0 },   { false, 1, Type::leftMouseUp, 0 },
        { true, 3, Type::rightMouseDown, 1 },  { false, 3, Type::rightMouseUp, 1 },
        { true, 2, Type::otherMouseDown, 2 },  { false, 2, Type::otherMouseUp, 2 },
        { true, 8, Type::otherMouseDown, 3 },  { false, 9, Type::otherMouseUp, 4 },
        { true, 4, Type::scrollWheel, 0 },     { false, 4, std::nullopt, 0 },
        { true, 7, Type::scrollWheel, 0 },
    };
    for (const Case& c : cases) {
        const auto event = button(c.press, c.xButton);
        ASSERT_EQ(event.has_value(), c.type.has_value()) << c.xButton;
        if (!event)
            continue;
        EXPECT_EQ(event->type, *c.type) << c.xButton;
        if (*c.type != Type::scrollWheel) {
            EXPECT_EQ(event->buttonNumber, c.number) << c.xButton;
        }
    }
}

TEST_F(X11InputTranslatorTest, ButtonEventsCarryTheModifiersHeld)
{
    key(true, 50);
    EXPECT_EQ(button(true, 8)->flags, InputEvent::flagShift);
}

TEST_F(X11InputTranslatorTest, EventsCarryTheirServerTimeInUptime)
{
    const auto event = translator.translate({ Kind::keyPress, 45, kXTestKeyboard, 99'950 }, 100.0);
    ASSERT_TRUE(event);
    EXPECT_DOUBLE_EQ(event->timestamp, 99.95);
}
