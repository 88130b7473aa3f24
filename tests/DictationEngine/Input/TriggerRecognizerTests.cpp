// Trigger recognition on a fake engine, in virtual time: modifier holds, mouse buttons,
// hot keys, Escape, the tap's own failures, and trigger capture.
#include "DictationEngine/TriggerRecognizer.h"
#include "Platform/fake/FakeGlobalHotKeys.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"
#include "tests/DictationEngine/Input/FakeTriggerSink.h"

#include <gtest/gtest.h>

namespace {

using Type = InputEvent::Type;
using Kind = TurnOrigin::Kind;

constexpr quint64 kShift = InputEvent::flagShift;
constexpr quint64 kControl = InputEvent::flagControl;
constexpr quint64 kOption = InputEvent::flagOption;
constexpr quint64 kCommand = InputEvent::flagCommand;
constexpr quint64 kFn = InputEvent::flagFn;

constexpr qint64 kLeftControl = 59;
constexpr qint64 kLeftOption = 58;
constexpr qint64 kRightOption = 61;
constexpr qint64 kLeftCommand = 55;
constexpr qint64 kRightCommand = 54;
constexpr qint64 kLeftShift = 56;
constexpr qint64 kFnKey = 63;
constexpr qint64 kKeyK = 40;
constexpr qint64 kSpace = 49;
constexpr qint64 kEscape = 53;

// The sink and the scheduler share one virtual clock, so turn start times and hold deadlines use
// the same time base. The recognizer is declared last, so the sink, scheduler and hot keys it
// refers to are built before it.
class TriggerRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink.clock = &scheduler.clock();
        // The gate is checked only on this repeating timer, so a hold fires at the first tick at
        // or after its deadline; start times below may therefore be up to one interval late.
        gateTimer = scheduler.every(TriggerRecognizer::gateInterval, [this] { recognizer.gateTick(); });
    }

    double now() const { return scheduler.now(); }

    // A modifier change with the flags after it; its own time defaults to now.
    void flags(qint64 code, quint64 flags, std::optional<double> at = std::nullopt)
    {
        InputEvent event;
        event.type = Type::flagsChanged;
        event.keyCode = code;
        event.flags = flags;
        // A test can pass an earlier time to model an event handled after it happened; eventUptime
        // keeps such a time only when it is recent.
        event.timestamp = at.value_or(now());
        recognizer.handleTapEvent(event);
    }
    // Key events always carry now as their time, unlike flags, whose time can be set.
    void key(Type type, qint64 code, quint64 flags = 0)
    {
        InputEvent event;
        event.type = type;
        event.keyCode = code;
        event.flags = flags;
        event.timestamp = now();
        recognizer.handleTapEvent(event);
    }
    // The button defaults to 0, a number capture never takes.
    void pointer(Type type, qint64 button = 0, quint64 flags = 0)
    {
        InputEvent event;
        event.type = type;
        event.buttonNumber = button;
        event.flags = flags;
        event.timestamp = now();
        recognizer.handleTapEvent(event);
    }
    void configure(QList<TriggerKind> triggers) { sink.configuredTriggers = std::move(triggers); }

    FakeScheduler scheduler;
    FakeTriggerSink sink;
    FakeGlobalHotKeys hotKeys;
    TriggerRecognizer recognizer { sink, scheduler, hotKeys };
    Scheduler::TimerId gateTimer = 0;
};

// A Fn-only hold in bilingual mode, 180 ms unless another length is given.
TriggerKind fnHold(qint64 ms = 180)
{
    return TriggerKind::modifierHold({ ModifierKey::fn }, DictationMode::bilingual, ms);
}

} // namespace

TEST_F(TriggerRecognizerTest, AModifierHoldFiresAtItsThresholdWithThePressesOwnTime)
{
    configure({ fnHold() });
    const double pressTime = now() - 0.004; // the event happened a little before it was handled
    // The event's time is 4 ms before it is handled.
    flags(kFnKey, kFn, pressTime);
    const double handled = now();
    EXPECT_EQ(sink.warmCalls, QList<double> { 1.5 }); // audio is flowing by the time it fires

    // After 0.170 s the 180 ms threshold is not reached; 0.025 s more puts the clock at 0.195,
    // past the deadline and its next gate tick.
    scheduler.advance(0.170);
    EXPECT_TRUE(sink.begins.isEmpty());
    scheduler.advance(0.025);
    ASSERT_EQ(sink.begins.size(), 1);
    // modifier(0) names the first configured trigger by its index in the list.
    EXPECT_EQ(sink.begins[0].origin, TurnOrigin::modifier(0));
    EXPECT_EQ(sink.begins[0].mode, DictationMode::bilingual);
    // pressAt keeps the event's own time, 4 ms earlier, not the moment it was handled.
    EXPECT_DOUBLE_EQ(sink.begins[0].pressAt, pressTime);
    // Within one gate tick after the hold time, counted from when the press was handled.
    EXPECT_GE(sink.beganAtTimes[0] - handled, 0.180 - 1e-9);
    EXPECT_LE(sink.beganAtTimes[0] - handled, 0.195 + 1e-9);

    // Letting go releases it.
    flags(kFnKey, 0);
    // Fn going up with no flags left ends the turn by release, not cancel.
    EXPECT_EQ(sink.releases, 1);
}

