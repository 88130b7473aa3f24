// The client window list on an X server of the test's own, without a window manager and
// with openbox.
#include "Platform/linux/X11WindowList.h"
#include "support/PrivateXServer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <unistd.h>

namespace {

// Waits for the intern reply; if the request fails the reply is null and XCB_ATOM_NONE is returned
// instead. The reply is allocated by xcb, so it is released with free, which also accepts null.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
}

// A top-level window with a title and class; with `managed`, the WM_STATE a managed client has.
xcb_window_t makeWindow(xcb_connection_t* c, const QByteArray& title, const QByteArray& wmClass, bool managed)
{
    // Uses the first screen of the setup; windows made under its root are top-level windows.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // A 100 by 100 window at the origin with no border and no attribute values, since the value
    // mask is 0.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        uint32_t(title.size()), title.constData());
    // WM_CLASS holds the instance and then the class, each ending in a NUL. The length passed is
    // the whole byte array, both NULs included, so 12 for "slack\0Slack\0".
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(wmClass.size()), wmClass.constData());
    // Writing an empty value would still leave an empty WM_CLASS property, so it is deleted to
    // leave the window with none at all.
    if (wmClass.isEmpty())
        xcb_delete_property(c, window, XCB_ATOM_WM_CLASS);
    if (managed) {
        // WM_STATE is two 32-bit values, the state (1, the normal state) and an icon window of 0.
        const uint32_t state[2] = { 1, 0 };
        const xcb_atom_t wmState = atom(c, "WM_STATE");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, state);
    }
    xcb_map_window(c, window);
    // Flush only sends the requests; callers make a round trip before reading back.
    xcb_flush(c);
    return window;
}

// Linear search by window id. The pointer points into the vector and is only valid while that
// vector lives.
const WindowInfo* find(const std::vector<WindowInfo>& windows, xcb_window_t id)
{
    for (const WindowInfo& window : windows) {
        if (window.windowID == id)
            return &window;
    }
    return nullptr;
}

} // namespace

TEST(X11WindowList, WithoutAWindowManagerListsTheManagedRootChildren)
{
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    xcb_connection_t* c = xcb_connect(server.displayName().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    // The length is given explicitly so the embedded NULs stay in the array; the const char*
    // constructor would stop at the first one.
    const xcb_window_t huddle = makeWindow(c, "Huddle with the design team", QByteArray("slack\0Slack\0", 12), true);
    // Without a window manager nobody sets WM_STATE: the class alone makes an application window.
    const xcb_window_t web = makeWindow(c, "", QByteArray("crx_kjgfgldnnfoeklkmfkjfagphfepbbdan\0Google-chrome\0", 51), false);
    // No class and no WM_STATE: the list is expected to leave this window out.
    const xcb_window_t unmanaged = makeWindow(c, "tooltip", QByteArray(), false);
    // A round trip: the focus reply comes only after the server has handled every earlier request,
    // so all windows and properties exist before the list reads them. The reply itself is unused.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // The list opens its own connection by display name, so it only sees what the server has
    // already processed.
    X11WindowList list(server.displayName());
    const auto windows = list.windows();
    ASSERT_TRUE(windows.has_value());
    const WindowInfo* found = find(*windows, huddle);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->title, QStringLiteral("Huddle with the design team"));
    EXPECT_EQ(found->instanceName, QStringLiteral("slack"));
    EXPECT_EQ(found->className, QStringLiteral("Slack"));
    EXPECT_EQ(found->processID, getpid()) << "the X-Resource extension names the client's process";
    ASSERT_NE(find(*windows, web), nullptr);
    EXPECT_EQ(find(*windows, web)->instanceName, QStringLiteral("crx_kjgfgldnnfoeklkmfkjfagphfepbbdan"));
    EXPECT_EQ(find(*windows, unmanaged), nullptr);

    // A window that is gone by the next read is simply missing.
    xcb_destroy_window(c, huddle);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const auto later = list.windows();
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(find(*later, huddle), nullptr);
    xcb_disconnect(c);
}

TEST(X11WindowList, ReadsTheWindowManagersClientList)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        GTEST_SKIP() << "openbox is missing (scripts/install-deps installs it)";
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    QProcess manager;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
    manager.setProcessEnvironment(environment);
    // --sm-disable keeps the window manager from looking for a session manager.
    manager.start(openbox, { QStringLiteral("--sm-disable") });
    // Started only means the process is running, not that it manages windows yet, hence the
    // polling below.
    ASSERT_TRUE(manager.waitForStarted(5000));

    xcb_connection_t* c = xcb_connect(server.displayName().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t call = makeWindow(c, "Meet - abc-defg-hij - Google Chrome", QByteArray("google-chrome\0Google-chrome\0", 28), false);
    X11WindowList list(server.displayName());
    const WindowInfo* found = nullptr;
    std::optional<std::vector<WindowInfo>> windows;
    // Up to 100 reads 50 ms apart, about 5 seconds. A failed read (nullopt) counts as not found
    // and the loop goes on.
    for (int i = 0; i < 100 && !found; ++i) {
        QThread::msleep(50);
        windows = list.windows();
        found = windows ? find(*windows, call) : nullptr;
    }
    ASSERT_NE(found, nullptr) << "openbox never listed the window";
    EXPECT_EQ(found->title, QStringLiteral("Meet - abc-defg-hij - Google Chrome"));
    EXPECT_EQ(found->processID, getpid());
    xcb_disconnect(c);
    manager.terminate();
    manager.waitForFinished(3000);
}

TEST(X11WindowList, NoDisplayIsNoList)
{
    // No server is expected on this display, so the read fails as nullopt rather than an empty
    // list.
    X11WindowList list(QByteArrayLiteral(":4711"));
    EXPECT_FALSE(list.windows().has_value());
}
