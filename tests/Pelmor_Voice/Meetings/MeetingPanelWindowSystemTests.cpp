// The meeting panel on a real X server with a window manager, shown by a process of its own
// while another process's text field has the focus.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingPanel.h"
#include "Pelmor_Voice/MeetingPanelController.h"
#include "Pelmor_Voice/MeetingPanelView.h"
#include "Pelmor_Voice/MeetingPillButton.h"
#include "Pelmor_Voice/MeetingRecordingPill.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/linux/X11PanelWindowSystem.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "support/HelperProcess.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

// Xlib last: its macros would break Qt's headers too.
#include "support/X11TestClient.h"

#include <X11/Xatom.h>

namespace {

// This executable doubles as the processes the tests start: PV_MEETING_PANEL_HELPER says
// what to do; the reports are the lines that begin with "panel: ".
constexpr const char* helperVariable = "PV_MEETING_PANEL_HELPER";
// The full GoogleTest name of the disabled test at the end of the helpers; that test is the one
// that reads helperVariable and runs the requested mode.
constexpr const char* helperTest = "MeetingPanelWindowSystem.DISABLED_HelperProcess";
constexpr const char* reportPrefix = "panel: ";

// Every report from a helper goes out through here, so each line carries reportPrefix and the test
// side can tell reports apart from any other output.
void say(const QByteArray& line)
{
    HelperProcess::report(reportPrefix, line);
}

// Runs the event loop for the whole interval instead of sleeping, so window-manager replies,
// exposure events and queued signals are handled meanwhile. Each processEvents call waits at most
// 20 ms, so the interval overruns by about that much at most.
void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A widget without a native window yet has no handle, and a null handle counts as not exposed.
// Otherwise the wait lasts up to 10 seconds.
bool waitUntilExposed(QWindow* window)
{
    return window && QTest::qWaitForWindowExposed(window, 10'000);
}

// "target": a window with a text field that takes the focus, reported by its id.
int runTarget()
{
    // The window lives on this stack frame, and exec below returns only on quit, so the window
    // stays shown until the test ends the process or the timer fires.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Notes"));
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.setGeometry(300, 200, 500, 300);
    window.show();
    // Both the window's activation and the field's focus are requested before exposure; the
    // fixture then waits for the X focus to arrive at this window.
    window.activateWindow();
    field->setFocus();
    if (!waitUntilExposed(window.windowHandle()))
        return 3;
    // The extra 300 ms lets the window manager finish mapping and focusing before the id is
    // reported, because the fixture acts on the id as soon as the line arrives.
    settle(300);
    // The fixture parses everything after "target " as an X window id and compares it with the
    // window that holds the focus.
    say("target " + QByteArray::number(qulonglong(window.winId())));
    QTimer::singleShot(60'000, qApp, &QCoreApplication::quit); // the test ends it much sooner
    return QCoreApplication::exec();
}

// "panel <0|1>": the coordinator's recording card shown without or with activation, then
// minimised to the pill; reports where the pill's Stop is and every stop of the recording.
int runPanel(bool activate)
{
    ShellTestSupport::registerFontsOnce();
    QTemporaryDir folder;
    // Settings go to a temporary folder that is removed with this frame, so a helper never reads
    // or writes settings left by another run.
    Defaults defaults(folder.filePath(QStringLiteral("settings.json")));
    FakeMeetingService service;
    MeetingCoordinator coordinator(MeetingCoordinator::Collaborators{
        service, defaults, std::make_shared<FakePermissionProbe>(), QtScheduler::main()});
    // Only the window system is real; the service and the permission probe are fakes, so the panel
    // can show a recording without any audio.
    X11PanelWindowSystem windowSystem;
    MeetingPanelController controller(QtScheduler::main(), windowSystem);
    // The coordinator presents through the controller, so controller.panel() below is the panel
    // the coordinator asked for.
    coordinator.setPanelPresenter(&controller);
    // The phase and the 75 elapsed seconds are set before present, so the card opens on a running
    // recording.
    service.setPhase(MeetingPhase::recording);
    service.setElapsedSeconds(75);
    // The mode's last digit picks this: "panel 0" shows the card without activation, "panel 1"
    // shows it with activation.
    coordinator.present(MeetingPanelKind::recording, activate);
    MeetingPanel* panel = controller.panel();
    // Exit code 3 tells the disabled test that no panel appeared, because that test expects 0.
    if (!panel || !waitUntilExposed(panel->windowHandle()))
        return 3;
    // The compositing answer arrives from a worker.
    settle(500);
    // The recording card is collapsed to the pill, and after 300 ms the pill has its final size,
    // so the Stop position measured next is the one the click test aims at.
    panel->contentView()->collapse();
    settle(300);
    const MeetingPillButton* stop = panel->contentView()->pill()->stopButton();
    // The centre of Stop in global coordinates; the click test moves the pointer to exactly this
    // point.
    const QPoint stopAt = stop->mapToGlobal(stop->rect().center());
    int reported = 0;
    // A line is sent only when stopCount differs from the last one reported, so repeated changed
    // signals for one stop give a single "stopped" line. The click test relies on no second line
    // arriving.
    QObject::connect(&coordinator, &MeetingCoordinator::changed, qApp, [&] {
        if (service.stopCount != reported) {
            reported = service.stopCount;
            say("stopped " + QByteArray::number(reported));
        }
    });
    // The nine fields after "shown" are: window id, x, y, width, height, Stop's x, Stop's y,
    // compositing as 0/1, and a non-empty mask as 0/1. parseShown expects exactly this order, ten
    // words in all.
    say(QStringLiteral("shown %1 %2 %3 %4 %5 %6 %7 %8 %9")
            .arg(panel->winId())
            .arg(panel->x())
            .arg(panel->y())
            .arg(panel->width())
            .arg(panel->height())
            .arg(stopAt.x())
            .arg(stopAt.y())
            .arg(int(windowSystem.isCompositing()))
            .arg(int(!panel->mask().isEmpty()))
            .toUtf8());
    QTimer::singleShot(60'000, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// A helper process on the X server `display`.
class Helper : public HelperProcess {
public:
    // The "xcb" platform makes the helper's Qt talk to the private X server named by display.
    Helper(const QByteArray& mode, const QByteArray& display)
        : HelperProcess(QString::fromLatin1(helperTest), reportPrefix, QString::fromLatin1(helperVariable), mode,
                        QStringLiteral("xcb"), display)
    {
    }
};

// A program of the test's own on its display (openbox, xcompmgr), ended with the test.
class DisplayProgram {
public:
    // If the program is not on the path, nothing is started and isRunning stays false; the
    // compositor test turns that into a skip.
    DisplayProgram(const QString& program, const QStringList& arguments, const QByteArray& display)
    {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // DISPLAY is pointed at the private server, so the program manages or composites that
        // display only.
        environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(display));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program, arguments);
        // The result of waitForStarted is not checked here; callers check isRunning instead.
        m_process.waitForStarted(5'000);
    }
    // Asks the program to end, and kills it if it has not ended after 2 seconds, so no window
    // manager or compositor outlives its test.
    ~DisplayProgram()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(2'000)) {
            m_process.kill();
            m_process.waitForFinished(2'000);
        }
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// The parsed "shown" report of a panel helper.
struct Shown {
    Window window = 0;
    QRect geometry;
    QPoint stop;
    bool compositing = false;
    bool masked = false;
};

// Returns nullopt for anything other than ten space-separated words starting with "shown",
// including an empty line. A number that fails to parse becomes 0.
std::optional<Shown> parseShown(const QByteArray& line)
{
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 10 || words[0] != "shown")
        return std::nullopt;
    return Shown{Window(words[1].toULongLong()), QRect(words[2].toInt(), words[3].toInt(), words[4].toInt(), words[5].toInt()),
                 QPoint(words[6].toInt(), words[7].toInt()), words[8] == "1", words[9] == "1"};
}

class MeetingPanelOnXTest : public ::testing::Test {
protected:
    // A missing X server or a missing openbox makes the test skip rather than fail.
    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            GTEST_SKIP() << "openbox is not installed";
        client = std::make_unique<X11TestClient>(server.displayName());
        ASSERT_TRUE(client->isOpen());
        display = client->display();
        windowManager = std::make_unique<DisplayProgram>(QStringLiteral("openbox"),
                                                          QStringList{QStringLiteral("--sm-disable")},
                                                          server.displayName());
        // openbox publishes _NET_SUPPORTING_WM_CHECK on the root window once it manages the
        // display. Waiting for it keeps the target from being mapped before a window manager can
        // give it the focus.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !rootWindows("_NET_SUPPORTING_WM_CHECK").isEmpty(); }, 5000))
            << "openbox manages the display";
        target = std::make_unique<Helper>("target", server.displayName());
        const QByteArray line = target->nextLine();
        ASSERT_TRUE(line.startsWith("target ")) << line.toStdString();
        // mid(7) skips the seven characters of "target ".
        targetWindow = Window(line.mid(7).toULongLong());
        // Every test starts with the text field's window holding the X focus, so a later change of
        // focus can only come from the panel.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return client->focusedWindow() == targetWindow; }, 5000))
            << "the text field's window has the focus";
    }

    // Reads up to 1024 items of a 32-bit property. It returns an empty list on failure, on a
    // missing property, or on any format other than 32. For format 32, Xlib returns each item as a
    // long, which is why the data is read as unsigned long.
    QList<unsigned long> property(Window window, const char* name, Atom type)
    {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        QList<unsigned long> values;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual,
                               &format, &count, &left, &data)
                == Success
            && data && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values = QList<unsigned long>(longs, longs + count);
        }
        // The buffer is freed whenever Xlib returned one, including when the format was not 32.
        if (data)
            XFree(data);
        return values;
    }
    QList<unsigned long> rootWindows(const char* name)
    {
        return property(DefaultRootWindow(display), name, XA_WINDOW);
    }
    // With False, the atom is created if the server does not know it yet, so the lookup never
    // returns None.
    unsigned long atom(const char* name) { return XInternAtom(display, name, False); }

    PrivateXServer server;
    std::unique_ptr<X11TestClient> client;
    // Borrowed from client, which owns the connection.
    Display* display = nullptr;
    std::unique_ptr<DisplayProgram> windowManager;
    std::unique_ptr<Helper> target;
    Window targetWindow = 0;
};

} // namespace

// Not a test of its own: the processes the tests below start.
TEST(MeetingPanelWindowSystem, DISABLED_HelperProcess)
{
    const QByteArray mode = qgetenv(helperVariable);
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only when a window-system test starts it";
    if (mode == "target")
        EXPECT_EQ(runTarget(), 0);
    else if (mode.startsWith("panel "))
        EXPECT_EQ(runPanel(mode.endsWith('1')), 0);
    else
        ADD_FAILURE() << "unknown helper mode " << mode.toStdString();
}

TEST_F(MeetingPanelOnXTest, ShownWithoutActivationItKeepsTheFocusAndFloatsOnEveryDesktop)
{
    Helper panel("panel 0", server.displayName());
    const std::optional<Shown> shown = parseShown(panel.nextLine());
    ASSERT_TRUE(shown) << "the helper showed no panel";

    // The focus is checked ten times over about half a second, because a window manager may move
    // the focus a little after the map.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(client->focusedWindow(), targetWindow) << "showing the panel took the focus";
        QThread::msleep(50);
    }
    // Above the text field's window, on all desktops, out of task bars and pagers.
    const QList<unsigned long> stacking = rootWindows("_NET_CLIENT_LIST_STACKING");
    ASSERT_TRUE(stacking.contains(shown->window));
    EXPECT_GT(stacking.indexOf(shown->window), stacking.indexOf(targetWindow));
    // Openbox keeps "all desktops" in the desktop number (Xlib widens it to a signed long).
    const QList<unsigned long> desktop = property(shown->window, "_NET_WM_DESKTOP", XA_CARDINAL);
    ASSERT_EQ(desktop.size(), 1);
    // Truncating to 32 bits undoes the widening to signed long; 0xFFFFFFFF is the EWMH value for
    // every desktop.
    EXPECT_EQ(quint32(desktop.first()), 0xFFFFFFFFU);
    const QList<unsigned long> states = property(shown->window, "_NET_WM_STATE", XA_ATOM);
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(states.contains(atom(state))) << state;

