#pragma once

#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QTimer;

// A thin progress bar of the meeting card in a colour of the caller's: a fraction above 0
// fills that share of the track (all of it from 1 on); 0 or less, or a value that is not a
// number, has no known share, so a segment sweeps the track instead.
class MeetingProgressBar final : public QWidget {
    Q_OBJECT

public:
    using ColorProvider = std::function<QColor(ColorScheme)>;
    static constexpr int barHeight = 4;

    explicit MeetingProgressBar(ColorProvider tint, QWidget* parent = nullptr);

    void setFraction(double fraction);
    // The share shown, none while the bar is indeterminate.
    std::optional<double> value() const { return m_value; }

    QSize sizeHint() const override { return QSize(120, barHeight); }
    QSize minimumSizeHint() const override { return QSize(24, barHeight); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSweep();

    ColorProvider m_tint;
    std::optional<double> m_value;
    QTimer* m_sweep;
    // Starts partway so that a still picture of a busy bar shows its segment.
    int m_phase = 20;
};
