/*
 * Wraps xdotool, ImageMagick's import, xclip, gio and raw Xlib calls into helpers that drive and
 * read the test's X session. Most helpers go through runTool, which waits up to 10 s and returns
 * trimmed standard output, so a tool that fails or is missing yields an empty string rather than
 * an error. Window ids travel as the decimal strings xdotool prints; closeWindow turns them back
 * into X window ids. inkRuns reads images such as the ones windowImage takes.
 */
#include "DesktopWindows.h"

#include "support/TestEnvironment.h"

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
    // The wait's result is ignored: a tool still running after 10 s gives whatever it had printed
    // by then, and a program that cannot start gives empty output.
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void xdotool(const QStringList& arguments)
{
    runTool(QStringLiteral("xdotool"), arguments);
}

void pressKey(const QString& window, const QString& name)
{
    // The window is activated, and waited for, before the key so the keystroke lands in it.
    activateWindow(window);
    xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window, name });
}

void clickAt(const QString& window, const QPoint& at)
{
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
              QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1") });
}

QStringList visibleWindowsNamed(const QString& name)
{
    const QString found = runTool(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                               QStringLiteral("--name"), QStringLiteral("^") + name + u'$' });
    // SkipEmptyParts turns no match into an empty list rather than a list of one empty id.
    return found.split(u'\n', Qt::SkipEmptyParts);
}

std::optional<QString> visibleWindowNamed(const QString& name, const std::optional<QString>& except)
{
    for (const QString& window : visibleWindowsNamed(name)) {
        // A window compared with an empty optional is never equal to it, so with no `except` the
        // first window is taken.
        if (window != except)
            return window;
    }
    return std::nullopt;
}

QStringList visibleWindowsOf(qint64 processID)
{
    const QString found = runTool(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                               QStringLiteral("--pid"), QString::number(processID) });
    return found.split(u'\n', Qt::SkipEmptyParts);
}

void activateWindow(const QString& window)
{
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
}

std::optional<int> launchThroughGio(const QProcessEnvironment& environment, const QString& desktopFile)
{
    QProcess gio;
    gio.setProcessEnvironment(environment);
    // The launched program inherits gio's output, which must outlive gio: a pipe closed
    // behind it would end the program at its first log line.
    gio.setStandardOutputFile(QProcess::nullDevice());
    gio.setStandardErrorFile(QProcess::nullDevice());
    gio.start(QStringLiteral("gio"), { QStringLiteral("launch"), desktopFile });
    // A gio still running after 15 s gives nullopt; otherwise its exit code is returned.
    if (!gio.waitForFinished(15000))
        return std::nullopt;
    return gio.exitCode();
}

QImage windowImage(const QString& window)
{
    // One file per picture: several walks may run side by side.
    static std::atomic<int> taken { 0 };
    // The name joins the process id and a counter, e.g. pv-window-4711-3.png for the third picture
    // of process 4711, so no two pictures of any process share a file.
    const QString file = QDir::temp().filePath(
        QStringLiteral("pv-window-%1-%2.png").arg(QCoreApplication::applicationPid()).arg(++taken));
    runTool(QStringLiteral("import"), { QStringLiteral("-window"), window, file });
    // A file that import did not write loads as a null image, which is what callers get back; the
    // file is removed either way.
    QImage image(file);
    QFile::remove(file);
    return image;
}

std::optional<QByteArray> clipboardBytesSeenByAnotherClient()
{
    QProcess reader;
    reader.start(QStringLiteral("xclip"),
                 { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
    // Polling the state instead of blocking in waitForFinished lets this process keep answering
    // xclip's request while it waits; a read that has not ended within 5 s gives nullopt.
    if (!TestEnvironment::waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 5000))
        return std::nullopt;
    // A crash or a non-zero exit counts as nothing read, so an empty output is only returned when
    // xclip succeeded.
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return std::nullopt;
    return reader.readAllStandardOutput();
}

std::optional<QString> clipboardSeenByAnotherClient()
{
    const std::optional<QByteArray> bytes = clipboardBytesSeenByAnotherClient();
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

bool closeWindow(const QString& window)
{
    // A display connection of its own, opened on DISPLAY and closed before returning on every path
    // past this check.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The message is the ICCCM WM_DELETE_WINDOW protocol request, sent straight to the window, so
    // it reaches the client with or without a window manager.
    XEvent event {};
    event.xclient.type = ClientMessage;
    // toULong parses the decimal id xdotool printed; a string that is not a number gives 0.
    event.xclient.window = Window(window.toULong());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    // A non-zero status only means the event was sent, not that the window closed; callers wait
    // for it to disappear.
    return sent != 0;
}

QList<QRect> inkRuns(const QImage& image, int top, int bottom, int minimum)
{
    QList<QRect> runs;
    // A pixel counts as ink when its channel differences add up to under 30, e.g. 0x1D2535 differs
    // by 2+3+2=7 and counts.
    const QRgb ink = qRgb(0x1B, 0x22, 0x33);
    const auto near = [ink](QRgb pixel) {
        return std::abs(qRed(pixel) - qRed(ink)) + std::abs(qGreen(pixel) - qGreen(ink))
                   + std::abs(qBlue(pixel) - qBlue(ink))
            < 30;
    };
    // Rows are clamped to the image, so a negative top or a bottom past the height is allowed;
    // bottom is exclusive.
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
        int start = -1;
        // The loop runs one column past the right edge, where hit is false, so a run touching the
        // edge is still closed and recorded.
        for (int x = 0; x <= image.width(); ++x) {
            const bool hit = x < image.width() && near(image.pixel(x, y));
            if (hit && start < 0)
                start = x;
            if (!hit && start >= 0) {
                // Runs narrower than `minimum` are dropped, e.g. with minimum 20 a 12-pixel stroke
                // is ignored while a 40-pixel row is kept.
                if (x - start >= minimum) {
                    const QRect run(start, y, x - start, 1);
                    // A run extends an earlier rectangle only with the same left and width and
                    // when that rectangle ends on the row just above, so any shift of either edge
                    // starts a new rectangle.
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
