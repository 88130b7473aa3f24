#pragma once

// A second X client for input tests: sends XTest keys and clicks, as a user or a tool
// would, and can own a window that counts the clicks and keys it receives. Header
// only: the suites that use it link Xlib and XTest through PlatformLinux.

#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

class X11TestClient {
public:
    explicit X11TestClient(const QByteArray& displayName)
        : m_display(XOpenDisplay(displayName.constData()))
    {
    }
    ~X11TestClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    Display* display() const { return m_display; }

    int keyCode(KeySym keysym) const { return XKeysymToKeycode(m_display, keysym); }
    void key(KeySym keysym, bool press) { keyCodeEvent(keyCode(keysym), press); }
    void keyCodeEvent(int code, bool press)
    {
        XTestFakeKeyEvent(m_display, unsigned(code), press ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    void tap(KeySym keysym)
    {
        key(keysym, true);
        key(keysym, false);
    }
    void button(int xButton, bool press)
    {
        XTestFakeButtonEvent(m_display, unsigned(xButton), press ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    void click(int xButton)
    {
        button(xButton, true);
        button(xButton, false);
    }
    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(m_display, 0, x, y, CurrentTime);
        XSync(m_display, False);
    }

    // The window that has the input focus now.
    Window focusedWindow() const
    {
        XSync(m_display, False);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus;
    }

    // A window over the whole screen that selects clicks and keys, mapped and waited for.
    Window createCoveringWindow()
    {
        const Window root = DefaultRootWindow(m_display);
        const Window window = XCreateSimpleWindow(m_display, root, 0, 0, 1280, 1024, 0, 0, 0);
        XSelectInput(m_display, window, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask
                                             | StructureNotifyMask);
        XMapWindow(m_display, window);
        XSync(m_display, False);
        for (int i = 0; i < 200; ++i) {
            XEvent event;
            if (XCheckTypedWindowEvent(m_display, window, MapNotify, &event))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return window;
    }

    // Reads what arrived; answers the number of button presses and releases of `xButton`.
    int buttonEventsReceived(int xButton)
    {
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if ((event.type == ButtonPress || event.type == ButtonRelease) && int(event.xbutton.button) < 32)
                ++m_buttonEvents[event.xbutton.button];
        }
        return m_buttonEvents[xButton];
    }

private:
    Display* m_display = nullptr;
    int m_buttonEvents[32] = {};
};
