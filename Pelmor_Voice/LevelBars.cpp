/*
 * Paints the onboarding microphone meter as a centred row of rounded bars. Their heights come from
 * `barHeight` at the eased `m_shown`, while their opacity follows the requested `m_level`.
 * `setLevel` drives a `QVariantAnimation` whose `valueChanged` updates `m_shown` and repaints.
 */
#include "Pelmor_Voice/LevelBars.h"

#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ViewAnimation.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Phase step between neighbouring bars; bar 0 has sin 0, so its shape factor is the floor 0.35.
constexpr double waveRadiansPerBar = 0.7;

} // namespace

LevelBars::LevelBars(float level, QWidget* parent)
    : QWidget(parent)
    , m_level(level)
    , m_shown(level)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(meterHeight));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation.setDuration(animationMilliseconds);
    m_animation.setEasingCurve(ViewAnimation::easeOut());
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toFloat();
        update();
    });
    ViewEnvironment::observe(this);
}

double LevelBars::barHeight(int index, double level, double height)
{
    // Bar 2 at level 0.5 in a 56-high meter: |sin 1.4| ≈ 0.985 gives shape ≈ 0.99, fraction ≈
    // 0.495, height ≈ 27.7; at level 0 every bar falls to the 4-unit minimum.
    const double shape = std::abs(std::sin(waveRadiansPerBar * index)) * 0.65 + 0.35;
    const double fraction = std::min(shape * level, 1.0);
    return std::max(fraction * height, double(minimumBarHeight));
}

qreal LevelBars::barOpacity(float level)
{
    return level > brightAbove ? 1.0 : 0.3;
}

void LevelBars::setLevel(float level)
{
    // Exact comparison: setting the same level again leaves a running ease untouched.
    if (level == m_level)
        return;
    m_level = level;
    // Stopping first lets the next ease start from the height drawn now, so an interrupted ease
    // continues without a jump.
    m_animation.stop();
    // Hidden (or reduced-motion) meters jump straight to the level.
    if (!isVisible() || ViewEnvironment::reduceMotion(this)) {
        m_shown = level;
        update();
        return;
    }
    m_animation.setStartValue(m_shown);
    m_animation.setEndValue(level);
    m_animation.start();
}

QSize LevelBars::sizeHint() const
{
    // 28 × 5 + 27 × 4 = 248 units wide.
    return QSize(int(std::ceil(barCount * barWidth + (barCount - 1) * barGap)), int(meterHeight));
}

QSize LevelBars::minimumSizeHint() const
{
    return sizeHint();
}

void LevelBars::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = OnboardingColors::ink(ViewEnvironment::colorScheme(this));
    // Brightness follows the level asked for, the heights ease toward it.
    ink.setAlphaF(float(barOpacity(m_level)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    const qreal rowWidth = barCount * barWidth + (barCount - 1) * barGap;
    // When the widget is narrower than the row, `left` goes negative and both ends are clipped
    // equally.
    const qreal left = (width() - rowWidth) / 2;
    const qreal middle = height() / 2.0;
    for (int index = 0; index < barCount; ++index) {
        const qreal barHeightNow = barHeight(index, m_shown, height());
        const QRectF bar(left + index * (barWidth + barGap), middle - barHeightNow / 2, barWidth, barHeightNow);
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
}
