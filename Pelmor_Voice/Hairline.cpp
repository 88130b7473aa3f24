#include "Pelmor_Voice/Hairline.h"

#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

Hairline::Hairline(QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(1);
    ViewEnvironment::observe(this);
}

void Hairline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), OnboardingColors::hairline(ViewEnvironment::colorScheme(this)));
}
