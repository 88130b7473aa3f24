#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>

class QPainter;

// Blurred drop shadows for painted views (the HUD pill), the way a design tool draws
// them: the shape's silhouette in the shadow colour, moved by an offset and blurred by
// a radius (about two standard deviations of a Gaussian).
class SoftShadow {
public:
    SoftShadow() = delete;

    // Paints the shadow of `shape` (in the painter's coordinates) under whatever is drawn next.
    static void paint(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal radius,
                      const QPointF& offset, qreal devicePixelRatio);

    // A Gaussian-like blur of an ARGB image (three box passes each way) by `radius` pixels.
    static QImage blurred(const QImage& image, qreal radius);
};
