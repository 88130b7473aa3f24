#pragma once

#include "Pelmor_Voice/HUDView.h"
#include "Pelmor_Voice/ViewAnimation.h"
#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QList>

#include <array>
#include <functional>

// The HUD's microphone meter: five capsule bars, the newest sample leftmost, in a
// 20 x 16 frame. Height changes ease out over 0.09 s; still bars are all 8 units.
class HUDView::PillBars final : public QWidget {
public:
    using Weights = std::array<qreal, 5>;
    using Heights = std::array<qreal, 5>;
    using ColorProvider = std::function<QColor(ColorScheme)>;

    static constexpr qreal barWidth = 2.5;
    static constexpr qreal barSpacing = 2;

    // 0.55, 0.85, 1.0, 0.8, 0.6 from left to right.
    static const Weights& defaultWeights();

    // The bar heights for `levels` (oldest first): the loudness of the last 4 samples drives
    // every bar through its weight, and a bar whose own sample is louder follows that.
    static Heights barHeights(const QList<float>& levels, const Weights& weights, bool still);

    PillBars(QList<float> levels, ColorProvider color, bool still, Weights weights = defaultWeights(),
             QWidget* parent = nullptr);

    void setLevels(const QList<float>& levels);
    // The heights drawn now (mid-animation they lie between the old and the new).
    Heights displayedHeights() const;

    QSize sizeHint() const override { return QSize(20, 16); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ColorProvider m_color;
    bool m_still;
    Weights m_weights;
    Heights m_from{};
    Heights m_to{};
    double m_changedAt = 0;
    ViewAnimation m_animation;
};
