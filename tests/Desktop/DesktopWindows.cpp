#include "DesktopWindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace DesktopWindows {

QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void xdotool(const QStringList& arguments)
{
    runTool(QStringLiteral("xdotool"), arguments);
}

QStringList visibleWindowsNamed(const QString& name)
{
    const QString found = runTool(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                               QStringLiteral("--name"), QStringLiteral("^") + name + u'$' });
    return found.split(u'\n', Qt::SkipEmptyParts);
}

std::optional<QString> visibleWindowNamed(const QString& name, const std::optional<QString>& except)
{
    for (const QString& window : visibleWindowsNamed(name)) {
        if (window != except)
            return window;
    }
    return std::nullopt;
}

QImage windowImage(const QString& window)
{
    // One file per picture: several walks may run side by side.
    static std::atomic<int> taken { 0 };
    const QString file = QDir::temp().filePath(
        QStringLiteral("pv-window-%1-%2.png").arg(QCoreApplication::applicationPid()).arg(++taken));
    runTool(QStringLiteral("import"), { QStringLiteral("-window"), window, file });
    QImage image(file);
    QFile::remove(file);
    return image;
}

bool closeWindow(const QString& window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window.toULong());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

QList<QRect> inkRuns(const QImage& image, int top, int bottom, int minimum)
{
    QList<QRect> runs;
    const QRgb ink = qRgb(0x1B, 0x22, 0x33);
    const auto near = [ink](QRgb pixel) {
        return std::abs(qRed(pixel) - qRed(ink)) + std::abs(qGreen(pixel) - qGreen(ink))
                   + std::abs(qBlue(pixel) - qBlue(ink))
            < 30;
    };
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
        int start = -1;
        for (int x = 0; x <= image.width(); ++x) {
            const bool hit = x < image.width() && near(image.pixel(x, y));
            if (hit && start < 0)
                start = x;
            if (!hit && start >= 0) {
                if (x - start >= minimum) {
                    const QRect run(start, y, x - start, 1);
                    auto merged = std::find_if(runs.begin(), runs.end(), [&](const QRect& r) {
                        return r.left() == run.left() && r.width() == run.width() && r.bottom() + 1 == y;
                    });
                    if (merged != runs.end())
                        merged->setBottom(y);
                    else
                        runs.append(run);
                }
                start = -1;
            }
        }
    }
    return runs;
}

} // namespace DesktopWindows
