// The tidy hot keys on the suite's X server: a combination another X client holds comes
// back as a failure, and a press sent through XTest runs the action. Key names come
// from the server's keymap.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "Pelmor_Voice/GlobalHotKey.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/fake/TestLogSink.h"
#include "Platform/linux/X11GlobalHotKeys.h"
#include "Platform/linux/XkbKeyboardLayout.h"
#include "support/TestEnvironment.h"
#include "support/X11TestClient.h"

#include <X11/keysym.h>

namespace {

constexpr quint32 kControlOption = TidyShortcut::modifierControl | TidyShortcut::modifierOption;
const TidyShortcut controlOptionT { 17, kControlOption };
const TidyShortcut controlOptionK { 40, kControlOption };

class TidyHotKeyOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        other = std::make_unique<X11TestClient>(qgetenv("DISPLAY"));
        ASSERT_TRUE(other->isOpen());
    }

    // Another application grabs Control-Alt-<keysym> on the root window, as a desktop
    // shortcut daemon would.
    void grabByOtherClient(KeySym keysym)
    {
        Display* display = other->display();
        XGrabKey(display, other->keyCode(keysym), ControlMask | Mod1Mask, DefaultRootWindow(display), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(display, False);
    }

    void pressControlAlt(KeySym keysym)
    {
        other->key(XK_Control_L, true);
        other->key(XK_Alt_L, true);
        other->tap(keysym);
        other->key(XK_Alt_L, false);
        other->key(XK_Control_L, false);
    }

    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    std::unique_ptr<X11TestClient> other;
};

} // namespace

TEST_F(TidyHotKeyOnX11, AGrabAnotherClientHoldsFailsAndTheOtherShortcutFires)
{
    grabByOtherClient(XK_k);
    int actions = 0;
    GlobalHotKey hotKey(std::make_shared<X11GlobalHotKeys>(SystemClock::shared()), QtScheduler::main());
    const QList<TidyShortcut> failures = hotKey.registerShortcuts({ controlOptionT, controlOptionK }, [&] { ++actions; });
    EXPECT_EQ(failures, (QList<TidyShortcut> { controlOptionK }));
    EXPECT_EQ(hotKey.refs(), (QList<quint32> { 1 }));

    pressControlAlt(XK_t);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return actions == 1; }, 5000)) << "the hot key never fired";
    EXPECT_TRUE(log->lines("tidy").contains("tidy_hotkey_pressed id=1"));

    // The combination the other client holds still goes to it, not to us.
    pressControlAlt(XK_k);
    TestEnvironment::waitUntil([] { return false; }, 150);
    EXPECT_EQ(actions, 1);

    // Once unregistered, the shortcut is free for anybody and fires nothing here.
    hotKey.unregisterAll();
    pressControlAlt(XK_t);
    TestEnvironment::waitUntil([] { return false; }, 150);
    EXPECT_EQ(actions, 1);
    X11GlobalHotKeys third(SystemClock::shared());
    EXPECT_EQ(third.registerHotKey(9, 17, kControlOption), 0);
}

TEST_F(TidyHotKeyOnX11, KeyNamesComeFromTheTablesThenFromTheServersLayout)
{
    XkbKeyboardLayout layout;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return layout.loads() > 0; }, 5000));
    EXPECT_EQ(keyName(0, &layout), QStringLiteral("A"));
    EXPECT_EQ(keyName(40, &layout), QStringLiteral("K"));
    EXPECT_EQ(keyName(53, &layout), QStringLiteral("Esc")); // the table, not the keysym's "Escape"
    EXPECT_EQ(keyName(18, &layout), QStringLiteral("1"));
    EXPECT_EQ(keyName(36, &layout), QStringLiteral("Return"));
    EXPECT_EQ(keyName(63, &layout), QStringLiteral("Key 63")); // fn has no place here
    EXPECT_EQ(TidyShortcut({ 36, kControlOption }).menuKeySequence(&layout),
              QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_Return));
}