TEST_F(TriggerRecognizerTest, APressShorterThanTheHoldDoesNothing)
{
    configure({ fnHold() });
    flags(kFnKey, kFn);
    scheduler.advance(0.100);
    flags(kFnKey, 0);
    // Letting go before the deadline returns the gate to its default, so nothing stays armed to
    // fire later.
    EXPECT_EQ(recognizer.gate(), ControlGate());
    scheduler.advance(1.0);
    EXPECT_TRUE(sink.begins.isEmpty());
}

TEST_F(TriggerRecognizerTest, TheEarlierOfTwoTriggersWithTheSameKeysWins)
{
    // Both triggers match Control alone; the first in the list wins, so the turn is index 0 in
    // english mode.
    configure({ TriggerKind::controlHold(DictationMode::english, 180),
                TriggerKind::modifierHold({ ModifierKey::control }, DictationMode::bilingual, 180) });
    flags(kLeftControl, kControl);
    scheduler.advance(0.2);
    ASSERT_EQ(sink.begins.size(), 1);
    EXPECT_EQ(sink.begins[0].mode, DictationMode::english);
    EXPECT_EQ(sink.begins[0].origin, TurnOrigin::modifier(0));
}

TEST_F(TriggerRecognizerTest, AddingAKeyWithinTheHoldMakesTheTwoKeyTriggerTheCandidate)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180),
                TriggerKind::modifierHold({ ModifierKey::control, ModifierKey::option }, DictationMode::english, 180) });
    flags(kLeftControl, kControl);
    scheduler.advance(0.1);
    const double optionAt = now();
    // Option joins 100 ms after Control, which re-arms the gate from this press.
    flags(kLeftOption, kControl | kOption);
    // The candidate moves to index 1, the two-key hold, as soon as Option joins.
    EXPECT_EQ(recognizer.modifierCandidate(), 1);
    scheduler.advance(0.170); // 270 ms after Control, 170 ms after Option: the new gate has not fired
    EXPECT_TRUE(sink.begins.isEmpty());
    scheduler.advance(0.025);
    ASSERT_EQ(sink.begins.size(), 1);
    EXPECT_EQ(sink.begins[0].origin, TurnOrigin::modifier(1));
    EXPECT_EQ(sink.begins[0].mode, DictationMode::english);
    // pressAt is the press of the added key, because the gate was armed anew then.
    EXPECT_DOUBLE_EQ(sink.begins[0].pressAt, optionAt);
}

// Each case builds its own scheduler with no gate timer, so the tick is run by hand after 0.2 s. A
// turn 0.3 s old is cancelled with modifier_chord, while one 1.0 s old is released instead and the
// chord is logged.
TEST_F(TriggerRecognizerTest, AnotherModifierEndsAHeldTurnByItsAge)
{
    struct Case {
        double heldFor;
        QString expected;
        bool chordLogged;
    };
    const Case cases[] = { { 0.3, QStringLiteral("cancel:modifier_chord"), false },
                           { 1.0, QStringLiteral("release"), true } };
    for (const Case& c : cases) {
        FakeTriggerSink caseSink;
        caseSink.configuredTriggers = { TriggerKind::controlHold(DictationMode::bilingual, 180) };
        FakeScheduler caseScheduler;
        FakeGlobalHotKeys caseHotKeys;
        caseSink.clock = &caseScheduler.clock();
        TriggerRecognizer caseRecognizer(caseSink, caseScheduler, caseHotKeys);
        auto sinkLog = TestLogSink::install();
        // Sends a modifier change stamped with this case's own clock, not the fixture's.
        auto send = [&](qint64 code, quint64 flags) {
            InputEvent event;
            event.type = Type::flagsChanged;
            event.keyCode = code;
            event.flags = flags;
            event.timestamp = caseScheduler.now();
            caseRecognizer.handleTapEvent(event);
        };
        send(kLeftControl, kControl);
        caseScheduler.advance(0.2);
        caseRecognizer.gateTick();
        ASSERT_EQ(caseSink.begins.size(), 1);
        caseScheduler.advance(c.heldFor);
        // Adding Option while the Control turn runs is the chord; the case's last event shows
        // which way the turn ended.
        send(kLeftOption, kControl | kOption);
        EXPECT_EQ(caseSink.events.last(), c.expected) << c.heldFor;
        EXPECT_EQ(sinkLog->contains(QStringLiteral("modifier_chord_finished_active_turn"), QStringLiteral("input")),
                  c.chordLogged);
        // Either way no hold candidate is left after the chord, so Control with Option does not
        // start a new timing.
        EXPECT_FALSE(caseRecognizer.modifierCandidate());
    }
}

TEST_F(TriggerRecognizerTest, LettingGoOfOneKeyOfATwoKeyTriggerIsARelease)
{
    configure({ TriggerKind::modifierHold({ ModifierKey::control, ModifierKey::shift }, DictationMode::english, 180) });
    flags(kLeftControl, kControl);
    // Shift joins Control before the threshold, so the two-key trigger is the one timed.
    flags(kLeftShift, kControl | kShift);
    scheduler.advance(0.2);
    ASSERT_EQ(sink.begins.size(), 1);
    // Letting go of Shift leaves Control alone, which no longer matches; a live turn ending this
    // way is a release, not a cancel.
    flags(kLeftShift, kControl);
    EXPECT_EQ(sink.releases, 1);
    EXPECT_TRUE(sink.cancels.isEmpty());
}

