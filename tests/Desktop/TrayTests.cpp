// The program's tray icon on real trays: tint2 under openbox on this test's own X server
// (an XEmbed tray) with a light and a dark panel, no tray at all until one starts later,
// and a StatusNotifierItem host scripted on the session's bus.
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "DesktopProcess.h"
#include "ScriptedTrayWatcher.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StatusItemInk.h"
#include "Platform/BuildSettings.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

// Xlib last: its macros clash with the names above.
#include "TrayWindows.h"
#include "support/X11TestClient.h"

#include <X11/Xutil.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

constexpr int kPanelHeight = 34;

using namespace TrayWindows;

QImage screenshot(Display* display, QRect area)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage shot(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            shot.setPixel(x, y, QRgb(0xff000000u | (pixel & 0xffffffu)));
        }
    }
    XDestroyImage(image);
    return shot;
}

// Pixels inside `area` of `shot` that stand out from `background` by at least 3:1.
int contrastingPixels(const QImage& shot, QRect area, const QColor& background)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (StatusItemInk::contrastRatio(shot.pixelColor(x, y), background) >= 3.0)
                ++count;
        }
    }
    return count;
}

// A tint2 panel along the top of the screen with only the tray on it, in one colour.
QString writePanelConfig(const QTemporaryDir& folder, const QString& color)
{
    const QString path = folder.filePath(QStringLiteral("tint2rc-") + color.mid(1));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral("rounded = 0\n"
                              "border_width = 0\n"
                              "background_color = %1 100\n"
                              "border_color = %1 100\n"
                              "panel_items = S\n"
                              "panel_size = 100% %2\n"
                              "panel_margin = 0 0\n"
                              "panel_padding = 4 0 4\n"
                              "panel_position = top center horizontal\n"
                              "panel_layer = top\n"
                              "panel_background_id = 1\n"
                              "wm_menu = 0\n"
                              "autohide = 0\n"
                              "systray_padding = 4 4 6\n"
                              "systray_background_id = 0\n"
                              "systray_icon_size = 22\n"
                              "systray_sort = ascending\n")
                   .arg(color)
                   .arg(kPanelHeight)
                   .toUtf8());
    return path;
}

class TrayDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool({ "openbox", "tint2" }))
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session))
            GTEST_SKIP() << *failed;
        ASSERT_TRUE(x.isOpen());
        // The window manager runs with the test's own home, so no user's settings reach it.
        ASSERT_TRUE(windowManager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") }));
    }

    bool startPanel(DesktopProcess& panel, const QString& color)
    {
        const QString config = writePanelConfig(folder, color);
        return !config.isEmpty() && panel.start(QStringLiteral("tint2"), { QStringLiteral("-c"), config });
    }

    // Where the screenshots go when PV_TRAY_SHOTS names a folder (for a person to look at).
    void keep(const QImage& shot, const QString& name)
    {
        const QString folderName = qEnvironmentVariable("PV_TRAY_SHOTS");
        if (!folderName.isEmpty() && QDir().mkpath(folderName))
            shot.save(folderName + u'/' + name + QStringLiteral(".png"));
    }

    QProcessEnvironment programEnvironment(double trayRecheckSeconds = 10) const
    {
        QProcessEnvironment environment = session.environment();
        environment.insert(QStringLiteral("PELMOR_VOICE_TRAY_RECHECK_SECONDS"), QString::number(trayRecheckSeconds));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    AppSession session;
    QTemporaryDir folder;
    X11TestClient x { qgetenv("DISPLAY") };
    DesktopProcess windowManager;
};

class TrayPanelColors : public TrayDesktop, public ::testing::WithParamInterface<const char*> {};

} // namespace

