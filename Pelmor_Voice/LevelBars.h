#pragma once

#include <QVariantAnimation>
#include <QWidget>

// The microphone meter of onboarding: 28 capsules in a row whose heights follow the level
// along a fixed wave, ink at full strength above 0.15 and dimmed at or below it. A new
// level eases in over 0.08 s.
class LevelBars final : public QWidget {
    Q_OBJECT

public:
    static constexpr int barCount = 28;
    static constexpr qreal barWidth = 5;
    static constexpr qreal barGap = 4;
    static constexpr qreal minimumBarHeight = 4;
    static constexpr float brightAbove = 0.15f;
    static constexpr qreal meterHeight = 56;
    static constexpr int animationMilliseconds = 80;

    explicit LevelBars(float level = 0, QWidget* parent = nullptr);

    // The height of bar `index` at `level` in a meter `height` high: the wave
    // 0.65 × |sin(0.7 × index)| + 0.35 times the level, capped at the full height, never
    // under 4 units.
    static double barHeight(int index, double level, double height);
    // 1.0 above 0.15, else 0.3.
    static qreal barOpacity(float level);

    float level() const { return m_level; }
    void setLevel(float level);
    // The level the bars are drawn at now (it trails `level` while it eases in).
    float shownLevel() const { return m_shown; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level;
    float m_shown;
    QVariantAnimation m_animation;
};
