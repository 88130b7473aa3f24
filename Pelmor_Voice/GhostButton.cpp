#include "Pelmor_Voice/GhostButton.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal kHorizontalPadding = 18;
constexpr qreal kMinimumHeight = 36;
constexpr qreal kBorder = 2;

QPainterPath rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

GhostButton::GhostButton(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setFont(BrandFont::font(BrandFontFace::gabaritoSemiBold, 13.5));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
}

QSize GhostButton::sizeHint() const
{
    const QFontMetricsF metrics(font(), this);
    return QSize(int(std::ceil(kHorizontalPadding * 2 + metrics.horizontalAdvance(text()))),
                 int(std::ceil(std::max(kMinimumHeight, metrics.height()))));
}

bool GhostButton::hitButton(const QPoint& position) const
{
    return rounded(QRectF(rect()), cornerRadius).contains(QPointF(position));
}

void GhostButton::paintEvent(QPaintEvent*)
{
    const QColor ink = BrandPalette::ink(ViewEnvironment::colorScheme(this));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face(0, 0, width(), height());
    painter.setPen(QPen(BrandPalette::withOpacity(ink, borderOpacity()), kBorder));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = kBorder / 2.0;
    painter.drawPath(rounded(face.adjusted(inset, inset, -inset, -inset), cornerRadius - inset));
    painter.setFont(font());
    painter.setPen(ink);
    painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
}
