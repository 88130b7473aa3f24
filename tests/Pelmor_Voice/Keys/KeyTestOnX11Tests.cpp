// The key test and the layout conflict on an X server of the test's own: the real engine's
// input tap with XTest as the user's keyboard, the real keymap changed with setxkbmap, and
// the onboarding window's keys step on top.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/ActionKeyCard.h"
#include "Pelmor_Voice/FnConflictBanner.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/KeyTestRow.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingView.h"
#include "Pelmor_Voice/PermissionCoach.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/ShortcutCaptureBox.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/fake/FakeFileManager.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSettingsLauncher.h"
#include "Platform/linux/XkbKeyboardLayout.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The fixture brings Xlib, last: its macros would break Qt's headers too.
#include "Pelmor_Voice/Keys/KeysOnX11Fixture.h"

#include <X11/keysym.h>

namespace {

using Mode = DictationMode;

class KeyTestOnX11 : public KeysOnX11Fixture {
protected:
    void SetUp() override
    {
        KeysOnX11Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Skips rather than fails when setxkbmap is absent, since every keymap change below runs
        // it.
        if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            GTEST_SKIP() << "needs setxkbmap (x11-xkb-utils)";
        // Real time throughout: the keys screen reads the keymap every real second.
        monitor = std::make_unique<PermissionMonitor>(probe, QtScheduler::main(), [](Permission) {}, nullptr);
        // The layout reads the keymap of the test's own server. Waiting for a first load gives
        // setKeymap a count to compare against.
        layout = std::make_shared<XkbKeyboardLayout>(server.displayName());
        ASSERT_TRUE(waitFor([this] { return layout->loads() > 0; }));

        engine = engineOnServer();
        FakeEngineServices::startWithDefaultTriggers(*engine);

        // The model gets the layout here, which it uses for key names and for the layout conflict.
        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, *engine, *store, layout);
        model->setCallbacks(noTidyKeys());
        // The launcher and coach are the fixture's fakes, so launches and coach stages can be read
        // back.
        model->setFnFixServices(&launcher, &coach);
    }

    void TearDown() override
    {
        // The coach is hidden before the model that may have shown it goes.
        coach.hide();
        model.reset();
        if (engine)
            engine->stop();
    }

    // Replaces the display's keymap, as a desktop's keyboard settings would, and waits until
    // the layout has read it.
    void setKeymap(const QString& layouts, const QString& options = {})
    {
        // The load count before the change: waiting for a higher one proves this keymap was read,
        // not an earlier one.
        const int loads = layout->loads();
        // The empty -option clears any options the server already had, so only the ones given here
        // apply. Without it, setxkbmap adds to the existing list.
        QStringList arguments { QStringLiteral("-display"), QString::fromLatin1(server.displayName()),
                                QStringLiteral("-layout"), layouts, QStringLiteral("-option"), QString() };
        if (!options.isEmpty())
            arguments << QStringLiteral("-option") << options;
        QProcess setxkbmap;
        setxkbmap.start(QStringLiteral("setxkbmap"), arguments);
        // A 10 s bound for the process, then its stderr on a nonzero exit.
        ASSERT_TRUE(setxkbmap.waitForFinished(10000));
        ASSERT_EQ(setxkbmap.exitCode(), 0) << setxkbmap.readAllStandardError().toStdString();
        // The layout notices the change by itself; here it must do so within 3 s.
        ASSERT_TRUE(waitFor([&] { return layout->loads() > loads; }, 3000));
    }

    // Holds the keys for 0.3 s, pressed in order, released in reverse.
    void hold(const QList<KeySym>& keys)
    {
        for (const KeySym key : keys)
            user->key(key, true);
        // A real 300 ms wait, since nothing in this fixture runs on virtual time.
        QTest::qWait(300);
        for (auto key = keys.crbegin(); key != keys.crend(); ++key)
            user->key(*key, false);
    }

    std::shared_ptr<XkbKeyboardLayout> layout;
    std::unique_ptr<DictationEngine> engine;
    std::unique_ptr<OnboardingModel> model;
    FakeSettingsLauncher launcher;
    // The coach runs on its own fake scheduler, so its stages move only when the test advances it,
    // while everything else runs in real time.
    FakeScheduler coachScheduler;
    FakeFileManager fileManager;
    // Declared after the scheduler and file manager it is built from, so both exist when it is
    // constructed.
    PermissionCoach coach { coachScheduler, fileManager };
};

} // namespace

