#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Where the meeting panel goes, in device-independent pixels with y pointing down: 12 inside
// the left edge of the anchor (the available area of the screen under the pointer at the
// last show) and centred on its middle, the top rounded to a whole unit (halves away from
// zero). Pure.
class MeetingPanelPlacement {
public:
    MeetingPanelPlacement() = delete;

    static constexpr qreal leftInset = 12;
    // A frame this close to its target in each of height, width, top and left stays put.
    static constexpr qreal tolerance = 0.5;
    // The anchor when there is no screen at all.
    static QRectF fallbackAnchor() { return QRectF(0, 0, 1280, 800); }

    struct Screen {
        QRectF frame;
        QRectF available;
    };

    // The available area of the first screen whose frame holds `pointer`, else of the
    // primary screen, else the fallback.
    static QRectF anchorFor(const QPointF& pointer, const QList<Screen>& screens, std::optional<QRectF> primaryAvailable);
    // The panel's frame for `size` at `anchor`.
    static QRectF frameAt(const QRectF& anchor, const QSizeF& size);
    // The frame to move to after a resize to `size`; nothing when the anchor is empty, the
    // size is not positive, or `current` is within the tolerance of the target.
    static std::optional<QRectF> repositioned(const QRectF& current, const QRectF& anchor, const QSizeF& size);
};
