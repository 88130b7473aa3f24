/*
 * Paints a secondary button as an outline and a title in the colour scheme's ink, with the
 * outline's opacity taken from borderOpacity(); sizing and drawing go through the BrandButton
 * helpers.
 */
#include "Pelmor_Voice/GhostButton.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

namespace {

constexpr qreal kHorizontalPadding = 18;
constexpr qreal kMinimumHeight = 36;

} // namespace

GhostButton::GhostButton(const QString& title, QWidget* parent) : BrandButton(title, 13.5, cornerRadius, parent) {}

QSize GhostButton::sizeHint() const
{
    return titleSize(kHorizontalPadding, kMinimumHeight);
}

void GhostButton::paintEvent(QPaintEvent*)
{
    // The ink is looked up on every paint, so a change of colour scheme shows at the next repaint.
    const QColor ink = BrandPalette::ink(ViewEnvironment::colorScheme(this));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawOutlineAndTitle(painter, QRectF(0, 0, width(), height()), BrandPalette::withOpacity(ink, borderOpacity()), ink);
}
