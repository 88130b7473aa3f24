// The key test through the real engine (fake tap, virtual time): when it starts, what each
// answer makes of it, how long it goes on, the heard key's adoption and the Fn remedy;
// and the keyboard layout's claim on hold triggers with its fix.
#include "Pelmor_Voice/Keys/KeysTestRig.h"

#include "Pelmor_Voice/FnConflictBanner.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/PermissionCoach.h"
#include "Pelmor_Voice/PermissionCoachModel.h"
#include "Platform/fake/FakeFileManager.h"
#include "Platform/fake/FakeKeyboardLayout.h"
#include "Platform/fake/FakeSettingsLauncher.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using namespace KeysTest;
using Mode = DictationMode;

// Key codes fed to the fake tap: kF7 for F7, and kFnKey, sent with the Fn flag, for the Fn key.
constexpr qint64 kF7 = 98;
constexpr qint64 kFnKey = 63;

// Fn-based holds, and the right Alt holds that triggersWithFnReplaced turns them into in the table
// below.
const TriggerKind fnHold = TriggerKind::modifierHold({ ModifierKey::fn }, Mode::bilingual, 180);
const TriggerKind fnShiftHold = TriggerKind::modifierHold({ ModifierKey::fn, ModifierKey::shift }, Mode::english, 180);
const TriggerKind rightAltHold = TriggerKind::modifierHold({ ModifierKey::rightOption }, Mode::bilingual, 180);
const TriggerKind shiftRightAltHold
    = TriggerKind::modifierHold({ ModifierKey::shift, ModifierKey::rightOption }, Mode::english, 180);

class KeyTest : public ::testing::Test, public KeysTestRig {
protected:
    // Sets, stores and applies the triggers, so the engine and the store both have them before a
    // test starts.
    void useTriggers(const QList<TriggerKind>& triggers)
    {
        model->setTriggers(triggers);
        model->saveAndApplyTriggers();
    }
    // Holds Fn alone for 0.3 s.
    void holdFn()
    {
        // The Fn flag is down for 0.3 s of virtual time, then cleared.
        flags(kFnKey, InputEvent::flagFn);
        auth.scheduler.advance(0.3);
        flags(kFnKey, 0);
    }
    // The braced KeyTestState values below list listening, ok, the heard other key and missedFn,
    // in that order, as the named checks beside them show.
    const KeyTestState& test() const { return model->keyTest(); }
};

} // namespace

TEST_F(KeyTest, WithoutABilingualTriggerTheTestNeverStarts)
{
    // With only English's hold there is nothing bilingual to test, so no period starts and the
    // token stays 0.
    useTriggers({ controlShiftHold });
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    EXPECT_FALSE(test().listening);
    EXPECT_EQ(model->keyTestToken(), 0u);
    useTriggers(TriggerKind::defaultTriggers());
    // Zero attempts start nothing either.
    model->startKeyTest(0);
    EXPECT_FALSE(test().listening);
    // In preview the test does not start, even with one attempt allowed.
    model->setPreview(true);
    model->startKeyTest(1);
    EXPECT_FALSE(test().listening);
}

TEST_F(KeyTest, WithTheEngineStoppedTheTestEndsAfterItsFirstAnswer)
{
    engine->stop();
    // Each period raises the token. With the engine stopped, the first period answers at once and
    // no second one follows.
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    EXPECT_FALSE(test().listening);
    EXPECT_EQ(model->keyTestToken(), 1u) << "no second period";
    // Three more periods of time add nothing.
    auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds * 3);
    EXPECT_EQ(model->keyTestToken(), 1u);
    // The state returns to its default: not listening, and nothing heard.
    EXPECT_EQ(test(), KeyTestState {});
}

