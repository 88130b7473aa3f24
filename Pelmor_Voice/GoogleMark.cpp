#include "Pelmor_Voice/GoogleMark.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor googleBlue(0x42, 0x85, 0xF4);
const QColor googleGreen(0x34, 0xA8, 0x53);
const QColor googleYellow(0xFB, 0xBC, 0x05);
const QColor googleRed(0xEA, 0x43, 0x35);

} // namespace

GoogleMark::GoogleMark(QWidget* parent) : QWidget(parent)
{
    setFixedSize(17, 17);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GoogleMark::draw(QPainter& painter, const QRectF& frame)
{
    const qreal side = frame.width();
    const qreal stroke = side / 5;
    // The ring runs through the middle of the stroke, so the mark fills the frame.
    const QRectF ring(frame.left() + stroke / 2, frame.top() + (frame.height() - side) / 2 + stroke / 2,
                      side - stroke, side - stroke);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const auto arc = [&](const QColor& color, qreal startDegrees, qreal spanDegrees) {
        QPainterPath path;
        path.arcMoveTo(ring, startDegrees);
        path.arcTo(ring, startDegrees, spanDegrees);
        painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
        painter.drawPath(path);
    };
    // Angles count counter-clockwise from three o'clock; the opening is at the upper right.
    arc(googleRed, 42, 103);
    arc(googleYellow, 145, 70);
    arc(googleGreen, 215, 105);
    arc(googleBlue, 320, 40);
    // The bar from the centre to the right edge of the ring.
    const QPointF centre = ring.center();
    const QRectF bar(centre.x() - stroke * 0.1, centre.y() - stroke / 2, ring.right() - centre.x() + stroke / 2 + stroke * 0.1,
                     stroke);
    painter.setPen(Qt::NoPen);
    painter.setBrush(googleBlue);
    painter.drawRect(bar);
    painter.restore();
}

void GoogleMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    draw(painter, QRectF(rect()));
}