TEST_F(KeyTestOnX11, TheOnboardingKeysStepHearsTheTriggerOrOffersTheKeyItHeard)
{
    model->start(OnboardingStep::keys);
    OnboardingView view(*model, UILanguageObserver::shared());
    view.show();
    auto* step = qobject_cast<KeysStep*>(view.pageWidget());
    ASSERT_TRUE(step);
    ActionKeyCard* card = step->card(false);
    ASSERT_TRUE(card->keyTestRow());
    // Showing the keys step starts the key test; nothing in the test starts it.
    ASSERT_TRUE(waitFor([this] { return model->keyTest().listening; })) << "the step starts the test by itself";
    EXPECT_EQ(card->keyTestRow()->line(), KeyTestRow::Line::listening);
    // The key box is not lit before the trigger is heard.
    EXPECT_FALSE(card->keyBox()->content().lit);

    // F7 is heard and offered.
    user->tap(XK_F7);
    // F7 is not a trigger, so the test offers it and listens on.
    ASSERT_TRUE(waitFor([this] { return model->keyTest().other.has_value(); }));
    // 98 is the code the test expects for the tapped F7, offered as a bilingual key with no
    // modifiers.
    const TriggerKind f7 = TriggerKind::key(98, 0, Mode::bilingual);
    EXPECT_EQ(*model->keyTest().other, f7);
    // Named through the live layout, which gives "F7" here.
    const QString name = displayName(f7, layout.get());
    EXPECT_EQ(name, QStringLiteral("F7"));
    EXPECT_EQ(card->keyTestRow()->line(), KeyTestRow::Line::other);
    EXPECT_EQ(card->keyTestRow()->lineText(), localized("keys.test.other", name));
    EXPECT_EQ(card->keyTestRow()->useOtherButton()->text(), localized("keys.test.useOther", name));
    EXPECT_TRUE(model->keyTest().listening) << "still listening for the trigger";

    // Control held for 0.3 s is the bilingual trigger.
    hold({ XK_Control_L });
    // A Control hold is the bilingual default, so the test reports ok and stops listening.
    ASSERT_TRUE(waitFor([this] { return model->keyTest().ok; }));
    EXPECT_EQ(card->keyTestRow()->line(), KeyTestRow::Line::ok);
    EXPECT_EQ(card->keyTestRow()->lineText(), localized("keys.test.ok"));
    EXPECT_TRUE(card->keyBox()->content().lit);
    EXPECT_FALSE(step->card(true)->keyBox()->content().lit) << "only the card with the test lights";
    EXPECT_FALSE(model->keyTest().listening);

    // Heard again and adopted through the row's button: F7 becomes the bilingual trigger.
    model->startKeyTest(OnboardingModel::keyTestAutoAttempts);
    user->tap(XK_F7);
    ASSERT_TRUE(waitFor([this] { return model->keyTest().other.has_value(); }));
    // The row's button adopts F7: it becomes the sole bilingual trigger and is stored first, and a
    // new test starts on it.
    QTest::mouseClick(card->keyTestRow()->useOtherButton(), Qt::LeftButton);
    EXPECT_EQ(model->triggersFor(Mode::bilingual), QList<TriggerKind> { f7 });
    EXPECT_EQ(StoredEngineSettings::triggers(*store).first(), f7);
    EXPECT_TRUE(model->keyTest().listening) << "the step tests the new key";
    user->tap(XK_F7);
    EXPECT_TRUE(waitFor([this] { return model->keyTest().ok; }));

    // Hiding the view stops the test.
    view.hide();
    EXPECT_FALSE(model->keyTest().listening);
}