TEST_F(KeyTest, EitherModesTriggerGivesOkAndEndsTheTest)
{
    for (const bool english : { false, true }) {
        SCOPED_TRACE(english ? "english" : "bilingual");
        model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
        ASSERT_TRUE(test().listening);
        // holdControl(english) holds either the English or the bilingual trigger.
        holdControl(english);
        // ok, no longer listening, and nothing else heard.
        EXPECT_EQ(test(), (KeyTestState { false, true, std::nullopt, false }));
        const quint64 token = model->keyTestToken();
        // Two more periods do not raise the token, because ok ended the test.
        auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds * 2);
        EXPECT_EQ(model->keyTestToken(), token) << "the test ended";
        EXPECT_TRUE(test().ok);
    }
}

TEST_F(KeyTest, AnotherKeyIsOfferedAPlainLetterIsNotAndTheTestListensOn)
{
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    // A letter types, so it is not offered.
    key(kKeyA);
    EXPECT_FALSE(test().other) << "a letter types";
    EXPECT_TRUE(test().listening);
    EXPECT_FALSE(test().ok);

    key(kF7);
    ASSERT_TRUE(test().other);
    // F7 is offered as a bilingual key with no modifiers.
    EXPECT_EQ(*test().other, TriggerKind::key(kF7, 0, Mode::bilingual));
    EXPECT_TRUE(test().listening);
    // The heard key stays while later periods hear nothing.
    auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds);
    EXPECT_TRUE(test().other);
    EXPECT_TRUE(test().listening);

    // Escape stops the test but keeps what it heard.
    key(kEscape);
    EXPECT_FALSE(test().listening) << "Escape ends the test";
    EXPECT_TRUE(test().other);
}

TEST_F(KeyTest, TheHeardKeyBecomesTheBilingualTriggerAndTheTestStartsAgain)
{
    // With the test automatic, adopting the key starts it again.
    model->setKeyTestAuto(true);
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    key(kF7);
    ASSERT_TRUE(test().other);
    // The heard F7 takes the place of bilingual's first trigger, controlHold, and is stored.
    model->useHeardKey();
    const TriggerKind f7 = TriggerKind::key(kF7, 0, Mode::bilingual);
    EXPECT_EQ(model->triggers(), (QList<TriggerKind> { f7, controlShiftHold }));
    EXPECT_EQ(StoredEngineSettings::triggers(store()), model->triggers());
    EXPECT_EQ(test(), (KeyTestState { true, false, std::nullopt, false })) << "fresh, and listening again";
    // The new trigger passes the test it started.
    key(kF7);
    EXPECT_TRUE(test().ok) << "the new trigger passes the test";

    model->useHeardKey(); // nothing heard: nothing happens
    EXPECT_EQ(model->triggers().first(), f7);
}

TEST_F(KeyTest, AMissedFnIsRecordedButNeverAfterASuccess)
{
    // Fn-only triggers, and no Fn press comes during the first period.
    useTriggers({ fnHold, fnShiftHold });
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    // A period without the Fn arriving records missedFn while the test listens on.
    auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds);
    EXPECT_TRUE(test().missedFn);
    EXPECT_TRUE(test().listening);
    // Holding Fn then passes and clears missedFn.
    holdFn();
    EXPECT_EQ(test(), (KeyTestState { false, true, std::nullopt, false }));

    // A new test after that success: the empty period leaves missedFn unset and ok set.
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds);
    EXPECT_FALSE(test().missedFn) << "the key arrived before";
    EXPECT_TRUE(test().ok);
}

TEST_F(KeyTest, AnAutomaticTestStopsAfterSixtyPeriodsAndOneStartedByHandAfterOne)
{
    // keyTestAutoAttempts periods run: the first begins at start, and each advance starts the
    // next.
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    for (int period = 1; period < OnboardingModel::keyTestAutoAttempts; ++period)
        auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds);
    EXPECT_TRUE(test().listening) << "the sixtieth period";
    auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds);
    // One more period ends the test, and the token equals the number of periods run.
    EXPECT_FALSE(test().listening);
    EXPECT_EQ(model->keyTestToken(), quint64(OnboardingModel::keyTestAutoAttempts));
    // Nothing starts afterwards.
    auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds * 2);
    EXPECT_EQ(model->keyTestToken(), quint64(OnboardingModel::keyTestAutoAttempts));

    useTriggers({ fnHold });
    const quint64 before = model->keyTestToken();
    // A test started by hand with one attempt runs a single period, which still records the missed
    // Fn.
    model->startKeyTest(1);
    auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds);
    EXPECT_FALSE(test().listening);
    EXPECT_TRUE(test().missedFn) << "recorded all the same";
    EXPECT_EQ(model->keyTestToken(), before + 1);
}

