/*
 * Turns a level history into five target heights with `barHeights`, then eases the drawn heights
 * from the previous targets to the new ones over 0.09 s on the widget's animation clock. Painting
 * always reads `displayedHeights`. `setLevels` begins each ease from whatever is drawn at that
 * moment, and show and hide reset the starting heights to the target so no old ease carries over.
 */
#include "Pelmor_Voice/HUDPillBars.h"

#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kEaseSeconds = 0.09;

// The square root lifts quiet levels, the 2.2 gain then scales them, and the result is capped at
// 1; negative levels count as 0. For example, 0.04 becomes 0.44, and 0.25 reaches the cap.
qreal shaped(float level)
{
    return std::min(1.0, 2.2 * std::sqrt(std::max<double>(level, 0.0)));
}

} // namespace

const HUDView::PillBars::Weights& HUDView::PillBars::defaultWeights()
{
    static const Weights weights{0.55, 0.85, 1.0, 0.8, 0.6};
    return weights;
}

HUDView::PillBars::Heights HUDView::PillBars::barHeights(const QList<float>& levels, const Weights& weights, bool still)
{
    Heights heights{};
    if (still) {
        heights.fill(8.0);
        return heights;
    }
    const qsizetype count = levels.size();
    float peak = 0.0f; // a negative peak counts as silence anyway
    // Takes the peak of the last 4 samples, or of fewer when the list is shorter; an empty list
    // gives 0.
    for (qsizetype i = std::max<qsizetype>(0, count - 4); i < count; ++i)
        peak = std::max(peak, levels[i]);
    const qreal amplitude = shaped(peak);
    for (size_t i = 0; i < heights.size(); ++i) {
        // Bar i reads the i-th newest sample; bars that reach past the start of the list get 0.
        const qsizetype index = count - 1 - qsizetype(i);
        const qreal level = index >= 0 ? shaped(levels[index]) : 0.0;
        // For example, a peak of 0.04 gives an amplitude of 0.44, so the middle bar (weight 1.0)
        // is 3 + 11 x 0.44 = 7.84 units high.
        const qreal height = 3.0 + 11.0 * std::max(amplitude * weights[i], 0.8 * level);
        heights[i] = std::clamp(height, 3.0, 14.0);
    }
    return heights;
}

HUDView::PillBars::PillBars(QList<float> levels, ColorProvider color, bool still, Weights weights, QWidget* parent)
    : QWidget(parent), m_color(std::move(color)), m_still(still), m_weights(weights), m_animation(this)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_to = barHeights(levels, m_weights, m_still);
    m_from = m_to;
}

void HUDView::PillBars::setLevels(const QList<float>& levels)
{
    const Heights target = barHeights(levels, m_weights, m_still);
    // An unchanged target returns early, so an ease already in progress is not restarted.
    if (target == m_to)
        return;
    m_from = displayedHeights();
    m_to = target;
    m_changedAt = m_animation.seconds();
    update();
}

HUDView::PillBars::Heights HUDView::PillBars::displayedHeights() const
{
    // While the clock is stopped, the bars show the target heights without easing.
    if (!m_animation.isRunning())
        return m_to;
    const double t = std::clamp((m_animation.seconds() - m_changedAt) / kEaseSeconds, 0.0, 1.0);
    const qreal eased = ViewAnimation::easeOut().valueForProgress(t);
    Heights heights{};
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = m_from[i] + (m_to[i] - m_from[i]) * eased;
    return heights;
}

void HUDView::PillBars::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color(ViewEnvironment::colorScheme(this));
    const Heights heights = displayedHeights();
    // 5 x 2.5 + 4 x 2 = 20.5, so at the 20-unit hint the bars start at x = -0.25.
    const qreal total = 5 * barWidth + 4 * barSpacing;
    qreal x = (width() - total) / 2.0;
    for (const qreal h : heights) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(x, (height() - h) / 2.0, barWidth, h), barWidth / 2.0, barWidth / 2.0);
        painter.fillPath(bar, color);
        x += barWidth + barSpacing;
    }
}

void HUDView::PillBars::showEvent(QShowEvent*)
{
    m_animation.start();
    // On each show the starting heights equal the target, so the first frame draws the target
    // heights without easing.
    m_changedAt = 0;
    m_from = m_to;
}

void HUDView::PillBars::hideEvent(QHideEvent*)
{
    m_animation.stop();
    m_from = m_to;
}
