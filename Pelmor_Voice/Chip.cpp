/*
 * Paints a capsule-shaped status chip: a symbol followed by upper-cased text. It is green with
 * paper-coloured ink when ok, and a quiet capsule with muted ink otherwise. `sizeHint` measures
 * the same padding, symbol box, gap and text that `paintEvent` lays out, and the fixed size policy
 * holds the chip to exactly that size. `setText` asks for new geometry because the width follows
 * the text; `setOk` only repaints.
 */
#include "Pelmor_Voice/Chip.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal kSymbolSize = 9.5;
constexpr qreal kGap = 5;
constexpr qreal kHorizontalPadding = 9;
constexpr qreal kVerticalPadding = 5;
constexpr qreal kCornerRadius = 11;

} // namespace

Chip::Chip(const QString& text, bool ok, QWidget* parent) : QWidget(parent), m_text(text), m_ok(ok)
{
    setFont(BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ViewEnvironment::observe(this);
}

QString Chip::displayedText() const
{
    // Sizing and painting both use this, so the width is measured on the upper-cased text, which
    // may be wider than the stored one.
    return m_text.toUpper();
}

void Chip::setText(const QString& text)
{
    m_text = text;
    updateGeometry();
    update();
}

void Chip::setOk(bool ok)
{
    m_ok = ok;
    update();
}

QSize Chip::sizeHint() const
{
    const QFontMetricsF metrics(font(), this);
    const qreal symbol = SymbolImage::boxSide(kSymbolSize);
    const qreal width = kHorizontalPadding * 2 + symbol + kGap + metrics.horizontalAdvance(displayedText());
    // The height is the taller of the symbol box and the font's line height, plus 5 above and 5
    // below.
    const qreal height = kVerticalPadding * 2 + std::max(symbol, metrics.height());
    // Rounding up keeps a fractional width or height from clipping the last glyph or the capsule's
    // edge.
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void Chip::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    QColor fill;
    QColor foreground;
    if (m_ok) {
        fill = BrandPalette::brandGreen();
        foreground = BrandPalette::brandPaper();
    } else {
        // A chip that is not ok uses the night colour at 60% opacity in dark mode and the paper
        // colour otherwise.
        fill = dark ? BrandPalette::withOpacity(BrandPalette::brandNight(), 0.6) : BrandPalette::brandPaper();
        foreground = BrandPalette::muted(scheme);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(capsule, fill);

    const qreal side = SymbolImage::boxSide(kSymbolSize);
    const QImage symbol = SymbolImage::render(m_ok ? QStringLiteral("checkmark") : QStringLiteral("circle.dotted"),
                                              kSymbolSize, SymbolWeight::bold, foreground,
                                              ViewEnvironment::pixelRatio(painter));
    // A symbol that fails to render is skipped; the text still starts after the symbol box's
    // width.
    if (!symbol.isNull())
        painter.drawImage(QPointF(kHorizontalPadding, (height() - side) / 2.0), symbol);
    painter.setFont(font());
    painter.setPen(foreground);
    // The text box begins after padding, symbol box and gap. Its width subtracts those plus the
    // right padding, which matches the width `sizeHint` asked for.
    const QRectF textArea(kHorizontalPadding + side + kGap, 0, width() - (kHorizontalPadding * 2 + side + kGap), height());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, displayedText());
}
