/*
 * Paints three dots centred in the widget, each with the opacity that `opacities` gives for a
 * phase taken from the animation clock. The clock runs only while the widget is shown and only for
 * animated dots.
 */
#include "Pelmor_Voice/HUDDots.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

#include <cmath>
#include <numbers>

std::array<qreal, 3> HUDView::Dots::opacities(bool animate, double phase)
{
    std::array<qreal, 3> result{};
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = animate ? 0.25 + 0.75 * std::max(0.0, std::sin(phase - 0.6 * double(i))) : 0.7;
    return result;
}

HUDView::Dots::Dots(bool animate, ColorProvider color, QWidget* parent)
    : QWidget(parent), m_animate(animate), m_color(std::move(color)), m_animation(this)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HUDView::Dots::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor color = m_color(ViewEnvironment::colorScheme(this));
    // When the dots are still, `opacities` ignores the phase, so the clock's value does not
    // matter.
    const double loop = std::fmod(m_animation.seconds(), period) / period;
    const auto alpha = opacities(m_animate, 2.0 * std::numbers::pi * loop);
    // 3 x 5 + 2 x 4 = 23, the hinted width, so at that size the first dot starts at x = 0.
    const qreal total = 3 * dotSize + 2 * dotSpacing;
    qreal x = (width() - total) / 2.0;
    for (const qreal a : alpha) {
        painter.setBrush(BrandPalette::withOpacity(color, a));
        painter.drawEllipse(QRectF(x, (height() - dotSize) / 2.0, dotSize, dotSize));
        x += dotSize + dotSpacing;
    }
}

void HUDView::Dots::showEvent(QShowEvent*)
{
    if (m_animate)
        m_animation.start();
}

void HUDView::Dots::hideEvent(QHideEvent*)
{
    // `showEvent` restarts the animation, but only for animated dots.
    m_animation.stop();
}
