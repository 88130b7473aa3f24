#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

// Xlib last: its macros clash with the names above.
#include <X11/Xlib.h>

// The program's windows on a tray as another X client finds them.
namespace TrayWindows {

struct PlacedWindow {
    Window id = 0;
    QRect geometry; // on the screen
    // A popup the window manager leaves alone (a menu), not a managed window.
    bool overrideRedirect = false;
};

// Whether a system tray holds its selection on the display.
bool trayRunning(Display* display);
// Every viewable window named `name` (its _NET_WM_NAME, else WM_NAME), with its place.
QList<PlacedWindow> viewableWindowsNamed(Display* display, const QString& name);
// The program's mark in the tray: a small viewable window named after it.
std::optional<PlacedWindow> trayIcon(Display* display);
// The program's open status menu: a popup named after it.
std::optional<PlacedWindow> openMenu(Display* display);

} // namespace TrayWindows
