/*
 * Paints the mode badge as a rounded rectangle with a faint translucent brand wash and the mode
 * text centred in the muted colour. Its size follows the text, and it passes mouse events through
 * to the widget under it.
 */
#include "Pelmor_Voice/HUDModeBadge.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

HUDModeBadge::HUDModeBadge(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text))
{
    setFont(BrandFont::font(BrandFontFace::figtreeMedium, 11));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize HUDModeBadge::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(font(), this).horizontalAdvance(m_text);
    // Pads the text by 6 units on each side, rounded up; the height is fixed at 18.
    return QSize(int(std::ceil(textWidth + 12.0)), 18);
}

void HUDModeBadge::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF face(0, 0, width(), height());
    // A radius of 5 on an 18-unit height leaves flat sides, unlike the capsule-shaped buttons.
    shape.addRoundedRect(face, 5, 5);
    painter.fillPath(shape, scheme == ColorScheme::dark ? BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.1)
                                                        : BrandPalette::withOpacity(BrandPalette::brandInk(), 0.06));
    painter.setFont(font());
    painter.setPen(BrandPalette::muted(scheme));
    painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, m_text);
}
