// The records the engine keeps of what the tap reported: held keys and the hold gate.
#include "DictationEngine/InputTap.h"

#include <gtest/gtest.h>

namespace {

constexpr quint64 kOption = InputEvent::flagOption;
constexpr quint64 kControl = InputEvent::flagControl;

} // namespace

TEST(HeldKeys, TheModifierTableNamesNineKeys)
{
    const std::tuple<qint64, ModifierKey, quint64> rows[] = {
        { 59, ModifierKey::control, 0x40000 }, { 62, ModifierKey::control, 0x40000 },
        { 58, ModifierKey::option, 0x80000 },  { 61, ModifierKey::option, 0x80000 },
        { 55, ModifierKey::command, 0x100000 }, { 54, ModifierKey::command, 0x100000 },
        { 56, ModifierKey::shift, 0x20000 },   { 60, ModifierKey::shift, 0x20000 },
        { 63, ModifierKey::fn, 0x800000 },
    };
    for (const auto& [code, key, flag] : rows) {
        const auto entry = modifierKeyEntry(code);
        ASSERT_TRUE(entry) << code;
        EXPECT_EQ(entry->key, key) << code;
        EXPECT_EQ(entry->flag, flag) << code;
    }
    EXPECT_FALSE(modifierKeyEntry(57)); // Caps Lock
    EXPECT_FALSE(modifierKeyEntry(40));
}

TEST(HeldKeys, BothOptionKeysAreTrackedAndTheFlagsCorrectAMissedEvent)
{
    HeldKeys held;
    held.flagsChanged(58, kOption);
    held.flagsChanged(61, kOption); // right Option joins left
    EXPECT_EQ(held.modifiers, (QSet<qint64> { 58, 61 }));
    held.flagsChanged(58, kOption); // left let go, right still down
    EXPECT_EQ(held.modifiers, (QSet<qint64> { 61 }));

    // A toggle that would take the last Option out while the flags still say Option is
    // down is a missed press: the key goes back in.
    HeldKeys missed;
    missed.modifiers = { 58 };
    missed.flagsChanged(58, kOption);
    EXPECT_EQ(missed.modifiers, (QSet<qint64> { 58 }));
}

TEST(HeldKeys, FlagsWithoutABitDropEveryCodeOfThatKind)
{
    HeldKeys held;
    held.modifiers = { 58, 61, 59, 999 };
    EXPECT_TRUE(held.dropStaleModifiers(kControl));
    EXPECT_EQ(held.modifiers, (QSet<qint64> { 59 }));
    EXPECT_FALSE(held.dropStaleModifiers(kControl));
    held.flagsChanged(40, 0); // any flags-changed event ends with the same check
    EXPECT_TRUE(held.modifiers.isEmpty());
}

TEST(HeldKeys, HeldModifiersAddTheRightHandKeys)
{
    struct Case {
        QSet<qint64> codes;
        QSet<ModifierKey> held;
    };
    const Case cases[] = {
        { { 61 }, { ModifierKey::option, ModifierKey::rightOption } },
        { { 54, 55 }, { ModifierKey::command, ModifierKey::rightCommand } },
        { { 63 }, { ModifierKey::fn } },
        { { 59, 60 }, { ModifierKey::control, ModifierKey::shift } },
        { { 1234 }, {} },
    };
    for (const Case& c : cases) {
        HeldKeys held;
        held.modifiers = c.codes;
        EXPECT_EQ(held.heldModifiers(), c.held);
    }
}

TEST(HeldKeys, KeysCountAsDownForTenSeconds)
{
    HeldKeys held;
    held.keyDown(40, 100.0);
    held.keyDown(41, 105.0);
    EXPECT_TRUE(held.hasRecentKey(109.9));
    held.pruneKeys(110.0); // 40 went down 10 s ago
    EXPECT_EQ(held.keys.keys(), QList<qint64> { 41 });
    EXPECT_FALSE(held.hasRecentKey(115.0));
    held.keyDown(41, 114.0); // a repeated down refreshes it
    EXPECT_TRUE(held.hasRecentKey(115.0));
    held.keyUp(41);
    EXPECT_TRUE(held.keys.isEmpty());
}

TEST(ControlGate, TransitionsFollowTheirPreconditions)
{
    ControlGate gate;
    gate.block(); // nothing held: nothing changes
    EXPECT_EQ(gate, ControlGate());
    EXPECT_FALSE(gate.chordBlock());

    gate.arm(0.18, 10.0, false);
    EXPECT_TRUE(gate.down);
    EXPECT_EQ(gate.deadline, 10.18);
    EXPECT_FALSE(gate.fire(10.17));
    EXPECT_TRUE(gate.fire(10.18));
    EXPECT_TRUE(gate.active);
    EXPECT_FALSE(gate.deadline);
    EXPECT_FALSE(gate.fire(11.0)); // fires once

    gate.block(); // a fired hold is not blocked
    EXPECT_FALSE(gate.blocked);
    EXPECT_TRUE(gate.chordBlock()); // but a chord ends it, and says it had fired
    EXPECT_TRUE(gate.blocked);
    EXPECT_FALSE(gate.active);

    ControlGate typing;
    typing.arm(0.18, 10.0, true);
    EXPECT_TRUE(typing.down);
    EXPECT_TRUE(typing.blocked);
    EXPECT_FALSE(typing.fire(20.0));

    ControlGate armedTwice;
    armedTwice.arm(0.18, 10.0, false);
    armedTwice.arm(0.5, 11.0, false); // armed already: unchanged
    EXPECT_EQ(armedTwice.deadline, 10.18);
    armedTwice.block();
    EXPECT_TRUE(armedTwice.blocked);
    EXPECT_FALSE(armedTwice.fire(12.0));
    armedTwice.reset();
    EXPECT_EQ(armedTwice, ControlGate());
}
