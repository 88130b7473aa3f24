/*
 * Paints a key cap as a drop shadow, a face and a one-unit border around the centred label.
 * `sizeHint` grows with the label, and the face leaves `shadowDrop` units at the bottom for the
 * shadow. `setLabel` asks for new geometry because the width depends on the text; `setLit` only
 * repaints.
 */
#include "Pelmor_Voice/Keycap.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal kHorizontalPadding = 11;

QPainterPath rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

Keycap::Keycap(const QString& label, bool lit, QWidget* parent) : QWidget(parent), m_label(label), m_lit(lit)
{
    setFont(BrandFont::font(BrandFontFace::figtreeMedium, 12.5));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
}

void Keycap::setLabel(const QString& label)
{
    m_label = label;
    updateGeometry();
    update();
}

void Keycap::setLit(bool lit)
{
    m_lit = lit;
    update();
}

QSize Keycap::sizeHint() const
{
    const QFontMetricsF metrics(font(), this);
    // Width is 11 units of padding on each side plus the text, but never under 44: a 30-unit label
    // gives 52, a 15-unit one gives 44.
    const qreal width = std::max(minimumWidth, kHorizontalPadding * 2 + metrics.horizontalAdvance(m_label));
    const qreal height = std::max(minimumHeight, metrics.height()) + shadowDrop;
    // Rounded up so a fractional text width is never clipped.
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

QRectF Keycap::faceRect() const
{
    return QRectF(0, 0, width(), height() - shadowDrop);
}

void Keycap::paintEvent(QPaintEvent*)
{
    const bool dark = ViewEnvironment::colorScheme(this) == ColorScheme::dark;
    const QColor paper = BrandPalette::brandPaper();
    const QColor ink = BrandPalette::brandInk();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceRect();

    // The shadow is the face shifted down 2 units and painted first, so only its bottom strip
    // shows below the face.
    painter.fillPath(rounded(face.translated(0, shadowDrop), cornerRadius),
                     dark ? BrandPalette::withOpacity(paper, 0.35) : BrandPalette::withOpacity(ink, 0.22));
    // Lit swaps the colours: the face takes paper in dark and ink in light, and the text colour
    // below inverts to match.
    const QColor faceColor = m_lit ? (dark ? paper : ink) : (dark ? ink : BrandPalette::brandCard());
    painter.fillPath(rounded(face, cornerRadius), faceColor);
    painter.setPen(QPen(BrandPalette::withOpacity(dark ? paper : ink, 0.55), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset half a unit so the 1-unit pen lies wholly inside the face.
    painter.drawPath(rounded(face.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));

    painter.setFont(font());
    painter.setPen(m_lit ? (dark ? BrandPalette::brandNight() : paper) : (dark ? paper : ink));
    painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, m_label);
}