    // The pill at the left edge of the screen, centred on its middle.
    EXPECT_EQ(shown->geometry.x(), 12);
    // 512 is taken as the screen's vertical middle; a difference of 1 is allowed for rounding.
    EXPECT_LE(std::abs(shown->geometry.center().y() - 512), 1);
    // Plain Xvfb composites nothing: the window is clipped to its face.
    EXPECT_FALSE(shown->compositing);
    EXPECT_TRUE(shown->masked);
}

TEST_F(MeetingPanelOnXTest, ShownWithActivationItTakesTheFocus)
{
    Helper panel("panel 1", server.displayName());
    const std::optional<Shown> shown = parseShown(panel.nextLine());
    ASSERT_TRUE(shown) << "the helper showed no panel";
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return client->focusedWindow() == shown->window; }, 5000))
        << "the panel has the focus";
}

TEST_F(MeetingPanelOnXTest, AClickOnThePillsStopWhileAnotherWindowHasTheFocusStopsTheRecordingOnce)
{
    Helper panel("panel 0", server.displayName());
    const std::optional<Shown> shown = parseShown(panel.nextLine());
    ASSERT_TRUE(shown) << "the helper showed no panel";
    // The field must still have the focus before the click, so the click reaches Stop on a panel
    // that is not focused.
    ASSERT_EQ(client->focusedWindow(), targetWindow);

    client->moveTo(shown->stop.x(), shown->stop.y());
    client->click(1);
    // The first line after the click must be exactly "stopped 1"; an empty result from the next
    // read is taken as no further report within a second.
    EXPECT_EQ(panel.nextLine(5'000), QByteArray("stopped 1")) << "the first click reached Stop";
    EXPECT_EQ(panel.nextLine(1'000), QByteArray()) << "and stopped once";
}

TEST_F(MeetingPanelOnXTest, WithACompositorThePanelKeepsItsShadowMargin)
{
    // The compositor runs for the whole test, and its destructor ends it before the fixture's
    // window manager and server go away.
    DisplayProgram compositor(QStringLiteral("xcompmgr"), {}, server.displayName());
    if (!compositor.isRunning())
        GTEST_SKIP() << "xcompmgr is not installed";
    // The helper starts only once compositing is visible on this display, so the helper's own
    // answer sees the compositor.
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return X11PanelWindowSystem::compositingNow(server.displayName()); }, 5000))
        << "xcompmgr owns the compositing selection";
    Helper panel("panel 0", server.displayName());
    const std::optional<Shown> shown = parseShown(panel.nextLine());
    ASSERT_TRUE(shown) << "the helper showed no panel";
    EXPECT_TRUE(shown->compositing);
    // With a compositor, the window is not clipped to the pill's face, so its transparent margin
    // stays.
    EXPECT_FALSE(shown->masked);
}
