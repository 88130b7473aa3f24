/*
 * Paints a one-pixel hairline whose colour comes from a function of the colour scheme. The widget
 * observes the view environment, so a scheme change repaints it in the matching colour.
 */
#include "Pelmor_Voice/Hairline.h"

#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

Hairline::Hairline(Qt::Orientation orientation, Colour colour, QWidget* parent)
    : QWidget(parent)
    , m_colour(colour ? colour : &OnboardingColors::hairline)
{
    // A vertical line keeps the height its layout gives it, while a horizontal one stretches
    // across the available width.
    if (orientation == Qt::Vertical) {
        setFixedWidth(1);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    ViewEnvironment::observe(this);
}

void Hairline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_colour(ViewEnvironment::colorScheme(this)));
}