TEST_F(TriggerRecognizerTest, KeysMatchByKindExceptTheRightHandOnes)
{
    struct Case {
        QList<ModifierKey> trigger;
        qint64 code;
        quint64 flags;
        bool begins;
    };
    // A plain Option or Command trigger matches either side, but a right-hand trigger matches only
    // its own key code.
    const Case cases[] = {
        { { ModifierKey::option }, kRightOption, kOption, true },
        { { ModifierKey::option }, kLeftOption, kOption, true },
        { { ModifierKey::rightOption }, kLeftOption, kOption, false },
        { { ModifierKey::rightOption }, kRightOption, kOption, true },
        { { ModifierKey::command }, kRightCommand, kCommand, true },
        { { ModifierKey::rightCommand }, kLeftCommand, kCommand, false },
    };
    for (const Case& c : cases) {
        FakeTriggerSink caseSink;
        caseSink.configuredTriggers = { TriggerKind::modifierHold(c.trigger, DictationMode::bilingual, 180) };
        FakeScheduler caseScheduler;
        FakeGlobalHotKeys caseHotKeys;
        TriggerRecognizer caseRecognizer(caseSink, caseScheduler, caseHotKeys);
        InputEvent event;
        event.type = Type::flagsChanged;
        event.keyCode = c.code;
        event.flags = c.flags;
        caseRecognizer.handleTapEvent(event);
        caseScheduler.advance(0.2);
        // This scheduler has no gate timer, so the tick is run by hand once the threshold has
        // passed.
        caseRecognizer.gateTick();
        EXPECT_EQ(caseSink.begins.size(), c.begins ? 1 : 0) << c.code;
    }
}

TEST(TriggerRecognizer, MatchingTable)
{
    using K = ModifierKey;
    struct Case {
        QSet<K> keys;
        QSet<K> held;
        bool matches;
    };
    // A trigger matches when all its keys are held and no other kind is; a right-hand key held
    // with its plain kind spoils nothing, while Shift added to Fn does.
    const Case cases[] = {
        { { K::fn }, { K::fn }, true },
        { { K::fn }, { K::fn, K::shift }, false }, // any extra modifier spoils it
        { { K::option }, { K::option, K::rightOption }, true },
        { { K::rightOption }, { K::option }, false },
        { { K::rightOption }, { K::option, K::rightOption }, true },
        { { K::control, K::option }, { K::control, K::option, K::rightOption }, true },
        { { K::command }, {}, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TriggerRecognizer::matches(c.keys, c.held), c.matches);
}

TEST_F(TriggerRecognizerTest, AnExtraModifierOrAClickSpoilsTheHold)
{
    configure({ fnHold(), TriggerKind::controlHold(DictationMode::bilingual, 180) });
    // Shift is down before Fn, so the Fn hold is impure and 0.3 s passes without a turn.
    flags(kLeftShift, kShift);
    flags(kFnKey, kFn | kShift);
    scheduler.advance(0.3);
    EXPECT_TRUE(sink.begins.isEmpty());
    // Both keys are let go, leaving nothing held before the Control part.
    flags(kLeftShift, kFn);
    flags(kFnKey, 0);

    // Control held for a Control-click.
    flags(kLeftControl, kControl);
    // The click carries Control in its flags; it blocks the gate, and the block outlasts the
    // click, so the hold never fires.
    pointer(Type::leftMouseDown, 0, kControl);
    scheduler.advance(0.3);
    EXPECT_TRUE(sink.begins.isEmpty());
    EXPECT_TRUE(recognizer.gate().blocked);
}

TEST_F(TriggerRecognizerTest, AKeyHeldBeforeTheModifiersBlocksTheHoldUntilTheyChange)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180) });
    // A key already down when Control goes down blocks the hold at once. Letting the key up does
    // not lift the block; only a fresh Control press does, which then fires after 0.2 s.
    key(Type::keyDown, kKeyK);
    flags(kLeftControl, kControl);
    EXPECT_TRUE(recognizer.gate().blocked);
    scheduler.advance(0.3);
    key(Type::keyUp, kKeyK);
    scheduler.advance(0.3);
    EXPECT_TRUE(sink.begins.isEmpty());
    flags(kLeftControl, 0);
    flags(kLeftControl, kControl);
    scheduler.advance(0.2);
    EXPECT_EQ(sink.begins.size(), 1);
}

// A key chord under a live modifier turn cancels it with key_chord, not dismissed, when it comes
// 0.3 s after the start; 0.8 s after, the turn and its fired gate are kept.
TEST_F(TriggerRecognizerTest, TypingDuringAModifierTurnCancelsItOnlyWhileItIsYoung)
{
    struct Case {
        double age;
        bool cancelled;
    };
    for (const Case c : { Case { 0.3, true }, Case { 0.8, false } }) {
        FakeTriggerSink caseSink;
        caseSink.configuredTriggers = { TriggerKind::controlHold(DictationMode::bilingual, 180) };
        FakeScheduler caseScheduler;
        FakeGlobalHotKeys caseHotKeys;
        caseSink.clock = &caseScheduler.clock();
        TriggerRecognizer caseRecognizer(caseSink, caseScheduler, caseHotKeys);
        InputEvent control;
        control.type = Type::flagsChanged;
        control.keyCode = kLeftControl;
        control.flags = kControl;
        caseRecognizer.handleTapEvent(control);
        caseScheduler.advance(0.2);
        caseRecognizer.gateTick();
        ASSERT_EQ(caseSink.begins.size(), 1);
        caseScheduler.advance(c.age);
        InputEvent letter;
        letter.type = Type::keyDown;
        letter.keyCode = kKeyK;
        // The letter carries Control in its flags, making it a key chord under the held modifier.
        letter.flags = kControl;
        caseRecognizer.handleTapEvent(letter);
        if (c.cancelled) {
            ASSERT_EQ(caseSink.cancels.size(), 1);
            EXPECT_EQ(caseSink.cancels[0].reason, QStringLiteral("key_chord"));
            EXPECT_FALSE(caseSink.cancels[0].dismissed);
            EXPECT_TRUE(caseRecognizer.gate().blocked);
        } else {
            EXPECT_TRUE(caseSink.cancels.isEmpty());
            EXPECT_TRUE(caseRecognizer.gate().active);
        }
    }
}

