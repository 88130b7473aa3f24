// Capturing trigger and tidy keys through the real engine (fake input tap, fake hot keys,
// virtual time): the order in which a captured gesture is checked, moved, placed and
// stored, and what the model says when it refuses one.
#include "Pelmor_Voice/Keys/KeysTestRig.h"

#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StoredEngineSettings.h"

#include <gtest/gtest.h>

namespace {

using namespace KeysTest;
using Mode = DictationMode;

// Pairs GoogleTest with KeysTestRig, whose model, engine, store, fake hot keys, scheduler and key
// helpers the tests below use unqualified.
class KeyCaptureTest : public ::testing::Test, public KeysTestRig {
};

} // namespace

TEST_F(KeyCaptureTest, RefusalsLeaveTheTriggersAsTheyWere)
{
    // replacePrimary chooses between replacing the mode's first trigger and adding a new one.
    // press drives the input, and expected is the message the refusal must leave.
    struct Case {
        const char* name;
        Mode mode;
        bool replacePrimary;
        std::function<void(KeyCaptureTest&)> press;
        QString expected;
    };
    // Ctrl+Alt+T is refused as a tidy key. The bare Control hold, when adding, is refused as
    // bilingual's own trigger. A code past unmappedKeyBase is refused as unusable, and a capture
    // left alone for captureTimeoutSeconds as timed out.
    const QList<Case> cases = {
        { "plain letter", Mode::bilingual, true, [](KeyCaptureTest& t) { t.key(kKeyA); },
          localized("keys.typingKey") },
        { "shift alone", Mode::english, true,
          [](KeyCaptureTest& t) {
              // Shift goes down and up with no other key between. The model refuses a modifier
              // tapped alone as a typing key.
              t.flags(kLeftShift, InputEvent::flagShift);
              t.flags(kLeftShift, 0);
          },
          localized("keys.typingKey") },
        { "a tidy key", Mode::english, true, [](KeyCaptureTest& t) { t.controlOptionKey(kKeyT); },
          localized("ob.keys.usedForTidy", QStringLiteral("Ctrl + Alt + T")) },
        { "already this mode's", Mode::bilingual, false, [](KeyCaptureTest& t) { t.holdControl(); },
          localized("ob.keys.already", QStringLiteral("Ctrl")) },
        { "no stored key code", Mode::english, true,
          [](KeyCaptureTest& t) { t.key(InputEvent::unmappedKeyBase + 78, InputEvent::flagControl); },
          localized("keys.capture.unusable") },
        { "ten seconds of nothing", Mode::bilingual, true,
          [](KeyCaptureTest& t) { t.auth.scheduler.advance(OnboardingModel::captureTimeoutSeconds); },
          localized("keys.capture.timeout") },
    };
    // Each case assumes the default triggers and an empty store. That holds only because the
    // checks at the bottom prove the previous refusal changed neither.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<TriggerKind> primary = model->triggersFor(c.mode);
        // For "already this mode's" nothing is replaced, so Control is refused as a duplicate
        // rather than confirmed as the key being replaced.
        model->startCapture(c.mode, c.replacePrimary ? std::optional<TriggerKind>(primary.first()) : std::nullopt);
        ASSERT_TRUE(model->capturing());
        c.press(*this);
        EXPECT_FALSE(model->capturing());
        EXPECT_FALSE(model->capturingMode());
        EXPECT_EQ(message(), c.expected);
        // Guards against missing text: if localized gave an empty string, the equality above would
        // pass with no message at all.
        EXPECT_FALSE(message().isEmpty());
        EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
        EXPECT_FALSE(stored());
        EXPECT_FALSE(model->captured());
        // A refusal leaves no captured name and no pending offer to move a trigger between modes.
        EXPECT_FALSE(model->pendingMove());
    }
    // The refused texts are the system's own words, Scroll Lock's among them.
    EXPECT_EQ(localized("keys.capture.unusable"), QStringLiteral("That key can't be used as a shortcut here. Choose another key."));
}

TEST_F(KeyCaptureTest, AKeyAnotherApplicationHoldsIsRefusedAndNotStored)
{
    // The fake refuses exactly J with Control+Option as taken by another application.
    hotKeys->refuse(quint16(kKeyJ), kControlOption, GlobalHotKeys::statusTaken);
    // controlShiftHold is the trigger being replaced, so a success would have put the new key in
    // its place.
    model->startCapture(Mode::english, controlShiftHold);
    controlOptionKey(kKeyJ);
    EXPECT_EQ(message(), localized("keys.capture.taken", QStringLiteral("Ctrl + Alt + J")));
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
    EXPECT_FALSE(stored());
    EXPECT_FALSE(model->capturedConfirmation());
    // The defaults are holds and register no hot key, so an empty set shows the engine went back
    // to them after the refusal.
    EXPECT_TRUE(hotKeys->registered().isEmpty()) << "the engine is back on the list it had";
}

