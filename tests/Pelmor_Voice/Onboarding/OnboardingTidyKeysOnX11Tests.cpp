// The settings window's tidy keys against a real X server: a key another X client holds
// is dropped, the other one is held by the application and stored.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ShellTestSupport.h"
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