TEST_F(KeyTest, AStoppedOrSupersededPeriodsAnswerIsDropped)
{
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    const quint64 token = model->keyTestToken();
    // An answer carrying the previous period's token is dropped.
    model->keyTestResult(TriggerKind::key(kF7, 0, Mode::bilingual), token - 1, 0, 5);
    EXPECT_FALSE(test().other);
    model->stopKeyTest();
    EXPECT_FALSE(test().listening);
    // After stopKeyTest, a Control hold goes to the engine as dictation and the test hears
    // nothing.
    holdControl();
    EXPECT_FALSE(test().ok) << "a hold after the stop dictates; the test heard nothing";
}

TEST_F(KeyTest, CapturesStopTheTestAndAnAutomaticTestResumesAfterThem)
{
    model->setKeyTestAuto(true);
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    // Any capture stops the test.
    model->startCapture(Mode::bilingual, controlHold);
    EXPECT_FALSE(test().listening);
    // A cancelled capture restarts the automatic test.
    model->cancelCapture();
    EXPECT_TRUE(test().listening) << "after a cancel";

    model->startCapture(Mode::bilingual, controlHold);
    // So does a capture that times out, which also leaves its message.
    auth.scheduler.advance(OnboardingModel::captureTimeoutSeconds);
    EXPECT_TRUE(model->keyMessage());
    EXPECT_TRUE(test().listening) << "after a timeout";

    // The key being replaced, pressed again, leaves the test stopped.
    model->startCapture(Mode::bilingual, controlHold);
    // Confirming the key being replaced ends the capture without restarting the test.
    holdControl();
    EXPECT_TRUE(model->capturedConfirmation());
    EXPECT_FALSE(test().listening);

    // A tidy capture does not restart it.
    model->startTidyCapture(std::nullopt);
    model->cancelCapture();
    EXPECT_TRUE(test().listening) << "a cancelled tidy capture is a cancel";
    model->startTidyCapture(std::nullopt);
    // An accepted tidy key ends the capture and leaves the test stopped.
    controlOptionKey(kKeyT);
    EXPECT_FALSE(model->capturing());
    EXPECT_FALSE(test().listening);

    // With the automatic test off, as in settings, nothing restarts it.
    model->setKeyTestAuto(false);
    model->startCapture(Mode::bilingual, controlHold);
    model->cancelCapture();
    EXPECT_FALSE(test().listening) << "not by itself in settings";
}

// ---- the Fn remedy

