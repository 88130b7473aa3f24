// The HUD panel on real window systems, each in a process of its own: the offscreen
// platform with two configured screens, and an X server with a window that holds the focus.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDButton.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Platform/QtScheduler.h"
#include "ShellTestSupport.h"
#include "support/HelperProcess.h"
#include "support/PrivateXServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cmath>

// Xlib last: its macros would break Qt's headers too.
#include "support/X11TestClient.h"

namespace {

// This executable doubles as the process that shows the HUD: the tests start it again with
// PV_HUD_HELPER saying what to do and QT_QPA_PLATFORM naming the window system, running only
// the helper "test" below. Its reports are the lines that begin with "hud: ".
constexpr const char* helperVariable = "PV_HUD_HELPER";
constexpr const char* helperTest = "HUDWindowSystem.DISABLED_HelperProcess";
constexpr const char* reportPrefix = "hud: ";

void say(const QByteArray& line)
{
    HelperProcess::report(reportPrefix, line);
}

// "focus <state>": shows the state and stays until killed, reporting where the panel and
// its first button are and every paste pressed.
int runFocusHelper(const QByteArray& stateName)
{
    HUD hud(QtScheduler::main());
    hud.setOnPaste([] { say("paste"); });
    hud.show(stateName == "pending" ? HUDState::pending() : HUDState::listening(QStringLiteral("bilingual"), true));
    HUDPanel* panel = hud.panel();
    if (!panel || !QTest::qWaitForWindowExposed(panel->windowHandle(), 10'000))
        return 3;
    QPoint button(-1, -1);
    if (!panel->view()->buttons().isEmpty()) {
        const HUDButton* first = panel->view()->buttons().first();
        button = first->mapToGlobal(first->rect().center());
    }
    say(QStringLiteral("shown %1 %2 %3 %4 %5 %6 %7")
            .arg(panel->winId())
            .arg(panel->x())
            .arg(panel->y())
            .arg(panel->width())
            .arg(panel->height())
            .arg(button.x())
            .arg(button.y())
            .toUtf8());
    QTimer::singleShot(30'000, QCoreApplication::instance(), &QCoreApplication::quit); // the test ends it much sooner
    return QCoreApplication::exec();
}

// "place x,y;x,y...": shows the HUD once with the cursor at each point and reports where
// the panel went and on which screen.
int runPlacementHelper(const QByteArray& points)
{
    HUD hud(QtScheduler::main());
    for (const QByteArray& point : points.split(';')) {
        const QList<QByteArray> xy = point.split(',');
        if (xy.size() != 2)
            return 4;
        const QPoint pointer(xy[0].toInt(), xy[1].toInt());
        QCursor::setPos(pointer);
        hud.show(HUDState::listening(QStringLiteral("bilingual"), true));
        HUDPanel* panel = hud.panel();
        say(QStringLiteral("placed %1 %2 %3 %4 %5 %6 %7 %8")
                .arg(pointer.x())
                .arg(pointer.y())
                .arg(QCursor::pos().x())
                .arg(QCursor::pos().y())
                .arg(panel->x())
                .arg(panel->y())
                .arg(panel->height())
                .arg(panel->screen() ? panel->screen()->name() : QStringLiteral("-"))
                .toUtf8());
    }
    return 0;
}

int runHelper(const QByteArray& mode)
{
    ShellTestSupport::registerFontsOnce();
    const qsizetype space = mode.indexOf(' ');
    const QByteArray verb = mode.left(space);
    const QByteArray argument = space < 0 ? QByteArray() : mode.mid(space + 1);
    if (verb == "focus")
        return runFocusHelper(argument);
    if (verb == "place")
        return runPlacementHelper(argument);
    return 2;
}

// The helper process showing the HUD on `platform`, on the X server `display` when given.
class Helper : public HelperProcess {
public:
    Helper(const QByteArray& mode, const QString& platform, const QByteArray& display = {})
        : HelperProcess(QString::fromLatin1(helperTest), reportPrefix, QString::fromLatin1(helperVariable), mode,
                        platform, display)
    {
    }
};

QList<int> numbersOf(const QByteArray& line, qsizetype from)
{
    QList<int> numbers;
    const QList<QByteArray> words = line.split(' ');
    for (qsizetype i = from; i < words.size(); ++i)
        numbers.append(words[i].toInt());
    return numbers;
}

int centredTop(int top, int height, int panelHeight)
{
    return int(std::round(top + height / 2.0 - panelHeight / 2.0));
}

} // namespace

// Not a test of its own: the process the tests below start to show a HUD.
TEST(HUDWindowSystem, DISABLED_HelperProcess)
{
    const QByteArray mode = qgetenv(helperVariable);
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only when a window-system test starts it";
    EXPECT_EQ(runHelper(mode), 0);
}

TEST(HUDWindowSystem, TheHUDGoesToTheScreenUnderThePointerOnOneAndOnTwoScreens)
{
    QTemporaryDir folder;
    const auto screensFile = [&](const QJsonArray& screens) {
        const QString path = folder.filePath(QStringLiteral("screens-%1.json").arg(screens.size()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), screens}}).toJson());
        return path;
    };
    const QJsonObject left{{"name", "left"}, {"x", 0}, {"y", 0}, {"width", 1440}, {"height", 900}, {"logicalDpi", 96}};
    const QJsonObject right{{"name", "right"}, {"x", 1440}, {"y", 0}, {"width", 1920}, {"height", 1080},
                            {"logicalDpi", 96}};

