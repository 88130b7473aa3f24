// Capturing keys through the real engine on an X server of the test's own: the real input
// tap and hot keys, XTest as the user's keyboard, a second raw X client holding a key.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/ActionKeyCard.h"
#include "Pelmor_Voice/CaptureKeyGuard.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingView.h"
#include "Pelmor_Voice/ShortcutCaptureBox.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <QTest>

// The fixture brings Xlib, last: its macros would break Qt's headers too.
#include "Pelmor_Voice/Keys/KeysOnX11Fixture.h"

#include <X11/keysym.h>

namespace {

constexpr quint32 kControlOption = TriggerKind::modifierControl | TriggerKind::modifierOption;

class KeyCaptureOnX11 : public KeysOnX11Fixture {
protected:
    // Returns at once when the base fixture skipped (no X server of its own) or failed fatally, so
    // nothing is built on a missing display. The state callback appends each mode a turn reports,
    // which the first test polls to see its captured chord start an English turn. The model comes
    // last because it is handed the monitor, engine and store by reference.
    void SetUp() override
    {
        KeysOnX11Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        monitor = std::make_unique<PermissionMonitor>(probe, auth.scheduler, [](Permission) {}, nullptr);
        engine = engineOnServer();
        engine->setOnStateChange([this](const EngineState& state) {
            if (const std::optional<DictationMode> mode = state.mode())
                turnModes.append(*mode);
        });
        FakeEngineServices::startWithDefaultTriggers(*engine);

        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, *engine, *store, nullptr);
        model->setCallbacks(noTidyKeys());
    }

    // The model is released while the engine it was given still runs. The null check covers a
    // SetUp that returned before creating the engine.
    void TearDown() override
    {
        model.reset();
        if (engine)
            engine->stop();
    }

    // Control then Alt go down, the key is tapped while both are held, and they come up in
    // reverse, so the tap is seen as one complete chord.
    void controlAlt(KeySym key)
    {
        user->key(XK_Control_L, true);
        user->key(XK_Alt_L, true);
        user->tap(key);
        user->key(XK_Alt_L, false);
        user->key(XK_Control_L, false);
    }
    // True once the model has left capture mode, false if waitFor gave up first.
    bool captureEnds() { return waitFor([this] { return !model->capturing(); }); }

    std::unique_ptr<DictationEngine> engine;
    std::unique_ptr<OnboardingModel> model;
    QList<DictationMode> turnModes;
};

} // namespace

TEST_F(KeyCaptureOnX11, ControlAltJCapturedForEnglishIsStoredAndThenStartsAnEnglishTurn)
{
    // Replaces the last default trigger. The expectation below, that English then holds only the
    // new chord, shows that default was English's only trigger.
    model->startCapture(DictationMode::english, TriggerKind::defaultTriggers().last());
    controlAlt(XK_j);
    ASSERT_TRUE(captureEnds());
    const TriggerKind controlAltJ = TriggerKind::key(38, kControlOption, DictationMode::english);
    // On failure the streamed text shows whatever refusal the model gave.
    EXPECT_FALSE(model->keyMessage()) << model->keyMessage().value_or(QString()).toStdString();
    EXPECT_EQ(model->triggersFor(DictationMode::english), QList<TriggerKind> { controlAltJ });
    // Flushing writes the store to its file. A fresh Defaults on the same path then shows the
    // triggers reached disk and not only memory.
    ASSERT_TRUE(store->flush());
    const Defaults reread(store->filePath());
    EXPECT_EQ(StoredEngineSettings::triggers(reread), model->triggers());

    // The chord is held, not tapped: J stays down until a turn in English is reported, and
    // everything is released afterwards in reverse.
    user->key(XK_Control_L, true);
    user->key(XK_Alt_L, true);
    user->key(XK_j, true);
    EXPECT_TRUE(waitFor([this] { return turnModes.contains(DictationMode::english); }));
    user->key(XK_j, false);
    user->key(XK_Alt_L, false);
    user->key(XK_Control_L, false);
}

TEST_F(KeyCaptureOnX11, AKeyAnotherClientHoldsAndAKeyWithoutAStoredCodeAreRefused)
{
    // A second, independent X client plays the application that already holds the key.
    X11TestClient other(server.displayName());
    ASSERT_TRUE(other.isOpen());
    XGrabKey(other.display(), other.keyCode(XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other.display()), False,
             GrabModeAsync, GrabModeAsync);
    // The sync makes the server apply the grab before the capture starts. Without it the engine's
    // own registration could reach the server first and succeed.
    XSync(other.display(), False);

    model->startCapture(DictationMode::english, TriggerKind::defaultTriggers().last());
    controlAlt(XK_k);
    ASSERT_TRUE(captureEnds());
    // The refusal names the chord, and neither the triggers nor the store change.
    EXPECT_EQ(model->keyMessage(), localized("keys.capture.taken", QStringLiteral("Ctrl + Alt + K")));
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
    EXPECT_FALSE(store->contains(QStringLiteral("triggers")));

    // The second capture needs Scroll Lock in the server's keymap. The model answers it with the
    // unusable message rather than a trigger.
    ASSERT_NE(user->keyCode(XK_Scroll_Lock), 0) << "the server's keymap has Scroll Lock";
    model->startCapture(DictationMode::english, TriggerKind::defaultTriggers().last());
    user->tap(XK_Scroll_Lock);
    ASSERT_TRUE(captureEnds());
    EXPECT_EQ(model->keyMessage(), localized("keys.capture.unusable"));
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
    EXPECT_FALSE(store->contains(QStringLiteral("triggers")));
}

TEST_F(KeyCaptureOnX11, ReturnPressedForACaptureLeavesTheOnboardingStep)
{
    model->start(OnboardingStep::keys);
    OnboardingView view(*model, UILanguageObserver::shared());
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* step = qobject_cast<KeysStep*>(view.pageWidget());
    ASSERT_TRUE(step);
    ASSERT_TRUE(model->isStepReady()) << "Continue is enabled: the mode has triggers";

    // Clicking the key box of card(false) starts a capture.
    QTest::mouseClick(step->card(false)->keyBox(), Qt::LeftButton);
    ASSERT_TRUE(model->capturing());
    // The user's Return reaches the tap (the capture) and, as a key event, our window: the
    // application here draws offscreen, so its copy is handed over by hand, before and after
    // the capture's answer.
    QTest::keyClick(&view, Qt::Key_Return);
    user->tap(XK_Return);
    ASSERT_TRUE(captureEnds());
    // The view's Return after the answer must not press Continue: the step stays at keys, and the
    // captured Return is refused as a typing key.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(model->step(), OnboardingStep::keys);
    EXPECT_EQ(model->keyMessage(), localized("keys.typingKey"));

    // A Return of its own, a moment later, presses Continue.
    auth.scheduler.advance(CaptureKeyGuard::graceSeconds);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_NE(model->step(), OnboardingStep::keys);
    // Stops the model before the view and the fixture's members are destroyed.
    model->stop();
}
