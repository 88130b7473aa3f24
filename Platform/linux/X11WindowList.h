#pragma once

#include "Platform/WindowList.h"

#include <QByteArray>

struct xcb_connection_t;

// The X server's client windows over an XCB connection of its own, opened on first use
// from the reading thread: the window manager's `_NET_CLIENT_LIST`, or without one the
// root's children that carry `WM_STATE` or `WM_CLASS`. Errors come back as replies, so a window that
// closes mid-read is only left out.
class X11WindowList : public WindowList {
public:
    // `display` empty: $DISPLAY.
    explicit X11WindowList(QByteArray display = {});
    ~X11WindowList() override;
    X11WindowList(const X11WindowList&) = delete;
    X11WindowList& operator=(const X11WindowList&) = delete;

    std::optional<std::vector<WindowInfo>> windows() override;

private:
    bool ensureConnected();

    QByteArray m_display;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    bool m_hasResourceExtension = false;
    quint32 m_atomClientList = 0, m_atomWmName = 0, m_atomUtf8 = 0, m_atomWmPid = 0, m_atomWmState = 0;
};
