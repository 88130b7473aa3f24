#include "Pelmor_Voice/PrimaryButton.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal kHorizontalPadding = 22;
constexpr qreal kMinimumHeight = 40;
constexpr qreal kBorder = 2;

QPainterPath rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

PrimaryButton::PrimaryButton(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setFont(BrandFont::font(BrandFontFace::gabaritoSemiBold, 14.5));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
}

QSize PrimaryButton::sizeHint() const
{
    const QFontMetricsF metrics(font(), this);
    const qreal faceWidth = kHorizontalPadding * 2 + metrics.horizontalAdvance(text());
    const qreal faceHeight = std::max(kMinimumHeight, metrics.height());
    return QSize(int(std::ceil(faceWidth + shadowRoom)), int(std::ceil(faceHeight + shadowRoom)));
}

QRectF PrimaryButton::faceRect() const
{
    const QRectF resting(0, 0, width() - shadowRoom, height() - shadowRoom);
    return isDown() ? resting.translated(pressShift, pressShift) : resting;
}

QRectF PrimaryButton::shadowRect() const
{
    // Pressed, the shadow moves by 1 and the whole by 2 more: 3 from the resting face either way.
    return QRectF(0, 0, width() - shadowRoom, height() - shadowRoom).translated(shadowRoom, shadowRoom);
}

bool PrimaryButton::hitButton(const QPoint& position) const
{
    return rounded(QRectF(rect()), cornerRadius).contains(QPointF(position));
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
    painter.fillPath(rounded(shadowRect(), cornerRadius), BrandPalette::withOpacity(face, 0.2));
    const QRectF faceArea = faceRect();
    painter.fillPath(rounded(faceArea, cornerRadius), face);
    painter.setPen(QPen(face, kBorder));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = kBorder / 2.0;
    painter.drawPath(rounded(faceArea.adjusted(inset, inset, -inset, -inset), cornerRadius - inset));
    painter.setFont(font());
    painter.setPen(label);
    painter.drawText(faceArea, Qt::AlignCenter | Qt::TextSingleLine, text());
}