TEST_F(KeyTest, TheFnRemedyTable)
{
    // Each case gives the triggers passed to triggersWithFnReplaced and the list it must return.
    struct Case {
        const char* name;
        QList<TriggerKind> before;
        QList<TriggerKind> after;
    };
    // Fn becomes right Alt in each hold. An English right Alt hold after the bilingual one becomes
    // a duplicate gesture and is dropped. A hold that already has right Alt loses Fn, with command
    // listed first. The Linux defaults and non-hold triggers pass through unchanged.
    const QList<Case> cases = {
        { "Fn defaults", { fnHold, fnShiftHold }, { rightAltHold, shiftRightAltHold } },
        { "duplicates keep the first",
          { fnHold, rightAltHold.withMode(Mode::english), fnShiftHold },
          { rightAltHold, shiftRightAltHold } },
        { "declaration order",
          { TriggerKind::modifierHold({ ModifierKey::rightOption, ModifierKey::fn, ModifierKey::command }, Mode::bilingual,
                                      250) },
          { TriggerKind::modifierHold({ ModifierKey::command, ModifierKey::rightOption }, Mode::bilingual, 250) } },
        { "Linux defaults", TriggerKind::defaultTriggers(), TriggerKind::defaultTriggers() },
        { "other triggers",
          { TriggerKind::key(kF7, 0, Mode::bilingual), TriggerKind::mouseButton(3, Mode::english) },
          { TriggerKind::key(kF7, 0, Mode::bilingual), TriggerKind::mouseButton(3, Mode::english) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnboardingModel::triggersWithFnReplaced(c.before), c.after);
    }
}

TEST_F(KeyTest, TheFnRemedyStoresRightAltConfirmsItAndTestsAgain)
{
    useTriggers({ fnHold, fnShiftHold });
    model->setKeyTestAuto(true);
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    auth.scheduler.advance(OnboardingModel::keyTestPeriodSeconds);
    ASSERT_TRUE(test().missedFn);
    // After a missed Fn, the remedy swaps Fn for right Alt in both triggers, stores the result and
    // confirms it like a capture.
    model->replaceFnWithRightOption();
    EXPECT_EQ(model->triggers(), (QList<TriggerKind> { rightAltHold, shiftRightAltHold }));
    EXPECT_EQ(StoredEngineSettings::triggers(store()), model->triggers());
    // Named without a layout, since this model has none.
    const QString name = displayName(rightAltHold, nullptr);
    EXPECT_EQ(model->captured(), name);
    EXPECT_EQ(model->capturedConfirmation(), localized("keys.capture.confirmedHold", name));
    // The test restarts fresh and listening, because it is automatic.
    EXPECT_EQ(test(), (KeyTestState { true, false, std::nullopt, false }));
    // Right Alt as X reports it.
    flags(61, InputEvent::flagOption);
    auth.scheduler.advance(0.3);
    flags(61, 0);
    EXPECT_TRUE(test().ok);
}

// ---- the layout's claim on hold triggers

class FnConflictTest : public ::testing::Test, public KeysTestRig {
protected:
    // The rig's model is destroyed before a new one is built on the same engine, this time with
    // the fake layout and the Fn services.
    FnConflictTest()
    {
        model.reset();
        // layout is a member initialised before the constructor body runs, so it exists here.
        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, *engine, store(), layout);
        model->setFnFixServices(&launcher, &coach);
    }
    // Hides the coach, which may outlive the model in the tests below.
    ~FnConflictTest() override { coach.hide(); }

    std::shared_ptr<FakeKeyboardLayout> layout = std::make_shared<FakeKeyboardLayout>();
    FakeSettingsLauncher launcher;
    FakeFileManager fileManager;
    // The coach runs on auth.scheduler, so virtual time drives its stages together with the
    // model's.
    PermissionCoach coach { auth.scheduler, fileManager };
};

