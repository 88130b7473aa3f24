/*
 * Paints the primary button in three layers: a faint shadow, the face over it, and then the
 * outline and title through the base class. The face takes paper in the dark scheme and ink
 * otherwise. The label takes the opposite colour: night on a paper face, paper on an ink face.
 * Only the face moves when pressed, by `pressShift`. The size hint leaves `shadowRoom` past the
 * padded title so that the shadow always has room.
 */
#include "Pelmor_Voice/PrimaryButton.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

namespace {

constexpr qreal kHorizontalPadding = 22;
constexpr qreal kMinimumHeight = 40;

} // namespace

PrimaryButton::PrimaryButton(const QString& title, QWidget* parent) : BrandButton(title, 14.5, cornerRadius, parent) {}

QSize PrimaryButton::sizeHint() const
{
    return titleSize(kHorizontalPadding, kMinimumHeight, shadowRoom);
}

QRectF PrimaryButton::faceRect() const
{
    // For a 120×43 button the resting face is 117×40 at the origin. Pressed, it moves to (2, 2),
    // so only 1 unit of shadow still shows to the right and below.
    const QRectF resting(0, 0, width() - shadowRoom, height() - shadowRoom);
    return isDown() ? resting.translated(pressShift, pressShift) : resting;
}

// The shadow is the same size as the resting face, shifted by `shadowRoom` on both axes into the
// margin that the face leaves. It never reads `isDown`.
QRectF PrimaryButton::shadowRect() const
{
    // Pressed, the shadow moves by 1 and the whole by 2 more: 3 from the resting face either way.
    return QRectF(0, 0, width() - shadowRoom, height() - shadowRoom).translated(shadowRoom, shadowRoom);
}

void PrimaryButton::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    const QColor face = dark ? BrandPalette::brandPaper() : BrandPalette::brandInk();
    const QColor label = dark ? BrandPalette::brandNight() : BrandPalette::brandPaper();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawingOpacity());
    // The shadow is painted first so the face covers all of it except the offset strip. Its fill
    // is the face colour at 20 %, and `drawingOpacity` scales both layers.
    painter.fillPath(rounded(shadowRect(), cornerRadius), BrandPalette::withOpacity(face, 0.2));
    // `faceRect` is computed once, so the fill, the outline and the title all use the same resting
    // or pressed rectangle.
    const QRectF faceArea = faceRect();
    painter.fillPath(rounded(faceArea, cornerRadius), face);
    drawOutlineAndTitle(painter, faceArea, face, label);
}