TEST_P(TrayPanelColors, TheMarkStandsOutFromThePanelAndAPrimaryClickOpensTheMenu)
{
    const QColor panelColor(QString::fromLatin1(GetParam()));
    DesktopProcess panel;
    ASSERT_TRUE(startPanel(panel, panelColor.name()));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return trayRunning(x.display()); }, 10000));

    AppSession::Program program(programEnvironment(), { QStringLiteral("--mock-engine"), QStringLiteral("--verbose") });
    std::optional<PlacedWindow> icon;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (icon = trayIcon(x.display())).has_value(); }, 15000))
        << program.log().toStdString();
    // The tray is read once the icon has its place; the icon is then drawn for the panel.
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: status_item_ink"), 10000)) << program.log().toStdString();
    // On a loaded machine the panel may repaint the mark a moment later: look again for a while.
    QImage shot;
    QColor background;
    int standingOut = 0;
    TestEnvironment::waitUntil([&] {
        shot = screenshot(x.display(), QRect(0, 0, 1280, kPanelHeight));
        if (shot.isNull())
            return false;
        background = shot.pixelColor(2, kPanelHeight / 2);
        standingOut = contrastingPixels(shot, icon->geometry.intersected(shot.rect()), background);
        return standingOut >= 25;
    }, 5000);
    ASSERT_FALSE(shot.isNull());
    keep(shot, QStringLiteral("tray-") + panelColor.name().mid(1));
    EXPECT_EQ(background.rgb(), panelColor.rgb()) << "the panel is where the test put it";
    EXPECT_GE(standingOut, 25) << "pixels of the mark at 3:1 or more against " << panelColor.name().toStdString();

    // A primary click on the mark opens the menu below it; a second click closes it.
    const QPoint mark = icon->geometry.center();
    x.moveTo(mark.x(), mark.y());
    x.click(1);
    std::optional<PlacedWindow> menu;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (menu = openMenu(x.display())).has_value(); }, 5000))
        << program.log().toStdString();
    EXPECT_LE(std::abs(menu->geometry.top() - icon->geometry.bottom()), 40) << "the menu opens at the mark";
    keep(screenshot(x.display(), QRect(0, 0, 1280, 400)), QStringLiteral("menu-") + panelColor.name().mid(1));
    QThread::msleep(600);
    x.click(1);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !openMenu(x.display()).has_value(); }, 5000));
    QThread::msleep(600);
    EXPECT_FALSE(openMenu(x.display()).has_value()) << "the closing click does not open it again";
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, TrayPanelColors, ::testing::Values("#f2f2f2", "#141414"));

TEST_F(TrayDesktop, WithoutATrayTheProgramSaysSoOnceAndShowsTheMarkWhenATrayComes)
{
    ASSERT_FALSE(trayRunning(x.display()));
    // A short wait stands in for the ten seconds; the rule is the same.
    AppSession::Program program(programEnvironment(1.0), { QStringLiteral("--mock-engine"), QStringLiteral("--verbose") });
    const QString title = localized(QStringLiteral("tray.missing.title"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !viewableWindowsNamed(x.display(), title).isEmpty(); }, 15000))
        << program.log().toStdString();
    EXPECT_EQ(program.lines().filter(QStringLiteral("status_item_no_tray")).size(), 1);
    QThread::msleep(300);
    keep(screenshot(x.display(), QRect(0, 0, 1280, 1024)), QStringLiteral("no-tray-notice"));

    // A panel with a tray starts later: the mark appears there, and nothing more is said.
    QThread::msleep(1500);
    DesktopProcess panel;
    ASSERT_TRUE(startPanel(panel, QStringLiteral("#141414")));
    std::optional<PlacedWindow> icon;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (icon = trayIcon(x.display())).has_value(); }, 15000))
        << program.log().toStdString();
    QThread::msleep(1500);
    const QImage shot = screenshot(x.display(), QRect(0, 0, 1280, kPanelHeight));
    keep(shot, QStringLiteral("tray-late"));
    EXPECT_GE(contrastingPixels(shot, icon->geometry.intersected(shot.rect()), QColor(0x14, 0x14, 0x14)), 25);
    EXPECT_EQ(viewableWindowsNamed(x.display(), title).size(), 1);
    EXPECT_EQ(program.lines().filter(QStringLiteral("status_item_no_tray")).size(), 1);
}


TEST_F(TrayDesktop, AHostThatTakesIconsByNameGetsTheSymbolicMark)
{
    QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("sni-host"));
    ASSERT_TRUE(bus.isConnected());
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("sni-host")); });
    ScriptedTrayWatcher watcher;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                       | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

    AppSession::Program program(programEnvironment(), { QStringLiteral("--mock-engine"), QStringLiteral("--verbose") });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !watcher.items().isEmpty(); }, 15000))
        << program.log().toStdString();
    const QString item = watcher.items().first();
    const qsizetype pathStart = item.indexOf(u'/');
    ASSERT_GT(pathStart, 0) << item.toStdString();

    // The host reads the icon as hosts do, by its name first.
    const QString expected = BuildSettings::current().identifier + QStringLiteral("-symbolic");
    QString iconName;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            QDBusMessage get = QDBusMessage::createMethodCall(item.left(pathStart), item.mid(pathStart),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconName");
            const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                return false;
            iconName = reply.arguments().first().value<QDBusVariant>().variant().toString();
            return iconName == expected;
        },
        10000))
        << "IconName: " << iconName.toStdString();
    EXPECT_FALSE(trayRunning(x.display())) << "no XEmbed tray was needed";
}


#endif
