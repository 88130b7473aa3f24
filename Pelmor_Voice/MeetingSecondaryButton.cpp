/*
 * Draws a secondary button as a centred single-line title under a thin rounded outline with no
 * fill, dimmed to 0.65 while pressed through drawingOpacity. Its preferred height is the font's
 * line height plus the vertical padding above and below.
 */
#include "Pelmor_Voice/MeetingSecondaryButton.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

MeetingSecondaryButton::MeetingSecondaryButton(const QString& title, QWidget* parent)
    : BrandButton(title, 13, cornerRadius, parent)
{
}

QSize MeetingSecondaryButton::sizeHint() const
{
    // For example, a 17-unit line height gives 17 + 2 × 8 = 33 units of height.
    return titleSize(horizontalPadding, QFontMetricsF(font(), this).height() + 2 * verticalPadding);
}

void MeetingSecondaryButton::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor label = BrandPalette::ink(scheme);
    const QColor outline = BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18),
                                              BrandPalette::brandLine());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawingOpacity());
    painter.setFont(font());
    painter.setPen(label);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
    // A 1-unit line just inside the edge, over the title.
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-unit inset centres the 1-unit pen on the pixels just inside the edge, and shrinking
    // the radius by the same half unit keeps the outline's corners concentric with the face.
    painter.drawPath(rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}