// Typing 50 ms into the timing blocks the gate before it fires, so there is neither a begin nor a
// cancel.
TEST_F(TriggerRecognizerTest, AKeyTypedWhileAHoldIsTimedBlocksIt)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180) });
    flags(kLeftControl, kControl);
    scheduler.advance(0.05);
    key(Type::keyDown, kKeyK, kControl);
    scheduler.advance(0.5);
    EXPECT_TRUE(sink.begins.isEmpty());
    EXPECT_TRUE(sink.cancels.isEmpty());
}

TEST_F(TriggerRecognizerTest, ABusyEngineLeavesTheFiredGateAlone)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180) });
    // With begins refused the gate still fires and stays active; as it fires once, allowing begins
    // later does not retry.
    sink.allowBegin = false;
    flags(kLeftControl, kControl);
    EXPECT_TRUE(sink.warmCalls.isEmpty()); // no pre-warm for a turn that cannot begin
    scheduler.advance(0.3);
    EXPECT_TRUE(recognizer.gate().active);
    sink.allowBegin = true;
    scheduler.advance(0.3);
    EXPECT_TRUE(sink.begins.isEmpty()); // nothing until the keys change
}

TEST_F(TriggerRecognizerTest, TheMicrophoneIsPrewarmedOnlyWhenAuthorised)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180) });
    // Without microphone permission the press asks for no pre-warm.
    sink.micAuthorized = false;
    flags(kLeftControl, kControl);
    EXPECT_TRUE(sink.warmCalls.isEmpty());
}

TEST_F(TriggerRecognizerTest, AMouseTriggerBeginsOnItsDownAndReleasesOnItsUp)
{
    // A mouse trigger has no hold: the down begins the turn at once, with the event's time, 10 ms
    // earlier, as pressAt.
    configure({ TriggerKind::mouseButton(3, DictationMode::english) });
    const double at = now() - 0.01;
    InputEvent down;
    down.type = Type::otherMouseDown;
    down.buttonNumber = 3;
    down.timestamp = at;
    recognizer.handleTapEvent(down);
    ASSERT_EQ(sink.begins.size(), 1);
    EXPECT_EQ(sink.begins[0].origin, TurnOrigin::mouse(3));
    EXPECT_EQ(sink.begins[0].mode, DictationMode::english);
    EXPECT_DOUBLE_EQ(sink.begins[0].pressAt, at);
    // Only the up of the button that began the turn releases it.
    pointer(Type::otherMouseUp, 4); // another button's up does nothing
    EXPECT_EQ(sink.releases, 0);
    pointer(Type::otherMouseUp, 3);
    EXPECT_EQ(sink.releases, 1);
}

TEST_F(TriggerRecognizerTest, AMouseTriggerPressedWithAModifierBeginsNothing)
{
    configure({ TriggerKind::mouseButton(3, DictationMode::bilingual) });
    flags(kFnKey, kFn);
    // Fn held spoils the mouse trigger, as an extra modifier spoils a hold.
    pointer(Type::otherMouseDown, 3, kFn);
    EXPECT_TRUE(sink.begins.isEmpty());
}

TEST_F(TriggerRecognizerTest, AnotherExtraButtonBlocksAHold)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180) });
    flags(kLeftControl, kControl);
    // An extra button under Control blocks the hold, as a click does.
    pointer(Type::otherMouseDown, 4, kControl);
    scheduler.advance(0.3);
    EXPECT_TRUE(sink.begins.isEmpty());
}

TEST_F(TriggerRecognizerTest, OneHotKeyIsHeldAtATimeAndOnlyItReleasesItsTurn)
{
    configure({ TriggerKind::key(40, TriggerKind::modifierControl, DictationMode::bilingual),
                TriggerKind::key(38, TriggerKind::modifierControl, DictationMode::english) });
    recognizer.registerHotKeys(sink.configuredTriggers);
    // Refs are given from 1 in trigger order.
    EXPECT_EQ(recognizer.hotkeyRefs(), (QList<quint32> { 1, 2 }));

    // Presses arrive through the main loop, after the tap's events posted before them.
    ASSERT_TRUE(hotKeys.press(1, now() - 0.002));
    EXPECT_TRUE(sink.begins.isEmpty());
    scheduler.runPending();
    // Running the queue delivers the press and begins the turn for ref 1.
    ASSERT_EQ(sink.begins.size(), 1);
    EXPECT_EQ(sink.begins[0].origin, TurnOrigin::key(1));
    EXPECT_DOUBLE_EQ(sink.begins[0].pressAt, now() - 0.002);

    hotKeys.press(2, now());
    scheduler.runPending();
    // begins stays at 1: ref 2 pressed during ref 1's turn begins nothing.
    EXPECT_EQ(sink.begins.size(), 1);
    hotKeys.release(2, now());
    scheduler.runPending();
    EXPECT_EQ(sink.releases, 0);
    EXPECT_FALSE(recognizer.heldHotkey());
    hotKeys.release(1, now());
    scheduler.runPending();
    // Only ref 1's release ends the turn it began.
    EXPECT_EQ(sink.releases, 1);
}

