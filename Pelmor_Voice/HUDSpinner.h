/*
 * Declares the HUD's busy ring, a fixed-size widget whose colour is resolved per colour scheme at
 * paint time.
 */
#pragma once

#include "Pelmor_Voice/HUDView.h"
#include "Pelmor_Voice/ViewAnimation.h"
#include "Platform/DesktopAppearance.h"

#include <QColor>

#include <functional>

// An open ring turning once every 0.9 s (it turns whatever reduce motion says).
class HUDView::Spinner final : public QWidget {
public:
    using ColorProvider = std::function<QColor(ColorScheme)>;

    // Seconds per full turn; paintEvent divides the wrapped clock by it.
    static constexpr double period = 0.9;
    // Stroke width, also subtracted from the ring's diameter so the stroke stays within the
    // widget.
    static constexpr qreal lineWidth = 1.6;

    explicit Spinner(ColorProvider color, QWidget* parent = nullptr);

    // HUDView places the spinner by this hint.
    QSize sizeHint() const override { return QSize(13, 13); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ColorProvider m_color;
    ViewAnimation m_animation;
};
