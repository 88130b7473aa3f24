#pragma once

#include "Pelmor_Voice/HUDView.h"
#include "Pelmor_Voice/ViewAnimation.h"
#include "Platform/DesktopAppearance.h"

#include <QColor>

#include <array>
#include <functional>

// Three dots pulsing one after the other (a wave every 1.2 s), or still at 0.7 opacity.
class HUDView::Dots final : public QWidget {
public:
    using ColorProvider = std::function<QColor(ColorScheme)>;

    static constexpr qreal dotSize = 5;
    static constexpr qreal dotSpacing = 4;
    static constexpr double period = 1.2;

    // The opacity of each dot at `phase` (radians; 0 to 2 pi over one period).
    static std::array<qreal, 3> opacities(bool animate, double phase);

    Dots(bool animate, ColorProvider color, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(23, 5); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_animate;
    ColorProvider m_color;
    ViewAnimation m_animation;
};
