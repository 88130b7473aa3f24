/*
 * Paints a rounded panel in the colour scheme's inset fill. When the outline provider returns an
 * outline for that scheme, it also strokes the outline just inside the edge. An empty provider or
 * an absent result draws only the fill.
 */
#include "Pelmor_Voice/HandsFreeInsetBox.h"

#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

HandsFreeInsetBox::OutlineProvider HandsFreeInsetBox::hairline()
{
    return [](ColorScheme scheme) { return std::optional<Outline>(Outline { OnboardingColors::hairline(scheme), 1 }); };
}

HandsFreeInsetBox::HandsFreeInsetBox(qreal radius, OutlineProvider outline, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_outline(std::move(outline))
{
    ViewEnvironment::observe(this);
}

void HandsFreeInsetBox::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(OnboardingColors::insetFill(scheme));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    const std::optional<Outline> outline = m_outline ? m_outline(scheme) : std::nullopt;
    if (!outline)
        return;
    const qreal half = outline->width / 2;
    painter.setPen(QPen(outline->color, outline->width));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen width so the stroke lies inside the widget: a 2-wide outline is drawn
    // 1 in, with its radius reduced by 1.
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_radius - half, m_radius - half);
}