TEST_F(TriggerRecognizerTest, HotKeyEventsFromAnEarlierRunAreDropped)
{
    configure({ TriggerKind::key(40, 0, DictationMode::bilingual) });
    recognizer.registerHotKeys(sink.configuredTriggers);
    // The press is posted with time 0 and waits in the queue until runPending.
    hotKeys.press(1, 0);
    sink.currentGeneration = 2; // stopped and started again before the press was handled
    scheduler.runPending();
    // The press belongs to the run it was posted in; after the generation change it is dropped
    // without being held.
    EXPECT_TRUE(sink.begins.isEmpty());
    EXPECT_FALSE(recognizer.heldHotkey());
}

TEST_F(TriggerRecognizerTest, ARefusedHotKeyIsLoggedAndKeepsItsIdTaken)
{
    auto log = TestLogSink::install();
    // Refs follow trigger order, skipping the mouse button: the second key 40 trigger with the
    // same modifiers is refused but takes ref 2, so key 38 gets ref 3.
    configure({ TriggerKind::key(40, 0x1000, DictationMode::bilingual), TriggerKind::mouseButton(3, DictationMode::bilingual),
                TriggerKind::key(40, 0x1000, DictationMode::english), TriggerKind::key(38, 0, DictationMode::english) });
    // The refused ones are answered, so the settings can tell the user.
    EXPECT_EQ(recognizer.registerHotKeys(sink.configuredTriggers),
              (QList<TriggerKind> { TriggerKind::key(40, 0x1000, DictationMode::english) }));
    EXPECT_EQ(recognizer.hotkeyRefs(), (QList<quint32> { 1, 3 }));
    EXPECT_EQ(recognizer.hotkeyModes().value(3), DictationMode::english);
    // The refusal's status is logged under the input category.
    EXPECT_TRUE(log->lines(QStringLiteral("input")).contains(QStringLiteral("hotkey_failed status=10")));

    // Registering anew first gives back every earlier hot key.
    recognizer.registerHotKeys({ TriggerKind::key(41, 0, DictationMode::bilingual) });
    // The new key 41 trigger gets ref 1, so refs start again from 1 once the old ones are given
    // back.
    EXPECT_EQ(hotKeys.registered().keys(), QList<quint32> { 1 });
    EXPECT_EQ(hotKeys.registered().value(1).keyCode, 41);
    EXPECT_EQ(hotKeys.setHandlerCount(), 1); // the handler is installed once
    recognizer.unregisterHotKeys();
    // Unregistering and removing the handler are separate steps; both are needed to leave the fake
    // with no hot key and no handler.
    recognizer.removeHotKeyHandler();
    EXPECT_TRUE(hotKeys.registered().isEmpty());
    EXPECT_FALSE(hotKeys.hasHandler());
}

TEST_F(TriggerRecognizerTest, EscapeFollowsTheStateTable)
{
    struct Case {
        EngineState state;
        bool hasTurn;
        QString event; // empty: nothing happens
    };
    // Escape cancels a live turn as dismissed with reason escape. With no turn, held and failed go
    // back to idle, and the other states, processing among them, are left alone.
    const Case cases[] = {
        { EngineState::preparing(DictationMode::bilingual), true, QStringLiteral("cancel:escape") },
        { EngineState::listening(DictationMode::bilingual), true, QStringLiteral("cancel:escape") },
        { EngineState::processing(DictationMode::bilingual), true, QStringLiteral("cancel:escape") },
        { EngineState::processing(DictationMode::bilingual), false, QString() },
        { EngineState::held(QStringLiteral("text")), false, QStringLiteral("state:idle") },
        { EngineState::failed(EngineError::noSpeech()), false, QStringLiteral("state:idle") },
        { EngineState::pasted(QStringLiteral("text")), false, QString() },
        { EngineState::idle(), false, QString() },
        { EngineState::connecting(), false, QString() },
    };
    for (const Case& c : cases) {
        FakeTriggerSink caseSink;
        FakeScheduler caseScheduler;
        FakeGlobalHotKeys caseHotKeys;
        TriggerRecognizer caseRecognizer(caseSink, caseScheduler, caseHotKeys);
        caseSink.engineState = c.state;
        if (c.hasTurn)
            caseSink.turn = TriggerSink::ActiveTurn { TurnOrigin::modifier(0), 0, false };
        InputEvent escape;
        escape.type = Type::keyDown;
        escape.keyCode = kEscape;
        caseRecognizer.handleTapEvent(escape);
        if (c.event.isEmpty()) {
            EXPECT_TRUE(caseSink.events.isEmpty()) << c.state.name().toStdString();
        } else {
            ASSERT_EQ(caseSink.events.size(), 1) << c.state.name().toStdString();
            EXPECT_EQ(caseSink.events[0], c.event);
            if (!caseSink.cancels.isEmpty()) {
                // Every cancel that Escape causes counts as dismissed.
                EXPECT_TRUE(caseSink.cancels[0].dismissed);
            }
        }
    }
}