TEST_F(KeyCaptureTest, AnAcceptedKeyIsStoredRegisteredAndConfirmed)
{
    model->startCapture(Mode::english, controlShiftHold);
    controlOptionKey(kKeyJ);
    // Replacing controlShiftHold puts the new key at its position, after bilingual's Control hold.
    const TriggerKind controlOptionJ = TriggerKind::key(quint16(kKeyJ), kControlOption, Mode::english);
    EXPECT_EQ(model->triggers(), (QList<TriggerKind> { controlHold, controlOptionJ }));
    EXPECT_EQ(StoredEngineSettings::triggers(store()), model->triggers());
    const QList<FakeGlobalHotKeys::Registration> held { { quint16(kKeyJ), kControlOption } };
    // Exactly one registration: J with the Control+Option mask.
    EXPECT_EQ(hotKeys->registered().values(), held);
    EXPECT_EQ(model->captured(), QStringLiteral("Ctrl + Alt + J"));
    // A key trigger is confirmed with the hold text too. Only the tidy captures further down use
    // the press text.
    EXPECT_EQ(model->capturedConfirmation(), localized("keys.capture.confirmedHold", QStringLiteral("Ctrl + Alt + J")));
    EXPECT_FALSE(model->keyMessage());
}

TEST_F(KeyCaptureTest, TheKeyBeingReplacedPressedAgainIsConfirmedWithoutStoring)
{
    // Replacing controlHold and then holding Control gives back the very trigger being replaced.
    model->startCapture(Mode::bilingual, controlHold);
    holdControl();
    EXPECT_EQ(model->capturedConfirmation(), localized("keys.capture.confirmedHold", QStringLiteral("Ctrl")));
    EXPECT_EQ(model->captured(), QStringLiteral("Ctrl"));
    EXPECT_FALSE(model->keyMessage());
    // Nothing is written, since the triggers are unchanged.
    EXPECT_FALSE(stored());
}

TEST_F(KeyCaptureTest, AGestureOfTheOtherModeIsOfferedAndMovedInPlaceOrAppended)
{
    // Bilingual's Control hold, moved to English.
    const TriggerKind controlForEnglish = controlHold.withMode(Mode::english);
    for (const bool replacing : { true, false }) {
        SCOPED_TRACE(replacing ? "replacing" : "adding");
        // Each pass starts from the defaults, because the previous pass's confirmed move changed
        // the triggers.
        model->setTriggers(TriggerKind::defaultTriggers());
        const std::optional<TriggerKind> replaced = replacing ? std::optional(controlShiftHold) : std::nullopt;

        // Cancelled: nothing changes.
        model->startCapture(Mode::english, replaced);
        holdControl();
        // The offer holds the gesture in its new mode, the target mode, what it replaces and the
        // mode it leaves.
        const PendingKeyMove offer { controlForEnglish, Mode::english, replaced, Mode::bilingual };
        ASSERT_EQ(model->pendingMove(), offer);
        EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
        // Clearing the offer is the cancel, and it must leave the triggers as they were.
        model->setPendingMove(std::nullopt);
        EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());

        // Confirmed: the bilingual trigger goes, the English one is replaced or joined.
        model->startCapture(Mode::english, replaced);
        holdControl();
        ASSERT_EQ(model->pendingMove(), offer);
        // Passing true confirms the move: bilingual loses its Control hold. English's
        // controlShiftHold is then replaced, or kept with the new trigger after it when adding.
        model->applyCapturedTrigger(offer.trigger, offer.mode, offer.replacing, true);
        const QList<TriggerKind> expected = replacing ? QList<TriggerKind> { controlForEnglish }
                                                      : QList<TriggerKind> { controlShiftHold, controlForEnglish };
        EXPECT_EQ(model->triggers(), expected);
        EXPECT_EQ(StoredEngineSettings::triggers(store()), expected);
        EXPECT_FALSE(model->pendingMove());
    }
}

TEST_F(KeyCaptureTest, AReplacedTriggerThatWentMeanwhileMakesWayBeforeTheModesFirst)
{
    const TriggerKind button = TriggerKind::mouseButton(3, Mode::english);
    const TriggerKind gone = TriggerKind::mouseButton(4, Mode::english);
    const TriggerKind controlOptionJ = TriggerKind::key(quint16(kKeyJ), kControlOption, Mode::english);
    model->setTriggers({ controlHold, button });
    // Button 4 is not in the list, as if it had been removed while the capture ran.
    model->startCapture(Mode::english, gone);
    controlOptionKey(kKeyJ);
    // With the replaced trigger gone, the new key goes before the mode's first remaining trigger,
    // button 3, rather than at the end.
    EXPECT_EQ(model->triggers(), (QList<TriggerKind> { controlHold, controlOptionJ, button }));

    // No trigger of the mode left: appended.
    model->setTriggers({ controlHold });
    model->startCapture(Mode::english, gone);
    controlOptionKey(kKeyJ);
    EXPECT_EQ(model->triggers(), (QList<TriggerKind> { controlHold, controlOptionJ }));
}

