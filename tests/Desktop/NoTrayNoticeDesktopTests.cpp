// The notice that the desktop shows no tray comes up by itself some seconds after launch,
// often while the user types or dictates into another application: it must not take the
// keyboard from it.
#include "Pelmor_Voice/NoTrayNotice.h"
#include "DesktopWindows.h"
#include "PasteTargetProcess.h"
#include "WindowManager.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

qint64 activeWindowProcess()
{
    return DesktopWindows::runTool(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid") })
        .toLongLong();
}

} // namespace

TEST(NoTrayNoticeDesktop, TheNoticeComesUpInFrontAndTheKeysStillReachTheApplicationInUse)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X display (run under scripts/test)";
    WindowManager windowManager;
    if (!windowManager.start())
        GTEST_SKIP() << "needs openbox (scripts/install-deps)";

    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    target.send("focus plain");
    ASSERT_TRUE(target.waitFor("focused plain").has_value());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return activeWindowProcess() == target.processID(); }, 10000));

    QPointer<NoTrayNotice> notice = NoTrayNotice::present();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return notice && notice->windowHandle() && notice->windowHandle()->isExposed(); }, 10000));
    // Give the window manager time to hand the focus over, were it going to.
    TestEnvironment::waitUntil([] { return false; }, 1000);

    EXPECT_EQ(activeWindowProcess(), target.processID());
    DesktopWindows::xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("still here") });
    EXPECT_TRUE(target.waitForText(QStringLiteral("still here"), 10000)) << "field: " << target.lastText().toStdString();

    if (notice)
        notice->close();
}
