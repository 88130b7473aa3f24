/*
 * Finds the program's tray icon and open menu by walking the X window tree the way an outside
 * client would. windowName reads a window's _NET_WM_NAME as UTF-8 and falls back to WM_NAME.
 * viewableWindowsNamed walks every window under the default root. It keeps the viewable ones that
 * carry a given name and records each one's root-relative geometry and override-redirect flag.
 * trayIcon and openMenu then pick from that list by size and by the popup flag, while trayRunning
 * only checks whether the screen's system-tray selection has an owner.
 */
#include "TrayWindows.h"

#include "Platform/BuildSettings.h"

#include <X11/Xutil.h>

namespace TrayWindows {

namespace {

// Reads up to 1024 32-bit units of _NET_WM_NAME. Only 8-bit data is taken as UTF-8, and an empty
// or unreadable result falls through to WM_NAME, so a window that sets only one of the two names
// still matches.
QString windowName(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                           &data)
            == Success
        && data) {
        // For 8-bit data count is the byte length; any other format gives an empty name and so the
        // fallback.
        const QString name = format == 8 ? QString::fromUtf8(reinterpret_cast<const char*>(data), int(count)) : QString();
        XFree(data);
        if (!name.isEmpty())
            return name;
    }
    XTextProperty property;
    if (!XGetWMName(display, window, &property) || !property.value)
        return {};
    // nitems bytes are decoded, so the value does not need to end in a NUL.
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(property.value), int(property.nitems));
    XFree(property.value);
    return name;
}

} // namespace

bool trayRunning(Display* display)
{
    // The tray of screen N owns the selection _NET_SYSTEM_TRAY_S<N>; for example, screen 0 gives
    // _NET_SYSTEM_TRAY_S0. If that selection has no owner, no tray is running.
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.constData(), False)) != None;
}

// Walks the tree depth-first with a stack: takeLast pops the child appended last, so a subtree is
// finished before its siblings. Children are queued before the name test, so matches nested inside
// windows with other names are still reached.
QList<PlacedWindow> viewableWindowsNamed(Display* display, const QString& name)
{
    QList<PlacedWindow> found;
    const Window root = DefaultRootWindow(display);
    QList<Window> pending {root};
    while (!pending.isEmpty()) {
        const Window window = pending.takeLast();
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // A window that vanished after its parent was listed fails here and is skipped along with
        // its subtree.
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            continue;
        for (unsigned int i = 0; i < count; ++i)
            pending.append(children[i]);
        if (children)
            XFree(children);
        if (window == root || windowName(display, window) != name)
            continue;
        XWindowAttributes attributes;
        // IsViewable requires the window and every ancestor to be mapped, so windows under hidden
        // parents are dropped.
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
            continue;
        int x = 0;
        int y = 0;
        Window child = 0;
        // Translating (0,0) into root coordinates gives the absolute position; the attributes' x
        // and y are relative to the parent only.
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
        found.append({window, QRect(x, y, attributes.width, attributes.height), attributes.override_redirect != 0});
    }
    return found;
}

std::optional<PlacedWindow> trayIcon(Display* display)
{
    // The first match in walk order that is no larger than 64×64 counts as the icon. For example,
    // a 24×24 window matches, while a 300×200 window with the same name does not.
    for (const PlacedWindow& window : viewableWindowsNamed(display, BuildSettings::current().displayName))
        if (window.geometry.width() <= 64 && window.geometry.height() <= 64)
            return window;
    return std::nullopt;
}

std::optional<PlacedWindow> openMenu(Display* display)
{
    // Other windows of the program carry the same name; the menu is the popup.
    for (const PlacedWindow& window : viewableWindowsNamed(display, BuildSettings::current().displayName))
        if (window.geometry.height() > 64 && window.overrideRedirect)
            return window;
    return std::nullopt;
}

} // namespace TrayWindows
