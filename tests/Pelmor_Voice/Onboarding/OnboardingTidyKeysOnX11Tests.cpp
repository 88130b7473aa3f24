// The tidy keys against a real X server: a key another X client holds is dropped, the
// others are held by the application and stored; a captured key another client holds is
// refused; a shortcut on a dictation trigger's key is left to the trigger.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/KeyStatusLine.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/SystemClock.h"
#include "Platform/fake/TestLogSink.h"
#include "Platform/linux/X11GlobalHotKeys.h"
#include "support/PrivateXServer.h"

#include "support/X11TestClient.h"

#include <X11/keysym.h>

namespace {

constexpr quint32 kControlOption = TidyShortcut::modifierControl | TidyShortcut::modifierOption;
const TidyShortcut controlOptionT { 17, kControlOption };
const TidyShortcut controlOptionK { 40, kControlOption };
const TidyShortcut controlOptionY { 16, kControlOption };
const TidyShortcut controlOptionJ { 38, kControlOption };

// The application on the test's X server, its tidy hot keys on that server.
struct TidyApp {
    explicit TidyApp(const QByteArray& display)
    {
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        app.realHotKeys = std::make_shared<X11GlobalHotKeys>(SystemClock::shared(), display);
        app.auth.defaults->setBool("onboardingCompleted", true);
    }

    ShellTestSupport::LanguageScope language;
    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    AppHarness app;
};

} // namespace

TEST(OnboardingTidyKeysOnX11, AKeyAnotherClientHoldsIsDroppedAndTheOtherKeptRegisteredAndStored)
{
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    X11TestClient other(server.displayName());
    ASSERT_TRUE(other.isOpen());
    // A desktop shortcut daemon holds Control-Alt-K.
    XGrabKey(other.display(), other.keyCode(XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other.display()), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other.display(), False);

    ShellTestSupport::LanguageScope language;
    language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    AppHarness app;
    app.realHotKeys = std::make_shared<X11GlobalHotKeys>(SystemClock::shared(), server.displayName());
    app.auth.defaults->setBool("onboardingCompleted", true);
    app.make();
    ASSERT_TRUE(app.launch());

    app.delegate->showSettings();
    OnboardingModel& settings = app.delegate->settingsModel();
    settings.setTidyKeys({ controlOptionT, controlOptionK });
    settings.applyTidyShortcuts();

    EXPECT_EQ(settings.tidyKeys(), QList<TidyShortcut> { controlOptionT });
    EXPECT_EQ(TidyShortcut::loadAll(*app.auth.defaults), QList<TidyShortcut> { controlOptionT });
    EXPECT_EQ(settings.keyMessage(), localized(QStringLiteral("settings.tidy.taken")));
    EXPECT_EQ(localized(QStringLiteral("settings.tidy.taken")), QStringLiteral("Another app already uses that shortcut, so it was removed."));
    const QStringList registrations = log->lines("app").filter(QStringLiteral("tidy_hot_keys"));
    EXPECT_TRUE(registrations.contains(QStringLiteral("tidy_hot_keys requested=2 failed=1"))) << registrations.join('\n').toStdString();
    EXPECT_EQ(registrations.last(), QStringLiteral("tidy_hot_keys requested=1 failed=0"));

    // The application holds Control-Alt-T now: nobody else can have it.
    X11GlobalHotKeys third(SystemClock::shared(), server.displayName());
    EXPECT_NE(third.registerHotKey(9, quint16(controlOptionT.keyCode), kControlOption), 0);
}

