#pragma once

#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QRectF>

class QPainter;
class QPainterPath;

// The meeting panel's colours by scheme, and its faces: the pill and the card share a
// rounded face with a hairline drawn inside its edge.
class MeetingPanelColors {
public:
    MeetingPanelColors() = delete;

    static QColor face(ColorScheme scheme);
    static QColor foreground(ColorScheme scheme);
    static QColor mutedForeground(ColorScheme scheme);
    static QColor hairline(ColorScheme scheme);
    static QColor shadow();
    static QColor recordingDot();
    // The recording card's dot before the recording runs.
    static QColor inactiveDot();

    static constexpr qreal shadowRadius = 8;
    static constexpr qreal shadowOffsetY = 3;

    static QPainterPath facePath(const QRectF& rect, qreal cornerRadius);
    // Fills `rect` as a face and draws its hairline.
    static void paintFace(QPainter& painter, const QRectF& rect, qreal cornerRadius, ColorScheme scheme);
};