TEST_F(FnConflictTest, OnlyAClaimedHoldConflictsAndTheScreenFollowsTheKeymapEverySecond)
{
    KeysStep step(*model, KeysStep::Context::settings);
    step.resize(560, 600);
    step.show();
    // Running what the step queued on show gives the first read of the still unclaimed keymap.
    auth.scheduler.runPending();
    EXPECT_FALSE(model->fnConflict());
    EXPECT_FALSE(step.fnBanner()->isVisibleTo(&step));
    EXPECT_TRUE(step.isRefreshingFnUsage());

    layout->addClaimedHold({ 59, 56 }); // Control+Shift switches the layout
    // Half a second is short of the one-second poll, so the claim is not seen yet.
    auth.scheduler.advance(0.5);
    EXPECT_FALSE(model->fnConflict()) << "read once a second";
    auth.scheduler.advance(0.5);
    EXPECT_EQ(model->fnConflict(), FnKeyUsage::inputSource);
    EXPECT_TRUE(step.fnBanner()->isVisibleTo(&step));
    EXPECT_EQ(step.fnBanner()->text(), localized("keys.fn.conflict.input"));

    // A trigger that holds nothing the layout claims: gone at once, no wait for the timer.
    model->setTriggers({ controlHold, TriggerKind::modifierHold({ ModifierKey::control, ModifierKey::option },
                                                                 Mode::english, 180) });
    // Setting triggers recomputes the conflict at once: neither of these holds has Control with
    // Shift, the claimed pair.
    EXPECT_FALSE(model->fnConflict());
    EXPECT_FALSE(step.fnBanner()->isVisibleTo(&step));
    model->setTriggers(TriggerKind::defaultTriggers());
    EXPECT_TRUE(step.fnBanner()->isVisibleTo(&step));

    // No hold trigger at all: no conflict whatever the keymap says, and no refresh.
    model->setTriggers({ TriggerKind::key(kF7, 0, Mode::bilingual) });
    EXPECT_FALSE(model->fnConflict());
    EXPECT_FALSE(step.isRefreshingFnUsage());
    model->setTriggers(TriggerKind::defaultTriggers());
    EXPECT_TRUE(step.isRefreshingFnUsage());

    layout->clearClaimedHolds();
    // One second of polling sees the cleared claim and hides the banner.
    auth.scheduler.advance(1.0);
    EXPECT_FALSE(step.fnBanner()->isVisibleTo(&step));
    // Hiding the step stops the polling.
    step.hide();
    EXPECT_FALSE(step.isRefreshingFnUsage());
}

TEST_F(FnConflictTest, TheFixOpensTheDesktopsKeyboardSettingsOrSaysWhatToDo)
{
    layout->addClaimedHold({ 59, 56 });
    model->refreshFnUsage();
    // GNOME and KDE each launch their own keyboard settings, with no message.
    model->fixFnUsage(DesktopKind::gnome);
    model->fixFnUsage(DesktopKind::kde);
    EXPECT_EQ(launcher.launches(),
              (QList<QStringList> { { "gnome-control-center", "keyboard" }, { "systemsettings", "kcm_keyboard" } }));
    EXPECT_FALSE(model->keyMessage());
    // Any other desktop launches nothing and shows the help text instead.
    model->fixFnUsage(DesktopKind::other);
    EXPECT_EQ(launcher.launches().size(), 2);
    EXPECT_EQ(model->keyMessage(), localized("keys.fn.help"));
    // A failed launch falls back to the same help text.
    launcher.setSucceeds(false);
    model->fixFnUsage(DesktopKind::gnome);
    EXPECT_EQ(model->keyMessage(), localized("keys.fn.help")) << "GNOME's settings are not installed";

    // The coach is shown in its Fn mode.
    EXPECT_TRUE(coach.isShown());
    EXPECT_TRUE(coach.model().fnKey());
    EXPECT_TRUE(coach.hasFnFixed());
    layout->clearClaimedHolds();
    // Once the cleared claim is read, the help message goes with the conflict.
    model->refreshFnUsage();
    EXPECT_FALSE(model->keyMessage()) << "the instructions go with the conflict";
}

TEST_F(FnConflictTest, TheCoachTurnsDoneWhenTheKeymapFreesTheKeysEvenAfterTheScreenIsGone)
{
    layout->addClaimedHold({ 59, 56 });
    model->refreshFnUsage();
    model->fixFnUsage(DesktopKind::gnome);
    // A second later the coach is still waiting on the claimed keys.
    auth.scheduler.advance(1.0);
    EXPECT_EQ(coach.model().stage(), PermissionCoachModel::Stage::waiting);

    model.reset(); // the settings window closed
    auth.scheduler.advance(1.0);
    EXPECT_EQ(coach.model().stage(), PermissionCoachModel::Stage::waiting) << "still claimed: no false Fixed";
    layout->clearClaimedHolds();
    // The coach reads the layout by itself: half a second after the claim clears it says done,
    // with no model left.
    auth.scheduler.advance(0.5);
    EXPECT_EQ(coach.model().stage(), PermissionCoachModel::Stage::done);
    // Within 3 s more it hides.
    auth.scheduler.advance(3.0);
    EXPECT_FALSE(coach.isShown());
}
