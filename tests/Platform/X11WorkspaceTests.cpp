// The frontmost application on an X server of the test's own, which has no window
// manager: the input focus names it until a root property says otherwise.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Platform/linux/X11Workspace.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFileInfo>

// Xlib last: its macros would break Qt's headers too.
#include "support/X11TestClient.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <unistd.h>

namespace {

// Each test gets its own server. Writes go through the X11TestClient's connection, while
// X11Workspace opens a second one on the same display name, so every write must be synced before
// the workspace is asked.
class X11WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        client = std::make_unique<X11TestClient>(server.displayName());
        ASSERT_TRUE(client->isOpen());
        display = client->display();
        // Made only after the server has started and the client has connected.
        workspace = std::make_unique<X11Workspace>(server.displayName());
    }

    // None stands for the root, so a default call makes a top-level window. The window is mapped
    // and synced because input focus can only be given to a viewable window.
    Window makeWindow(Window parent = None)
    {
        const Window window = XCreateSimpleWindow(display, parent == None ? DefaultRootWindow(display) : parent, 0,
                                                  0, 200, 200, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        return window;
    }
    void setClass(Window window, const char* name, const char* className)
    {
        // XClassHint has plain char* fields; the strings are only handed in to be written as
        // WM_CLASS.
        XClassHint hint { const_cast<char*>(name), const_cast<char*>(className) };
        XSetClassHint(display, window, &hint);
    }
    // Xlib takes format-32 data as an array of long, so one unsigned long is one item. Like
    // setClass and setText this does not sync; a later focus() or XSync sends it.
    void setCardinal(Window window, const char* property, unsigned long value, Atom type = XA_CARDINAL)
    {
        XChangeProperty(display, window, XInternAtom(display, property, False), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    }
    void setText(Window window, const char* property, const QByteArray& text)
    {
        // A UTF8_STRING property of 8-bit items whose count is the byte length, with no
        // terminating NUL.
        XChangeProperty(display, window, XInternAtom(display, property, False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.constData()), int(text.size()));
    }
    void focus(Window window)
    {
        // RevertToParent sends the focus to the parent if the window becomes unviewable. The sync
        // makes the new focus visible to the workspace's connection.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    PrivateXServer server;
    std::unique_ptr<X11TestClient> client;
    Display* display = nullptr;
    std::unique_ptr<X11Workspace> workspace;
};

} // namespace

TEST_F(X11WorkspaceTest, WithoutAWindowManagerTheFocusedWindowIsFrontmost)
{
    const Window window = makeWindow();
    setClass(window, "editor", "Gedit");
    setCardinal(window, "_NET_WM_PID", ::getpid());
    focus(window);

    const auto app = workspace->frontmostApplication();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->processID, ::getpid());
    // Both identifier and name are expected from the class part of WM_CLASS, not from the instance
    // part.
    EXPECT_EQ(app->identifier, QStringLiteral("Gedit"));
    EXPECT_EQ(app->name, QStringLiteral("Gedit"));
    EXPECT_EQ(workspace->frontmostProcessID(), ::getpid());
}

TEST_F(X11WorkspaceTest, AFocusedChildIsReadThroughItsTopLevelWindow)
{
    const Window top = makeWindow();
    setClass(top, "slack", "Slack");
    setCardinal(top, "_NET_WM_PID", ::getpid());
    const Window child = makeWindow(top);
    // Only the child holds the focus; class and pid sit on its top-level parent.
    focus(child);
    const auto app = workspace->frontmostApplication();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->identifier, QStringLiteral("Slack"));
    EXPECT_EQ(app->processID, ::getpid());
}

TEST_F(X11WorkspaceTest, TheWindowManagersActiveWindowWinsAndDesktopIdsComeFirst)
{
    const Window focused = makeWindow();
    setClass(focused, "other", "Other");
    focus(focused);
    const Window active = makeWindow();
    setClass(active, "kate", "kate");
    setText(active, "_KDE_NET_WM_DESKTOP_FILE", "/usr/share/applications/org.kde.kate.desktop");
    // The active window is a different window from the focused one; the expectations below require
    // it to win.
    setCardinal(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", active, XA_WINDOW);
    XSync(display, False);
    auto app = workspace->frontmostApplication();
    ASSERT_TRUE(app);
    // The identifier is the desktop file's base name without its folder and .desktop suffix, while
    // the name still comes from the class.
    EXPECT_EQ(app->identifier, QStringLiteral("org.kde.kate"));
    EXPECT_EQ(app->name, QStringLiteral("kate"));

    // The application names itself later: the next answers follow.
    setText(active, "_GTK_APPLICATION_ID", "org.gnome.TextEditor");
    XSync(display, False);
    // The workspace may learn of the property change only later, so the answer is polled for up to
    // 2000 ms.
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] {
            app = workspace->frontmostApplication();
            return app && app->identifier == QStringLiteral("org.gnome.TextEditor");
        },
        2000));

    // Another window becomes active: the answer follows without a round trip of the caller.
    const Window next = makeWindow();
    setClass(next, "mousepad", "Mousepad");
    setCardinal(next, "_NET_WM_PID", ::getpid());
    // Only the root property changes; the focus stays where it was.
    setCardinal(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", next, XA_WINDOW);
    XSync(display, False);
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] {
            app = workspace->frontmostApplication();
            return app && app->identifier == QStringLiteral("Mousepad");
        },
        2000));
    EXPECT_EQ(app->processID, ::getpid());
}

