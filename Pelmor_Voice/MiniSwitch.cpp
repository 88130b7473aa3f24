/*
 * Paints the switch as a rounded track with a white knob at the left (off) or right (on) end. The
 * track colour follows the checked state and the colour scheme; a disabled switch is drawn at half
 * opacity, and a focused one gets an ink outline.
 */
#include "Pelmor_Voice/MiniSwitch.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

MiniSwitch::MiniSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
}

void MiniSwitch::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-pixel focus outline inside the widget; at 26×15 the track
    // spans 0.5–25.5 by 0.5–14.5, radius 7.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    const QColor on = BrandPalette::brandGreen();
    const QColor off = BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.25),
                                          BrandPalette::brandLine());
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    // Set before any drawing, so the track, the knob and the focus outline are all dimmed.
    if (!isEnabled())
        painter.setOpacity(0.5);
    painter.drawRoundedRect(track, radius, radius);
    // Knob height 14 − 3 = 11, leaving 1.5 on each side; checked, it sits at x = 25.5 − 1.5 − 11 =
    // 13, otherwise at 2.
    const qreal knob = track.height() - 3;
    const qreal x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(BrandPalette::ink(scheme), 1));
        painter.drawRoundedRect(track, radius, radius);
    }
}
