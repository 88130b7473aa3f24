/*
 * A BrandButton whose size is fixed to its hint. It paints a capsule of constant height centred
 * vertically in whatever height it is given. Fill and label colours are picked for the scheme at
 * each paint, and only pressing changes its opacity.
 */
#include "Pelmor_Voice/MeetingPillButton.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

MeetingPillButton::MeetingPillButton(const QString& title, QWidget* parent)
    : BrandButton(title, 12, cornerRadius, parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MeetingPillButton::sizeHint() const
{
    // The height is fixed; a taller title is clipped to it rather than growing the pill.
    return QSize(titleSize(horizontalPadding, 0).width(), int(faceHeight));
}

void MeetingPillButton::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor fill = BrandPalette::pick(scheme, BrandPalette::brandPaper(), BrandPalette::brandInk());
    const QColor label = BrandPalette::pick(scheme, BrandPalette::brandNight(), BrandPalette::brandPaper());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawingOpacity());
    // In a widget 30 tall, the top is (30 - 26) / 2 = 2, so the capsule spans 2 to 28.
    const QRectF face(0, (qreal(height()) - faceHeight) / 2, width(), faceHeight);
    painter.fillPath(rounded(face, cornerRadius), fill);
    painter.setFont(font());
    painter.setPen(label);
    painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
}
