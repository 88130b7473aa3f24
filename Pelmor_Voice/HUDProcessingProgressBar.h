#pragma once

#include "Pelmor_Voice/HUDView.h"
#include "Pelmor_Voice/ViewAnimation.h"
#include "Platform/DesktopAppearance.h"

#include <QColor>

#include <functional>
#include <optional>

// The HUD's processing bar: a capsule track with the known progress filled in, or, while
// the progress is unknown, a 14-unit segment travelling back and forth (still in the
// middle when motion is reduced).
class HUDView::ProcessingProgressBar final : public QWidget {
public:
    using ColorProvider = std::function<QColor(ColorScheme)>;

    static constexpr qreal segmentWidth = 14;
    static constexpr qreal minimumFill = 6;

    // The filled width for a known progress (above 0); nothing when it is unknown.
    static std::optional<qreal> fillWidth(std::optional<double> progress, qreal width);
    // Where the unknown-progress segment starts; `slide` is the 0-1 point of its travel.
    static qreal segmentOffset(qreal width, bool animate, double slide);

    ProcessingProgressBar(std::optional<double> progress, ColorProvider color, ColorProvider track, bool animate,
                          qreal width = 34, qreal height = 4, QWidget* parent = nullptr);

    std::optional<double> progress() const { return m_progress; }
    void setProgress(std::optional<double> progress);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<double> m_progress;
    ColorProvider m_color;
    ColorProvider m_track;
    bool m_animate;
    qreal m_width;
    qreal m_height;
    qreal m_fillFrom = 0; // the fill width before the last change of progress
    double m_changedAt = -1;
    ViewAnimation m_animation;
};
