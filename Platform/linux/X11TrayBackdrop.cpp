#include "Platform/linux/X11TrayBackdrop.h"

#include "Platform/linux/X11Connection.h"

#include <QCoro/QCoroFuture>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The ring sampled around the item, just outside it: the panel, not the item's own pixels.
constexpr int kRingGap = 2;

std::optional<QColor> trayIconColor(Display* display, Window tray)
{
    const Atom colors = XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, tray, colors, 0, 12, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return std::nullopt;
    QList<unsigned long> values;
    if (type == XA_CARDINAL && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            values.append(longs[i]);
    }
    XFree(data);
    return X11TrayBackdrop::normalColorOf(values);
}

int channelOf(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1UL))
        ++shift;
    const unsigned long bits = mask >> shift;
    return int(((pixel & mask) >> shift) * 255 / bits);
}

std::optional<QColor> panelColorAround(Display* display, QRect item)
{
    const int screen = DefaultScreen(display);
    const QRect screenRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    const QRect ring = item.adjusted(-kRingGap, -kRingGap, kRingGap, kRingGap);
    const QRect area = ring.intersected(screenRect);
    if (area.isEmpty())
        return std::nullopt;
    XImage* image = XGetImage(display, RootWindow(display, screen), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    QList<QRgb> samples;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Only the ring's outline: the pixels of the item itself say nothing of the panel.
            const bool onRing = x == ring.left() || x == ring.right() || y == ring.top() || y == ring.bottom();
            if (!onRing)
                continue;
            const unsigned long pixel = XGetPixel(image, x - area.x(), y - area.y());
            samples.append(qRgb(channelOf(pixel, image->red_mask), channelOf(pixel, image->green_mask),
                                channelOf(pixel, image->blue_mask)));
        }
    }
    XDestroyImage(image);
    return X11TrayBackdrop::dominantColor(samples);
}

} // namespace

X11TrayBackdrop::X11TrayBackdrop(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

QCoro::Task<TrayBackdropReading> X11TrayBackdrop::read(QRect itemGeometry)
{
    const QByteArray displayName = m_displayName;
    co_return co_await QtConcurrent::run([displayName, itemGeometry] { return readNow(displayName, itemGeometry); });
}

TrayBackdropReading X11TrayBackdrop::readNow(const QByteArray& displayName, QRect itemGeometry)
{
    std::unique_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection)
        return {};
    Display* display = connection->display();
    X11Connection::ErrorTrap trap(*connection);
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display));
    const Window tray = XGetSelectionOwner(display, XInternAtom(display, selection.constData(), False));
    if (tray == None)
        return {};
    TrayBackdropReading reading;
    reading.iconColor = trayIconColor(display, tray);
    if (!itemGeometry.isEmpty())
        reading.background = panelColorAround(display, itemGeometry);
    // The tray may go away while it is read; what came back before that still holds.
    trap.sync();
    return reading;
}

std::optional<QColor> X11TrayBackdrop::normalColorOf(const QList<unsigned long>& values)
{
    if (values.size() < 3)
        return std::nullopt;
    const auto channel = [&](int index) { return int((values[index] & 0xffffUL) >> 8); };
    return QColor(channel(0), channel(1), channel(2));
}

std::optional<QColor> X11TrayBackdrop::dominantColor(const QList<QRgb>& samples)
{
    if (samples.isEmpty())
        return std::nullopt;
    QHash<QRgb, int> counts;
    QRgb best = samples.first();
    int bestCount = 0;
    for (const QRgb sample : samples) {
        const int count = ++counts[sample];
        if (count > bestCount) {
            best = sample;
            bestCount = count;
        }
    }
    return QColor(best);
}