TEST_F(KeyTestOnX11, TheKeymapTable)
{
    // The server may still deliver the previous keymap's change after a new one is set, so
    // each row waits (boundedly) for its answer rather than reading once.
    const auto conflictSettlesAt = [this](std::optional<FnKeyUsage> expected) {
        return waitFor(
            [&] {
                model->refreshFnUsage();
                return model->fnConflict() == expected;
            },
            3000);
    };
    setKeymap(QStringLiteral("us"));
    EXPECT_TRUE(conflictSettlesAt(std::nullopt)) << "us, no options";

    // With Control+Shift switching layouts, the default English Control+Shift hold is claimed.
    setKeymap(QStringLiteral("us,ru"), QStringLiteral("grp:ctrl_shift_toggle"));
    EXPECT_TRUE(conflictSettlesAt(FnKeyUsage::inputSource)) << "English holds Control+Shift";

    setKeymap(QStringLiteral("us,ru"), QStringLiteral("grp:alt_shift_toggle"));
    // Alt+Shift switches now, and no default trigger holds it.
    EXPECT_TRUE(conflictSettlesAt(std::nullopt)) << "the defaults hold no Alt";
    // The user captures Alt+Shift held for English.
    model->startCapture(Mode::english, TriggerKind::defaultTriggers().last());
    hold({ XK_Alt_L, XK_Shift_L });
    ASSERT_TRUE(waitFor([this] { return !model->capturing(); }));
    ASSERT_FALSE(model->keyMessage()) << model->keyMessage().value_or(QString()).toStdString();
    ASSERT_EQ(model->triggersFor(Mode::english).size(), 1);
    const auto* captured = model->triggersFor(Mode::english).first().as<TriggerKind::ModifierHold>();
    ASSERT_TRUE(captured);
    // Compared as sets, so the order of the captured keys does not matter.
    EXPECT_EQ(QSet<ModifierKey>(captured->keys.cbegin(), captured->keys.cend()),
              (QSet<ModifierKey> { ModifierKey::option, ModifierKey::shift }));
    // Storing the captured trigger recomputes the conflict without a call to refreshFnUsage.
    EXPECT_EQ(model->fnConflict(), FnKeyUsage::inputSource) << "at once, without waiting for the refresh";

    // With right Alt as the Hangul key, a bilingual right Alt hold is claimed once it is saved and
    // applied.
    setKeymap(QStringLiteral("kr"), QStringLiteral("korean:ralt_hangul"));
    model->setTriggers({ TriggerKind::modifierHold({ ModifierKey::rightOption }, Mode::bilingual, 180) });
    model->saveAndApplyTriggers();
    EXPECT_TRUE(conflictSettlesAt(FnKeyUsage::inputSource)) << "right Alt is the Hangul key";

    // The defaults are restored first, so the Caps Lock row checks them against the new keymap.
    model->setTriggers(TriggerKind::defaultTriggers());
    model->saveAndApplyTriggers();
    setKeymap(QStringLiteral("us,ru"), QStringLiteral("grp:caps_toggle"));
    EXPECT_TRUE(conflictSettlesAt(std::nullopt)) << "Caps Lock switches; the held keys are free";
}

TEST_F(KeyTestOnX11, TheBannerFollowsTheLayoutSwitchWithinASecond)
{
    setKeymap(QStringLiteral("us,ru"));
    // Built in the settings context at a fixed size, so the banner can be laid out and shown.
    KeysStep step(*model, KeysStep::Context::settings);
    step.resize(560, 700);
    step.show();
    // The step polls the layout while shown, since the defaults include holds.
    ASSERT_TRUE(step.isRefreshingFnUsage());
    EXPECT_FALSE(step.fnBanner()->isVisibleTo(&step));

    QElapsedTimer clock;
    setKeymap(QStringLiteral("us,ru"), QStringLiteral("grp:ctrl_shift_toggle"));
    // The clock starts after setKeymap has seen the load, so it times only the step's own poll and
    // its update.
    clock.start();
    ASSERT_TRUE(waitFor([&] { return step.fnBanner()->isVisibleTo(&step); }, 3000));
    EXPECT_LT(clock.elapsed(), 1500) << "within about a second (the poll, plus a loaded machine's delay)";
    EXPECT_EQ(step.fnBanner()->text(), localized("keys.fn.conflict.input"));

    // Removing the option frees the keys, and the banner must go within the same bound.
    setKeymap(QStringLiteral("us,ru"));
    clock.restart();
    ASSERT_TRUE(waitFor([&] { return !step.fnBanner()->isVisibleTo(&step); }, 3000));
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(KeyTestOnX11, TheFixCoachTurnsDoneWithinHalfASecondOfTheKeymapChangeAndHides)
{
    setKeymap(QStringLiteral("us,ru"), QStringLiteral("grp:ctrl_shift_toggle"));
    // Refreshed by hand, so the step below shows the banner from the start.
    model->refreshFnUsage();
    ASSERT_EQ(model->fnConflict(), FnKeyUsage::inputSource);
    KeysStep step(*model, KeysStep::Context::settings);
    step.show();
    ASSERT_TRUE(step.fnBanner()->isVisibleTo(&step));
    // The desktop variable is set only around the click, which then picks KDE's keyboard settings.
    // Unsetting it keeps other tests from seeing it.
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    QTest::mouseClick(step.fnBanner()->fixButton(), Qt::LeftButton);
    qunsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(launcher.launches(), (QList<QStringList> { { "systemsettings", "kcm_keyboard" } }));
    ASSERT_TRUE(coach.isShown());
    EXPECT_TRUE(coach.model().fnKey());
    // A second of coach time leaves it waiting while the keys are still claimed.
    coachScheduler.advance(1.0);
    EXPECT_EQ(coach.model().stage(), PermissionCoachModel::Stage::waiting);

    setKeymap(QStringLiteral("us,ru"));
    // Half a second after the keymap frees the keys, the coach says done.
    coachScheduler.advance(0.5);
    EXPECT_EQ(coach.model().stage(), PermissionCoachModel::Stage::done);
    // Still shown 2.5 s after done, and gone 0.5 s later.
    coachScheduler.advance(2.5);
    EXPECT_TRUE(coach.isShown());
    coachScheduler.advance(0.5);
    EXPECT_FALSE(coach.isShown());
}
