#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QProcessEnvironment>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

// The command-line tools the desktop walks drive a real X session with (xdotool for windows,
// keys and the pointer, ImageMagick's import for pictures), and what they read off windows.
namespace DesktopWindows {

// Runs `program` to its end (at most 10 s) and returns its standard output, trimmed.
QString runTool(const QString& program, const QStringList& arguments);

// xdotool with `arguments`; its output is not needed.
void xdotool(const QStringList& arguments);

// Brings the window forward and presses the key `name` there ("Return", "ctrl+a").
void pressKey(const QString& window, const QString& name);

// A primary click at `at` in the window's coordinates.
void clickAt(const QString& window, const QPoint& at);

// The visible windows titled exactly `name`, in xdotool's order.
QStringList visibleWindowsNamed(const QString& name);

// The first visible window titled exactly `name` other than `except`.
std::optional<QString> visibleWindowNamed(const QString& name, const std::optional<QString>& except = std::nullopt);

// The visible windows of the process `processID`, in xdotool's order.
QStringList visibleWindowsOf(qint64 processID);

// Makes the window the active one and waits until it is.
void activateWindow(const QString& window);

// Starts the desktop file `desktopFile` as a desktop does, through GIO, with `environment`;
// gio's exit code, or nothing when it did not end within 15 s.
std::optional<int> launchThroughGio(const QProcessEnvironment& environment, const QString& desktopFile);

// A picture of the window as the X server shows it; a null image when it cannot be taken.
QImage windowImage(const QString& window);

// What another X client (xclip) reads from the clipboard now; nothing when it could not. The
// event loop keeps running meanwhile, as this process may be the one serving the clipboard.
std::optional<QByteArray> clipboardBytesSeenByAnotherClient();
// The same read as UTF-8 text.
std::optional<QString> clipboardSeenByAnotherClient();

// Asks the window to close, as a window manager's close button does.
bool closeWindow(const QString& window);

// Rectangles of the light appearance's ink (#1B2233) at least `minimum` wide between rows
// `top` and `bottom`, runs of the same columns on consecutive rows merged: the filled face
// of a primary button, or the top and bottom edges of a ghost button's outline.
QList<QRect> inkRuns(const QImage& image, int top, int bottom, int minimum);

} // namespace DesktopWindows