TEST_F(KeyCaptureTest, EscapeEndsWithoutAMessageAndAStoppedEngineTimesOutAtOnce)
{
    model->startCapture(Mode::bilingual, controlHold);
    // Escape cancels: no refusal and no confirmation.
    key(kEscape);
    EXPECT_FALSE(model->capturing());
    EXPECT_FALSE(model->keyMessage());
    EXPECT_FALSE(model->capturedConfirmation());

    engine->stop();
    // With the engine stopped nothing can answer, so the capture ends inside startCapture itself
    // with the timeout message.
    model->startCapture(Mode::bilingual, controlHold);
    EXPECT_FALSE(model->capturing());
    EXPECT_EQ(message(), localized("keys.capture.timeout"));
}

TEST_F(KeyCaptureTest, OnlyTheNewestCaptureCountsAndACancelLeavesNothingListening)
{
    model->startCapture(Mode::bilingual, controlHold);
    // The first capture's token, kept to play a late answer below.
    const quint64 first = model->captureToken();
    // A second start supersedes the first: its token is larger, and the bilingual capture's
    // replacement of controlHold never happens.
    model->startCapture(Mode::english, std::nullopt);
    EXPECT_GT(model->captureToken(), first);
    controlOptionKey(kKeyJ);
    // Added with nothing replaced, the new key lands last among English's triggers.
    EXPECT_EQ(model->triggersFor(Mode::english).last(), TriggerKind::key(quint16(kKeyJ), kControlOption, Mode::english));
    EXPECT_EQ(model->triggersFor(Mode::bilingual), QList<TriggerKind> { controlHold });

    // A late answer of an earlier capture changes nothing.
    const QList<TriggerKind> before = model->triggers();
    // An answer carrying the superseded token is dropped, whatever trigger it brings.
    model->captureCompleted(TriggerKind::mouseButton(5, Mode::bilingual), first, Mode::bilingual, std::nullopt);
    EXPECT_EQ(model->triggers(), before);

    model->startCapture(Mode::bilingual, controlHold);
    model->cancelCapture();
    EXPECT_FALSE(model->capturing());
    // Time passes and Ctrl+Alt+T is pressed after the cancel; then a full timeout runs. Neither
    // produces a message.
    auth.scheduler.advance(0.05);
    controlOptionKey(kKeyT);
    auth.scheduler.advance(OnboardingModel::captureTimeoutSeconds);
    EXPECT_FALSE(model->keyMessage()) << "the cancelled capture never answers";
    EXPECT_FALSE(model->capturedConfirmation());
}

TEST_F(KeyCaptureTest, ATidyCaptureLetsGoOfTheTidyKeysAndHoldsThemAgainAfterATimeout)
{
    const QList<TidyShortcut> tidy = model->tidyKeys();
    ASSERT_FALSE(tidy.isEmpty());
    model->startTidyCapture(tidy.first());
    // While a tidy key is captured, the last registration sent is empty. The tidy keys are not
    // held, so the press reaches the capture.
    EXPECT_TRUE(model->capturingTidy());
    ASSERT_FALSE(tidyRegistrations.isEmpty());
    EXPECT_TRUE(tidyRegistrations.last().isEmpty());
    auth.scheduler.advance(OnboardingModel::captureTimeoutSeconds);
    EXPECT_FALSE(model->capturing());
    EXPECT_FALSE(model->capturingTidy());
    EXPECT_EQ(message(), localized("keys.capture.timeout"));
    EXPECT_EQ(model->tidyKeys(), tidy);
    // After the timeout the same tidy keys are registered again, and the list is unchanged.
    EXPECT_EQ(tidyRegistrations.last(), tidy);

    // A new tidy key replaces the first; one already there is not added twice.
    model->startTidyCapture(tidy.first());
    controlOptionKey(kKeyJ);
    const TidyShortcut controlOptionJ { quint32(kKeyJ), kControlOption };
    EXPECT_EQ(model->tidyKeys().first(), controlOptionJ);
    EXPECT_EQ(model->capturedConfirmation(), localized("keys.capture.confirmedPress", QStringLiteral("Ctrl + Alt + J")));
    // A shortcut that is not in the list is the one replaced here. Capturing J again still leaves
    // J only once, and the registration follows the model's list.
    model->startTidyCapture(TidyShortcut { 99, kControlOption });
    controlOptionKey(kKeyJ);
    EXPECT_EQ(model->tidyKeys().count(controlOptionJ), 1);
    EXPECT_EQ(tidyRegistrations.last(), model->tidyKeys());
}
