/*
 * Shared colour picks and one rounded-box painter for the keys screen's small views. `drawBox`
 * saves and restores the painter, so callers keep their own pen, brush and hints.
 */
#include "Pelmor_Voice/KeyViewPainting.h"

#include "Pelmor_Voice/BrandPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace KeyViewPainting {

QColor insetFill(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandNight(), 0.6),
                              BrandPalette::brandPaper());
}

QColor quietBorder(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18),
                              BrandPalette::brandLine());
}

void drawBox(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& line,
             qreal lineWidth, qreal dashOn, qreal dashOff)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.fillPath(shape, fill);
    // A zero width skips the outline and leaves only the fill.
    if (lineWidth > 0) {
        // Drawn inside the shape: inset by half the line.
        const qreal inset = lineWidth / 2;
        QPen pen(line, lineWidth);
        if (dashOn > 0) {
            // Qt measures dashes in line widths.
            pen.setDashPattern({ dashOn / lineWidth, dashOff / lineWidth });
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Shrinking the corner radius by the inset keeps the outline concentric with the fill:
        // radius 7 with a 1-unit line is drawn at radius 6.5.
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    }
    painter.restore();
}

} // namespace KeyViewPainting