TEST_F(TriggerRecognizerTest, EscapeAlsoEndsAHoldBeingTimed)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180) });
    flags(kLeftControl, kControl);
    // Escape with Control in its flags, while the Control hold is being timed.
    key(Type::keyDown, kEscape, kControl);
    EXPECT_FALSE(recognizer.modifierCandidate());
    EXPECT_FALSE(recognizer.gate().down);
    scheduler.advance(0.3);
    EXPECT_TRUE(sink.begins.isEmpty());
}

TEST_F(TriggerRecognizerTest, WhenTheTapWasOffTheRealModifiersDecide)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180) });
    auto log = TestLogSink::install();
    flags(kLeftControl, kControl);
    scheduler.advance(0.2);
    ASSERT_EQ(sink.begins.size(), 1);

    // Still held: the turn keeps running.
    sink.sessionFlags = kControl;
    // A tap-disabled notice comes through the same handler as any event; the session flags still
    // show Control, so the turn runs on.
    pointer(Type::tapDisabledByTimeout);
    EXPECT_EQ(sink.releases, 0);
    EXPECT_TRUE(log->lines(QStringLiteral("input")).contains(QStringLiteral("tap_disabled reason=timeout")));

    // Let go during the outage: released, not lost.
    sink.sessionFlags = 0;
    // With Control gone from the session flags, the turn is released and the held modifiers are
    // emptied.
    pointer(Type::tapDisabledByUserInput);
    EXPECT_EQ(sink.releases, 1);
    EXPECT_TRUE(recognizer.heldKeys().modifiers.isEmpty());
    EXPECT_TRUE(log->lines(QStringLiteral("input")).contains(QStringLiteral("tap_disabled reason=user_input")));
}

TEST_F(TriggerRecognizerTest, WhenTheTapWasOffWithoutAModifierTurnEverythingIsForgotten)
{
    configure({ TriggerKind::mouseButton(3, DictationMode::bilingual) });
    key(Type::keyDown, kKeyK);
    pointer(Type::otherMouseDown, 3);
    ASSERT_EQ(sink.begins.size(), 1);
    // The time-out clears held keys but leaves a mouse-origin turn alone.
    pointer(Type::tapDisabledByTimeout);
    EXPECT_TRUE(recognizer.heldKeys().keys.isEmpty());
    EXPECT_EQ(sink.releases, 0); // a mouse turn is not touched
}

TEST_F(TriggerRecognizerTest, APointerEventDropsModifiersWhoseReleaseWasLost)
{
    auto log = TestLogSink::install();
    flags(kLeftOption, kOption);
    // A pointer event's flags are compared with the held modifiers; zero flags drop Option and log
    // it.
    pointer(Type::scrollWheel, 0, 0);
    EXPECT_TRUE(recognizer.heldKeys().modifiers.isEmpty());
    EXPECT_TRUE(log->lines(QStringLiteral("input")).contains(QStringLiteral("stale_modifiers_dropped")));
}

TEST_F(TriggerRecognizerTest, NothingHappensWhileTheEngineIsNotRunning)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180) });
    // While the engine is not running, modifier changes are not even recorded.
    sink.running = false;
    flags(kLeftControl, kControl);
    scheduler.advance(0.3);
    EXPECT_TRUE(recognizer.heldKeys().modifiers.isEmpty());
    EXPECT_TRUE(sink.begins.isEmpty());
}

TEST(TriggerRecognizer, EventTimesOutsideTheLastSecondAreReplacedByNow)
{
    const double now = 500.0;
    // 499.5 and 500.0005 are kept; 500.002 is too far ahead and 498.9 too old, so both become
    // 500.0, as do zero and negative times.
    const std::pair<double, double> cases[] = {
        { 499.5, 499.5 }, { 500.0005, 500.0005 }, { 500.002, 500.0 }, { 498.9, 500.0 }, { 0, 500.0 }, { -3, 500.0 },
    };
    for (const auto& [time, expected] : cases) {
        InputEvent event;
        event.timestamp = time;
        EXPECT_DOUBLE_EQ(TriggerRecognizer::eventUptime(event, now), expected) << time;
    }
}

TEST_F(TriggerRecognizerTest, CapturesModifierGesturesOnceEverythingIsLetGo)
{
    struct Case {
        QList<std::pair<qint64, quint64>> changes; // (key code, flags after)
        QList<ModifierKey> captured;
    };
    // A capture answers when everything is let go. A right-hand key is captured as its right-hand
    // kind even when the left one was also pressed, and two kinds held together make a two-key
    // hold.
    const Case cases[] = {
        { { { kFnKey, kFn }, { kFnKey, 0 } }, { ModifierKey::fn } },
        { { { kRightCommand, kCommand }, { kRightCommand, 0 } }, { ModifierKey::rightCommand } },
        { { { kLeftOption, kOption }, { kRightOption, kOption }, { kLeftOption, kOption }, { kRightOption, 0 } },
          { ModifierKey::rightOption } },
        { { { kLeftControl, kControl }, { kLeftShift, kControl | kShift }, { kLeftShift, kControl }, { kLeftControl, 0 } },
          { ModifierKey::control, ModifierKey::shift } },
        { { { kLeftControl, kControl }, { kLeftControl, 0 } }, { ModifierKey::control } },
    };
    // All cases share the fixture's recognizer; each case ends with all modifiers up, so the next
    // capture starts with nothing held.
    for (const Case& c : cases) {
        std::optional<std::optional<TriggerKind>> result;
        // result stays empty until the handler runs; an empty inner value would mean the capture
        // ended with nothing.
        recognizer.captureTrigger(10, [&result](const std::optional<TriggerKind>& trigger) { result = trigger; });
        for (const auto& [code, after] : c.changes) {
            // No answer may come before the last change is sent.
            EXPECT_FALSE(result.has_value());
            flags(code, after);
        }
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(result->has_value());
        // Captured holds are bilingual with a 180 ms threshold.
        EXPECT_EQ(**result, TriggerKind::modifierHold(c.captured, DictationMode::bilingual, 180));
    }
    EXPECT_TRUE(sink.begins.isEmpty()); // a capture's gestures begin no turn
}

