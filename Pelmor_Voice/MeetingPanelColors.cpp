/*
 * Gives the meeting panel its colours for a colour scheme, mostly by letting BrandPalette::pick
 * choose between two brand colours, and builds and paints the rounded face shared by the pill and
 * the card. Colours are computed on each call rather than stored.
 */
#include "Pelmor_Voice/MeetingPanelColors.h"

#include "Pelmor_Voice/BrandPalette.h"

#include <QPainter>
#include <QPainterPath>

QColor MeetingPanelColors::face(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandInk(), BrandPalette::brandCard());
}

QColor MeetingPanelColors::foreground(ColorScheme scheme)
{
    return BrandPalette::ink(scheme);
}

QColor MeetingPanelColors::mutedForeground(ColorScheme scheme)
{
    return BrandPalette::muted(scheme);
}

QColor MeetingPanelColors::hairline(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18),
                              BrandPalette::brandLine());
}

QColor MeetingPanelColors::shadow()
{
    return BrandPalette::withOpacity(BrandPalette::brandNight(), 0.12);
}

QColor MeetingPanelColors::recordingDot()
{
    return BrandPalette::brandGreen();
}

QColor MeetingPanelColors::inactiveDot()
{
    return QColor(0x6A, 0x73, 0x89);
}

QPainterPath MeetingPanelColors::facePath(const QRectF& rect, qreal cornerRadius)
{
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius, cornerRadius);
    return path;
}

void MeetingPanelColors::paintFace(QPainter& painter, const QRectF& rect, qreal cornerRadius, ColorScheme scheme)
{
    painter.fillPath(facePath(rect, cornerRadius), face(scheme));
    painter.setPen(QPen(hairline(scheme), 1));
    painter.setBrush(Qt::NoBrush);
    // The hairline is stroked on a path inset by half a unit, with a radius half a unit smaller,
    // so the 1-wide pen stays inside the filled face; on a 100-wide face the pen centres at 0.5
    // and 99.5 and covers 0 to 100.
    painter.drawPath(facePath(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}