TEST_F(X11WorkspaceTest, AWindowWithOnlyItsProcessIsNamedByTheExecutable)
{
    const Window window = makeWindow();
    setCardinal(window, "_NET_WM_PID", ::getpid());
    focus(window);
    const auto app = workspace->frontmostApplication();
    ASSERT_TRUE(app);
    // The window's pid is this test process, so the expected fallback is the test binary's own
    // file name.
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_EQ(app->identifier, executable);
    EXPECT_EQ(app->name, executable);
}

TEST_F(X11WorkspaceTest, NoFocusedWindowMeansNoFrontmostApplication)
{
    // PointerRoot is not a window, so there is no window to read an application from.
    focus(PointerRoot);
    EXPECT_FALSE(workspace->frontmostApplication());
    EXPECT_FALSE(workspace->frontmostProcessID());
    // An active window that is already gone answers nothing either.
    setCardinal(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", 0x7fffff, XA_WINDOW);
    XSync(display, False);
    EXPECT_FALSE(workspace->frontmostApplication());
}

TEST(X11Workspace, WithoutAnXServerThereIsNoFrontmostApplication)
{
    X11Workspace workspace(QByteArrayLiteral(":4711"));
    EXPECT_FALSE(workspace.frontmostApplication());
}

TEST_F(X11WorkspaceTest, WithoutAWindowManagerTheMappedTopLevelWindowsRunAndActivationFocusesOne)
{
    const Window editor = makeWindow();
    setClass(editor, "editor", "Gedit");
    setCardinal(editor, "_NET_WM_PID", ::getpid());
    const Window browser = makeWindow();
    setClass(browser, "browser", "Firefox");
    const Window hidden = makeWindow();
    setClass(hidden, "hidden", "Hidden");
    // The unmapped window stays in the tree but must not count as running.
    XUnmapWindow(display, hidden);
    XSync(display, False);

    QStringList running;
    for (const RunningApplication& app : workspace->runningApplications())
        running.append(app.identifier.value_or(QStringLiteral("-")));
    // Expected in the order the windows were made, without the unmapped one.
    EXPECT_EQ(running, (QStringList { QStringLiteral("Gedit"), QStringLiteral("Firefox") }));

    // Nobody else would move the focus: activation gives it to the application's window.
    focus(browser);
    // Activation by pid and identifier, the third field left empty.
    ASSERT_TRUE(workspace->activate(RunningApplication { ::getpid(), QStringLiteral("Gedit"), {} }));
    XSync(display, False);
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    EXPECT_EQ(focused, editor);
    EXPECT_EQ(workspace->frontmostApplication().value_or(RunningApplication {}).identifier, QStringLiteral("Gedit"));
    // Raised above the other window.
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree lists the children from bottom to top of the stacking order, so a higher index
    // means higher on the screen.
    ASSERT_TRUE(XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count));
    QList<Window> stacking;
    for (unsigned index = 0; index < count; ++index)
        stacking.append(children[index]);
    XFree(children);
    EXPECT_GT(stacking.indexOf(editor), stacking.indexOf(browser));

    // The unmapped window and an identifier no window has both fail; pid -1 matches no process.
    EXPECT_FALSE(workspace->activate(RunningApplication { -1, QStringLiteral("Hidden"), {} }));
    EXPECT_FALSE(workspace->activate(RunningApplication { -1, QStringLiteral("Missing"), {} }));
}

TEST_F(X11WorkspaceTest, AClientListOnTheRootIsTakenAsTheWindowManagers)
{
    const Window listed = makeWindow();
    setClass(listed, "listed", "Listed");
    const Window other = makeWindow();
    setClass(other, "other", "Other");
    // A one-window _NET_CLIENT_LIST on the root with no window manager running; the other mapped
    // window is expected to be dropped.
    setCardinal(DefaultRootWindow(display), "_NET_CLIENT_LIST", listed, XA_WINDOW);
    XSync(display, False);
    const QList<RunningApplication> running = workspace->runningApplications();
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().identifier, QStringLiteral("Listed"));
}