TEST_F(TriggerRecognizerTest, CapturesKeysWithTheirModifiersAndExtraButtons)
{
    struct Case {
        QList<std::pair<qint64, quint64>> before;
        InputEvent event;
        std::optional<TriggerKind> captured;
    };
    auto keyEvent = [](qint64 code, quint64 flags) {
        InputEvent event;
        event.type = Type::keyDown;
        event.keyCode = code;
        event.flags = flags;
        return event;
    };
    auto buttonEvent = [](Type type, qint64 button) {
        InputEvent event;
        event.type = type;
        event.buttonNumber = button;
        return event;
    };
    // Command, Control and Option become the key trigger's modifier value, while Fn is not kept,
    // and Escape is captured like any key.
    const Case cases[] = {
        { { { kLeftCommand, kCommand } }, keyEvent(kKeyK, kCommand), TriggerKind::key(40, 0x100, DictationMode::bilingual) },
        { { { kLeftControl, kControl }, { kLeftOption, kControl | kOption } }, keyEvent(kSpace, kControl | kOption),
          TriggerKind::key(49, 0x1800, DictationMode::bilingual) },
        { { { kFnKey, kFn } }, keyEvent(kKeyK, kFn), TriggerKind::key(40, 0, DictationMode::bilingual) },
        { {}, keyEvent(kEscape, 0), TriggerKind::key(53, 0, DictationMode::bilingual) },
        // A key without a stored code (Scroll Lock) is not cut down to another key.
        { {}, keyEvent(InputEvent::unmappedKeyBase + 78, 0),
          TriggerKind::key(TriggerKind::unusableKeyCode, 0, DictationMode::bilingual) },
        { {}, keyEvent(InputEvent::unmappedKeyBase + 0xFFFF + 1, kControl),
          TriggerKind::key(TriggerKind::unusableKeyCode, 0x1000, DictationMode::bilingual) },
        { {}, buttonEvent(Type::otherMouseDown, 2), TriggerKind::mouseButton(2, DictationMode::bilingual) },
    };
    for (const Case& c : cases) {
        FakeTriggerSink caseSink;
        // The failed state lets the Escape case show that capture takes the key first; Escape
        // handling would have set it to idle.
        caseSink.engineState = EngineState::failed(EngineError::noSpeech());
        FakeScheduler caseScheduler;
        FakeGlobalHotKeys caseHotKeys;
        TriggerRecognizer caseRecognizer(caseSink, caseScheduler, caseHotKeys);
        std::optional<std::optional<TriggerKind>> result;
        // The first argument is the time-out in seconds.
        caseRecognizer.captureTrigger(10, [&result](const std::optional<TriggerKind>& trigger) { result = trigger; });
        for (const auto& [code, after] : c.before) {
            InputEvent event;
            event.type = Type::flagsChanged;
            event.keyCode = code;
            event.flags = after;
            caseRecognizer.handleTapEvent(event);
        }
        caseRecognizer.handleTapEvent(c.event);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.captured);
        // Escape was captured, not handled: the failure is still shown.
        EXPECT_TRUE(caseSink.events.isEmpty());
        // A captured key down is not recorded as held.
        EXPECT_TRUE(caseRecognizer.heldKeys().keys.isEmpty());
    }
}

// Left and right clicks, and any button numbered below 2 even as an other-mouse event, leave the
// capture open.
TEST_F(TriggerRecognizerTest, LeftAndRightClicksAreNeverCaptured)
{
    std::optional<std::optional<TriggerKind>> result;
    recognizer.captureTrigger(10, [&result](const std::optional<TriggerKind>& trigger) { result = trigger; });
    pointer(Type::leftMouseDown, 0);
    pointer(Type::rightMouseDown, 1);
    pointer(Type::otherMouseDown, 1); // numbered below 2 whatever the type says
    EXPECT_FALSE(result.has_value());
    // The capture stays open, still waiting for a usable trigger.
    EXPECT_TRUE(recognizer.isCapturing());
}

TEST_F(TriggerRecognizerTest, AModifierHoldIsCapturedRightAfterAKeyWhoseModifiersAreGone)
{
    // A plain key, then a new capture: its first hold counts.
    std::optional<std::optional<TriggerKind>> result;
    // Each call clears the earlier answer and returns a new handler writing into it.
    const auto capture = [&result] {
        result.reset();
        return [&result](const std::optional<TriggerKind>& trigger) { result = trigger; };
    };
    recognizer.captureTrigger(10, capture());
    // Key code 0 with no modifiers answers the capture on its down.
    key(Type::keyDown, 0, 0);
    key(Type::keyUp, 0, 0);
    ASSERT_TRUE(result.has_value());
    recognizer.captureTrigger(10, capture());
    flags(kLeftShift, kShift);
    flags(kLeftShift, 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, TriggerKind::modifierHold({ ModifierKey::shift }, DictationMode::bilingual, 180));

    // A chord whose modifiers are let go after its capture answered, then a new capture.
    recognizer.captureTrigger(10, capture());
    flags(kLeftControl, kControl);
    // The key down answers this capture while Control is still down; that Control's later release
    // must not spoil the next capture.
    key(Type::keyDown, kKeyK, kControl);
    ASSERT_TRUE(result.has_value());
    key(Type::keyUp, kKeyK, kControl);
    flags(kLeftControl, 0);
    recognizer.captureTrigger(10, capture());
    flags(kLeftControl, kControl);
    flags(kLeftControl, 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, TriggerKind::modifierHold({ ModifierKey::control }, DictationMode::bilingual, 180));
}

