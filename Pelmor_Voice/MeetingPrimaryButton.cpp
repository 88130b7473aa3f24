/*
 * A BrandButton that fills its whole rectangle with a rounded face and centres the title on it.
 * Its size is the title plus padding, and the face dims by opacity when disabled or pressed.
 */
#include "Pelmor_Voice/MeetingPrimaryButton.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

MeetingPrimaryButton::MeetingPrimaryButton(const QString& title, QWidget* parent)
    : BrandButton(title, 13, cornerRadius, parent)
{
}

QSize MeetingPrimaryButton::sizeHint() const
{
    // With a font line height of 16, the requested height is 16 + 2 × 9 = 34.
    return titleSize(horizontalPadding, QFontMetricsF(font(), this).height() + 2 * verticalPadding);
}

void MeetingPrimaryButton::paintEvent(QPaintEvent*)
{
    // Read at every paint: the desktop may switch between light and dark at any time.
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor fill = BrandPalette::pick(scheme, BrandPalette::brandPaper(), BrandPalette::brandInk());
    const QColor label = BrandPalette::pick(scheme, BrandPalette::brandNight(), BrandPalette::brandPaper());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fill and label share this opacity: 0.45 when disabled whether pressed or not, 0.75 when
    // pressed, 1 otherwise.
    painter.setOpacity(drawingOpacity());
    painter.fillPath(rounded(QRectF(rect()), cornerRadius), fill);
    painter.setFont(font());
    painter.setPen(label);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}
