#pragma once

#include "Pelmor_Voice/HUDState.h"

#include <QColor>
#include <QImage>
#include <QList>

#include <optional>

// Pictures of the HUD off screen, for the screenshot gallery and tests: one state, in the
// light or the dark appearance, over a plain backdrop that fills the whole picture.
class HUDSnapshot {
public:
    HUDSnapshot() = delete;

    // The backdrop behind the pill: a near-black grey when dark, a near-white grey when light.
    static QColor backdrop(bool dark);

    // The HUD showing `state` with `levels` as its samples (an empty list keeps the 14 zeros),
    // at `scale` pixels per layout unit. Main thread, with a QApplication; nothing when the
    // picture cannot be made.
    static std::optional<QImage> render(const HUDState& state, const QList<float>& levels, bool dark,
                                        qreal scale = 1.0);
};

inline std::optional<QImage> renderHUDSnapshot(const HUDState& state, const QList<float>& levels, bool dark)
{
    return HUDSnapshot::render(state, levels, dark);
}