// A tidy key captured on the onboarding keys screen while another client holds it ends
// with the screen's "taken" line and is not stored; the menu shows the first shortcut
// held. A capture that times out holds the keys again.
TEST(OnboardingTidyKeysOnX11, ACapturedKeyAnotherClientHoldsIsRefusedAndATimedOutCaptureHoldsTheKeysAgain)
{
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    X11TestClient other(server.displayName());
    ASSERT_TRUE(other.isOpen());
    XGrabKey(other.display(), other.keyCode(XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other.display()), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other.display(), False);

    TidyApp run(server.displayName());
    AppHarness& app = run.app;
    app.make();
    app.engine->holdCaptures = true;
    app.keyboardLayout->setKeyName(quint16(controlOptionT.keyCode), QStringLiteral("T"));
    QList<QKeySequence> shown;
    app.delegate->setTidyKeyDisplay([&](const QKeySequence& key) { shown.append(key); });
    ASSERT_TRUE(app.launch());

    OnboardingModel& model = app.delegate->onboardingModel();
    KeyStatusLine statusLine(model);
    model.setTidyKeys({ controlOptionY, controlOptionT });
    model.applyTidyShortcuts();
    ASSERT_FALSE(model.keyMessage());

    // Control-Alt-K in place of the first key.
    model.setTidyCaptureReplacesPrimary(true);
    model.startTidyCapture(controlOptionY);
    ASSERT_TRUE(app.engine->pendingCapture);
    app.engine->answerCapture(TriggerKind::key(quint16(controlOptionK.keyCode), kControlOption, DictationMode::bilingual));
    EXPECT_EQ(model.keyMessage(), localized(QStringLiteral("settings.tidy.taken")));
    EXPECT_EQ(statusLine.shown(), KeyStatusLine::Shown::message);
    EXPECT_EQ(statusLine.text(), localized(QStringLiteral("settings.tidy.taken")));
    EXPECT_EQ(model.tidyKeys(), QList<TidyShortcut> { controlOptionT });
    EXPECT_EQ(TidyShortcut::loadAll(*app.auth.defaults), QList<TidyShortcut> { controlOptionT });
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), controlOptionT.menuKeySequence(app.keyboardLayout.get()));
    EXPECT_FALSE(shown.last().isEmpty());

    // A capture that gets no key: the keys are let go meanwhile and held again after.
    // (Presses reach the application only on its own display; the desktop suite's hot-key
    // test shows a held key firing.)
    X11GlobalHotKeys third(SystemClock::shared(), server.displayName());
    model.startTidyCapture(std::nullopt);
    EXPECT_TRUE(shown.last().isEmpty()) << "no tidy key is held while one is captured";
    EXPECT_EQ(third.registerHotKey(9, quint16(controlOptionT.keyCode), kControlOption), 0);
    third.unregisterHotKey(9);
    app.engine->answerCapture(std::nullopt);
    EXPECT_EQ(model.keyMessage(), localized(QStringLiteral("keys.capture.timeout")));
    EXPECT_EQ(model.tidyKeys(), QList<TidyShortcut> { controlOptionT });
    EXPECT_EQ(shown.last(), controlOptionT.menuKeySequence(app.keyboardLayout.get()));
    EXPECT_EQ(third.registerHotKey(10, quint16(controlOptionT.keyCode), kControlOption), GlobalHotKeys::statusTaken)
        << "the application holds Control-Alt-T again";
}

// A stored tidy shortcut on a dictation trigger's key is not grabbed at launch, so the
// engine's grab of that key works; the collision is logged and the other shortcut held.
TEST(OnboardingTidyKeysOnX11, AStoredShortcutOnATriggersKeyIsLeftToTheEngine)
{
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();

    TidyApp run(server.displayName());
    AppHarness& app = run.app;
    app.storeSignedInSession(true, false);
    StoredEngineSettings::saveTriggers(
        { TriggerKind::key(quint16(controlOptionJ.keyCode), kControlOption, DictationMode::bilingual),
          TriggerKind::defaultTriggers().last() },
        *app.auth.defaults);
    TidyShortcut::saveAll({ controlOptionJ, controlOptionT }, *app.auth.defaults);
    app.make();
    ASSERT_TRUE(app.launch());

    EXPECT_EQ(run.log->lines("app").filter(QStringLiteral("tidy_hotkey_collides")).size(), 1)
        << run.log->lines("app").join('\n').toStdString();
    X11GlobalHotKeys engineKeys(SystemClock::shared(), server.displayName());
    EXPECT_EQ(engineKeys.registerHotKey(1, quint16(controlOptionJ.keyCode), kControlOption), 0)
        << "the trigger's key is free for the engine";
    EXPECT_EQ(engineKeys.registerHotKey(2, quint16(controlOptionT.keyCode), kControlOption), GlobalHotKeys::statusTaken)
        << "the other shortcut is held by the tidy layer";
    EXPECT_EQ(TidyShortcut::loadAll(*app.auth.defaults), (QList<TidyShortcut> { controlOptionJ, controlOptionT }));
}
