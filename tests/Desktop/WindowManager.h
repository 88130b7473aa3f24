#pragma once

#include <QProcess>

// Openbox on the test's display: it gives new windows the focus and keeps
// _NET_ACTIVE_WINDOW, as the desktops users have do.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    // False when openbox is missing or did not take over the display in time.
    bool start();

private:
    QProcess m_process;
};

// How many keys the test's display holds down now.
int displayKeysDown();
