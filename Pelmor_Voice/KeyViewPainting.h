#pragma once

#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QRectF>

class QPainter;

// The rounded boxes the keys screen's small views are drawn on, in the brand colours.
namespace KeyViewPainting {

// Night at 60 % in dark, paper in light: the inset fill of key boxes, prompts and badges.
QColor insetFill(ColorScheme scheme);
// Paper at 18 % in dark, the border colour in light.
QColor quietBorder(ColorScheme scheme);
// A rounded rectangle filled with `fill` and outlined inside its edge with `line` of
// `lineWidth` (no outline when 0); dashed with the given on/off lengths when set.
void drawBox(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& line,
             qreal lineWidth, qreal dashOn = 0, qreal dashOff = 0);

} // namespace KeyViewPainting
