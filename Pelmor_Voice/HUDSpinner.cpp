/*
 * Paints an open ring rotated by the animation clock, which runs only while the widget is shown.
 */
#include "Pelmor_Voice/HUDSpinner.h"

#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

#include <cmath>

HUDView::Spinner::Spinner(ColorProvider color, QWidget* parent)
    : QWidget(parent), m_color(std::move(color)), m_animation(this)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HUDView::Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up on every paint, so a scheme change shows on the next repaint.
    QPen pen(m_color(ViewEnvironment::colorScheme(this)), lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.translate(centre);
    // fmod wraps the clock into one turn: at 1.35 s the angle is 360 × 0.45 / 0.9 = 180 degrees.
    painter.rotate(360.0 * std::fmod(m_animation.seconds(), period) / period);
    // The pen width is subtracted so the stroke, centred on the arc, stays inside: 13 − 1.6 =
    // 11.4.
    const qreal side = std::min(width(), height()) - lineWidth;
    // The ring from 15 % of the way round (clockwise from three o'clock) to the end.
    painter.drawArc(QRectF(-side / 2.0, -side / 2.0, side, side), int(-0.15 * 360 * 16), int(-0.85 * 360 * 16));
}

void HUDView::Spinner::showEvent(QShowEvent*)
{
    m_animation.start();
}

void HUDView::Spinner::hideEvent(QHideEvent*)
{
    m_animation.stop();
}