    struct Expectation {
        QString screen;
        int x;
        int top;
        int height;
    };
    struct ScreensCase {
        const char* name;
        QJsonArray screens;
        QByteArray points;
        QList<Expectation> expected; // one per point
    };
    const QList<ScreensCase> cases{
        {"one screen", QJsonArray{left}, "700,400;1439,899",
         {{"left", -4, 0, 900}, {"left", -4, 0, 900}}},
        {"two screens", QJsonArray{left, right}, "700,400;2000,900;1440,0;700,400",
         {{"left", -4, 0, 900}, {"right", 1436, 0, 1080}, {"right", 1436, 0, 1080}, {"left", -4, 0, 900}}},
    };
    for (const ScreensCase& c : cases) {
        SCOPED_TRACE(c.name);
        Helper helper("place " + c.points,
                      QStringLiteral("offscreen:configfile=%1").arg(screensFile(c.screens)));
        for (const Expectation& expected : c.expected) {
            const QByteArray line = helper.nextLine();
            ASSERT_TRUE(line.startsWith("placed ")) << "the helper said: " << line.toStdString();
            const QList<int> numbers = numbersOf(line, 1);
            ASSERT_GE(numbers.size(), 7);
            EXPECT_EQ(QPoint(numbers[2], numbers[3]), QPoint(numbers[0], numbers[1]))
                << "the cursor is where the helper put it";
            EXPECT_EQ(numbers[4], expected.x);
            EXPECT_EQ(numbers[5], centredTop(expected.top, expected.height, numbers[6]));
            EXPECT_EQ(QString::fromUtf8(line.split(' ').last()), expected.screen);
        }
        EXPECT_TRUE(helper.process().waitForFinished(10'000));
        EXPECT_EQ(helper.process().exitCode(), 0);
    }
}

namespace {

class HUDOnXTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        client = std::make_unique<X11TestClient>(server.displayName());
        ASSERT_TRUE(client->isOpen());
        display = client->display();
        typingTarget = client->createCoveringWindow();
        XSetInputFocus(display, typingTarget, RevertToParent, CurrentTime);
        XSync(display, False);
        ASSERT_EQ(client->focusedWindow(), typingTarget);
        client->moveTo(300, 200);
    }

    // Waits a while for the focus to move, as it would shortly after a show or a click.
    bool focusStaysOnTarget()
    {
        for (int i = 0; i < 20; ++i) {
            if (client->focusedWindow() != typingTarget)
                return false;
            QThread::msleep(25);
        }
        return true;
    }

    struct Shown {
        Window window = 0;
        QRect geometry;
        QPoint button;
    };
    static std::optional<Shown> parseShown(const QByteArray& line)
    {
        if (!line.startsWith("shown "))
            return std::nullopt;
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 8)
            return std::nullopt;
        const QList<int> numbers = numbersOf(line, 2);
        return Shown{Window(words[1].toULongLong()), QRect(numbers[0], numbers[1], numbers[2], numbers[3]),
                     QPoint(numbers[4], numbers[5])};
    }

    PrivateXServer server;
    std::unique_ptr<X11TestClient> client;
    Display* display = nullptr;
    Window typingTarget = 0;
};

} // namespace

TEST_F(HUDOnXTest, ShowingAStateThatLetsClicksThroughKeepsTheFocusAndPassesClicks)
{
    Helper helper("focus listening", QStringLiteral("xcb"), server.displayName());
    const std::optional<Shown> shown = parseShown(helper.nextLine());
    ASSERT_TRUE(shown) << "the helper showed no HUD";

    EXPECT_TRUE(focusStaysOnTarget()) << "showing the HUD took the focus";
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, shown->window, &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_TRUE(attributes.override_redirect) << "no window manager hands it the focus";

    // Placed at the left edge of the 1280 x 1024 screen under the pointer, vertically centred.
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, shown->window, DefaultRootWindow(display), 0, 0, &rootX, &rootY, &child);
    EXPECT_EQ(QPoint(rootX, rootY), QPoint(-4, centredTop(0, 1024, shown->geometry.height())));

    // A click on the pill reaches the window below it.
    const int before = client->buttonEventsReceived(1);
    client->moveTo(rootX + 40, rootY + shown->geometry.height() / 2);
    client->click(1);
    QThread::msleep(100);
    EXPECT_EQ(client->buttonEventsReceived(1), before + 2) << "press and release went through the HUD";
    EXPECT_TRUE(focusStaysOnTarget());
}

TEST_F(HUDOnXTest, PressingAButtonOfTheHUDKeepsTheFocusWhereItWas)
{
    Helper helper("focus pending", QStringLiteral("xcb"), server.displayName());
    const std::optional<Shown> shown = parseShown(helper.nextLine());
    ASSERT_TRUE(shown) << "the helper showed no HUD";
    ASSERT_GE(shown->button.x(), 0) << "the pending HUD has buttons";
    EXPECT_TRUE(focusStaysOnTarget());

    const int before = client->buttonEventsReceived(1);
    client->moveTo(shown->button.x(), shown->button.y());
    client->click(1);
    EXPECT_EQ(helper.nextLine(5'000), QByteArray("paste")) << "the HUD took the click";
    EXPECT_EQ(client->buttonEventsReceived(1), before) << "nothing reached the window below";
    EXPECT_TRUE(focusStaysOnTarget()) << "clicking the HUD took the focus";
}
