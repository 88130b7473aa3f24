#pragma once

#include <QImage>
#include <QList>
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

// The visible windows titled exactly `name`, in xdotool's order.
QStringList visibleWindowsNamed(const QString& name);

// The first visible window titled exactly `name` other than `except`.
std::optional<QString> visibleWindowNamed(const QString& name, const std::optional<QString>& except = std::nullopt);

// A picture of the window as the X server shows it; a null image when it cannot be taken.
QImage windowImage(const QString& window);

// Asks the window to close, as a window manager's close button does.
bool closeWindow(const QString& window);

// Rectangles of the light appearance's ink (#1B2233) at least `minimum` wide between rows
// `top` and `bottom`, runs of the same columns on consecutive rows merged: the filled face
// of a primary button, or the top and bottom edges of a ghost button's outline.
QList<QRect> inkRuns(const QImage& image, int top, int bottom, int minimum);

} // namespace DesktopWindows
