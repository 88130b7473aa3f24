/*
 * Provides the groundwork for the brand's text buttons. The constructor sets font, cursor and
 * fixed height and registers the button with the view environment. The helpers give subclasses a
 * size derived from the title, a rounded-rectangle path that serves both hit testing and drawing,
 * and a routine that strokes the outline and centres the title.
 */
#include "Pelmor_Voice/BrandButton.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

BrandButton::BrandButton(const QString& title, qreal pointSize, qreal cornerRadius, QWidget* parent)
    : QAbstractButton(parent)
    , m_cornerRadius(cornerRadius)
{
    setText(title);
    setFont(BrandFont::font(BrandFontFace::gabaritoSemiBold, pointSize));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
}

QPainterPath BrandButton::rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QSize BrandButton::titleSize(qreal horizontalPadding, qreal minimumHeight, qreal extra) const
{
    const QFontMetricsF metrics(font(), this);
    const qreal faceWidth = horizontalPadding * 2 + metrics.horizontalAdvance(text());
    const qreal faceHeight = std::max(minimumHeight, metrics.height());
    // Width and height are rounded up separately. For example, padding 16, a 50.3-wide title and
    // extra 4 give a width of ceil(86.3) = 87.
    return QSize(int(std::ceil(faceWidth + extra)), int(std::ceil(faceHeight + extra)));
}

bool BrandButton::hitButton(const QPoint& position) const
{
    // Presses in the rectangle's corners that fall outside the rounded face do not count as
    // clicks.
    return rounded(QRectF(rect()), m_cornerRadius).contains(QPointF(position));
}

void BrandButton::drawOutlineAndTitle(QPainter& painter, const QRectF& face, const QColor& outline,
                                      const QColor& title) const
{
    painter.setPen(QPen(outline, outlineWidth));
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on the path, so insetting by half its width keeps all 2 units inside
    // face. The radius shrinks by the same 1 unit so the curve stays concentric with the face's
    // corner.
    const qreal inset = outlineWidth / 2.0;
    painter.drawPath(rounded(face.adjusted(inset, inset, -inset, -inset), m_cornerRadius - inset));
    painter.setFont(font());
    painter.setPen(title);
    painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
}
