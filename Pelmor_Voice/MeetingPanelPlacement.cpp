/*
 * Chooses the anchor from plain screen rectangles and derives the panel's frame from it.
 * repositioned compares a current frame with that target, so a caller moves the window only when
 * some edge or dimension is off by more than the tolerance.
 */
#include "Pelmor_Voice/MeetingPanelPlacement.h"

#include <cmath>

QRectF MeetingPanelPlacement::anchorFor(const QPointF& pointer, const QList<Screen>& screens,
                                        std::optional<QRectF> primaryAvailable)
{
    for (const Screen& screen : screens) {
        // Half-open on the right and bottom, so a pointer on a shared edge belongs to one screen.
        const QRectF& f = screen.frame;
        if (pointer.x() >= f.left() && pointer.x() < f.right() && pointer.y() >= f.top() && pointer.y() < f.bottom())
            return screen.available;
    }
    if (primaryAvailable)
        return *primaryAvailable;
    return fallbackAnchor();
}

QRectF MeetingPanelPlacement::frameAt(const QRectF& anchor, const QSizeF& size)
{
    // std::round takes halves away from zero.
    const qreal top = std::round(anchor.top() + anchor.height() / 2.0 - size.height() * 0.5);
    return QRectF(anchor.left() + leftInset, top, size.width(), size.height());
}

std::optional<QRectF> MeetingPanelPlacement::repositioned(const QRectF& current, const QRectF& anchor, const QSizeF& size)
{
    if (anchor.width() <= 0 || anchor.height() <= 0 || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    const QRectF target = frameAt(anchor, size);
    // Strictly greater: against a target left of 12, a current left of 12.4 stays put, while 12.6
    // moves.
    const auto differs = [](qreal a, qreal b) { return std::abs(a - b) > tolerance; };
    if (differs(current.height(), target.height()) || differs(current.width(), target.width())
        || differs(current.top(), target.top()) || differs(current.left(), target.left()))
        return target;
    return std::nullopt;
}