TEST_F(TriggerRecognizerTest, TheModifiersOfACapturedKeyReportNothingAfterwards)
{
    std::optional<std::optional<TriggerKind>> first;
    recognizer.captureTrigger(10, [&first](const std::optional<TriggerKind>& trigger) { first = trigger; });
    flags(kLeftControl, kControl);
    key(Type::keyDown, kKeyK, kControl);
    ASSERT_TRUE(first.has_value());
    // Control, held with the key, becomes part of the captured key trigger.
    EXPECT_EQ(*first, TriggerKind::key(40, 0x1000, DictationMode::bilingual));

    std::optional<std::optional<TriggerKind>> second;
    recognizer.captureTrigger(10, [&second](const std::optional<TriggerKind>& trigger) { second = trigger; });
    key(Type::keyUp, kKeyK, kControl);
    flags(kLeftControl, 0); // the release of the captured key's Control: nothing
    EXPECT_FALSE(second.has_value());
    // A fresh Shift press and release is the first real gesture of the second capture.
    flags(kLeftShift, kShift);
    flags(kLeftShift, 0);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, TriggerKind::modifierHold({ ModifierKey::shift }, DictationMode::bilingual, 180));
}

TEST_F(TriggerRecognizerTest, ACaptureEndsWithNothingAtItsTimeOutAndResetsTheGate)
{
    configure({ TriggerKind::controlHold(DictationMode::bilingual, 180) });
    sink.allowBegin = false; // the hold fires but the engine is busy: the gate stays fired
    flags(kLeftControl, kControl);
    scheduler.advance(0.3);
    ASSERT_TRUE(recognizer.gate().active);
    int calls = 0;
    // Preset to a non-empty value, so the check below shows the time-out really wrote an empty
    // result.
    std::optional<TriggerKind> result = TriggerKind::mouseButton(9, DictationMode::bilingual);
    // Time-out of 2 s: after 1.9 s nothing has been called, and 0.2 s more passes it, so the
    // handler runs once with nothing and the fired gate goes back to its default.
    recognizer.captureTrigger(2.0, [&](const std::optional<TriggerKind>& trigger) {
        ++calls;
        result = trigger;
    });
    scheduler.advance(1.9);
    EXPECT_EQ(calls, 0);
    scheduler.advance(0.2);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result);
    EXPECT_EQ(recognizer.gate(), ControlGate());
    EXPECT_FALSE(recognizer.isCapturing());
}

TEST_F(TriggerRecognizerTest, ANewerCaptureReplacesTheOldOneWhoseHandlerIsNeverCalled)
{
    int oldCalls = 0;
    int newCalls = 0;
    // The second capture replaces the first: the first's handler is never run, and its 1 s
    // time-out does not end the new capture.
    recognizer.captureTrigger(1.0, [&](const std::optional<TriggerKind>&) { ++oldCalls; });
    recognizer.captureTrigger(5.0, [&](const std::optional<TriggerKind>&) { ++newCalls; });
    scheduler.advance(2.0);
    EXPECT_EQ(newCalls, 0); // the old time-out went with the old capture
    key(Type::keyDown, kKeyK);
    // The K down answers the new capture; advancing well past 5 s shows its time-out then calls
    // nothing more.
    scheduler.advance(10.0);
    EXPECT_EQ(oldCalls, 0);
    EXPECT_EQ(newCalls, 1);
}

TEST_F(TriggerRecognizerTest, ACaptureAnswersAtOnceWhenNotRunningAndItsTimeOutDiesWithTheRun)
{
    sink.running = false;
    int calls = 0;
    // While not running, the handler gets nothing at once, before captureTrigger returns.
    recognizer.captureTrigger(1.0, [&](const std::optional<TriggerKind>& trigger) {
        ++calls;
        EXPECT_FALSE(trigger);
    });
    EXPECT_EQ(calls, 1);

    sink.running = true;
    recognizer.captureTrigger(1.0, [&](const std::optional<TriggerKind>&) { ++calls; });
    sink.currentGeneration = 2; // stopped and started again
    // The time-out belongs to generation 1, so after the restart it calls nothing.
    scheduler.advance(2.0);
    EXPECT_EQ(calls, 1);
    // The stop of that run ends the capture itself.
    recognizer.finishCapture(std::nullopt);
    EXPECT_EQ(calls, 2);
}

TEST_F(TriggerRecognizerTest, HotKeysBeginNothingWhileACaptureIsPending)
{
    configure({ TriggerKind::key(40, 0, DictationMode::bilingual) });
    recognizer.registerHotKeys(sink.configuredTriggers);
    recognizer.captureTrigger(10, [](const std::optional<TriggerKind>&) {});
    // During a capture the press is still recorded as held, as ref 1, but it begins no turn.
    hotKeys.press(1, now());
    scheduler.runPending();
    EXPECT_TRUE(sink.begins.isEmpty());
    EXPECT_EQ(recognizer.heldHotkey(), 1u);
}
