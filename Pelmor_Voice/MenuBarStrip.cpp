/*
 * Draws a still picture of the trailing end of a desktop top bar: a clock, battery and wifi
 * symbols and, when a mark is given, the mark on a tinted highlight with an up-pointing triangle
 * hanging below the bar. layOut derives every rectangle from the current width, working right to
 * left. paintEvent and the three public rect getters all read from layOut, so what is drawn and
 * what is reported always agree. The height is fixed when the strip is built and depends only on
 * whether there is a mark; the width can grow up to maximumStripWidth. Mouse events pass through
 * the strip.
 */
#include "Pelmor_Voice/MenuBarStrip.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

// The clock text never changes, so the clock's rectangle and the minimum width depend only on the
// font.
const QString kClock = QStringLiteral("Fri 9:41");
constexpr qreal kSymbolSize = 13;
constexpr qreal kTriangleSize = 9;
// The triangle sits this far below the mark's lower edge, under the bar.
constexpr qreal kTriangleDrop = 14;
// Gap between the bar's trailing edge and the clock; minimumSizeHint also reserves it on the
// leading side.
constexpr qreal kSidePadding = 14;

} // namespace

MenuBarStrip::MenuBarStrip(std::optional<SvgImage> mark, QWidget* parent)
    : QWidget(parent)
    , m_mark(std::move(mark))
{
    // Width stretches with the parent but never past maximumStripWidth; height is pinned just
    // below.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMaximumWidth(maximumStripWidth);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("top bar"));
    // m_mark is already set by the initializer list, so sizeHint sees it here. The height never
    // changes afterwards.
    setFixedHeight(sizeHint().height());
    ViewEnvironment::observe(this);
}

QFont MenuBarStrip::clockFont() const
{
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

QSize MenuBarStrip::sizeHint() const
{
    // The triangle hangs below the bar.
    const qreal below = m_mark ? kTriangleDrop - (barHeight - (markHeight + 2 * markInset)) / 2 : 0;
    // With a mark, the highlight is 18 + 2*5 = 28 high and centred in the 30-high bar, so its
    // bottom sits (30 - 28) / 2 = 1 above the bar's bottom. The triangle's bottom is 14 below
    // that, so below = 13 and the height is ceil(30 + 13 + 1) = 44. Without a mark it is 31.
    return QSize(maximumStripWidth, int(std::ceil(barHeight + std::max<qreal>(below, 0) + 1)));
}

QSize MenuBarStrip::minimumSizeHint() const
{
    const QFontMetricsF metrics(clockFont());
    const qreal symbol = SymbolImage::boxSide(kSymbolSize);
    // Counts both paddings, the two symbol boxes, the clock, and two spacings (clock to battery,
    // battery to wifi). A mark adds its highlight and one more spacing.
    qreal width = 2 * kSidePadding + 2 * symbol + metrics.horizontalAdvance(kClock) + 2 * itemSpacing;
    if (m_mark)
        width += markWidth + 2 * markInset + itemSpacing;
    return QSize(int(std::ceil(width)), sizeHint().height());
}

MenuBarStrip::Layout MenuBarStrip::layOut() const
{
    Layout layout;
    // The half-unit offset and the one-unit shrink put the 1-wide outline from paintEvent on pixel
    // centres. The bar stops at maximumStripWidth even if the widget is wider.
    layout.bar = QRectF(0.5, 0.5, std::min<qreal>(width(), maximumStripWidth) - 1, barHeight - 1);
    const qreal middle = barHeight / 2;
    const QFontMetricsF metrics(clockFont());
    // Laid out from the trailing end, as the real bar's items sit.
    qreal right = layout.bar.right() + 0.5 - kSidePadding;
    const qreal clockWidth = metrics.horizontalAdvance(kClock);
    // The clock is centred on the bar's middle line, using the font's full line height.
    layout.clock = QRectF(right - clockWidth, middle - metrics.height() / 2, clockWidth, metrics.height());
    // Each item's leading edge, minus itemSpacing, becomes the trailing edge of the next item to
    // the left.
    right = layout.clock.left() - itemSpacing;
    if (m_mark) {
        const QSizeF highlight(markWidth + 2 * markInset, markHeight + 2 * markInset);
        // For example, a 25x28 highlight centred on middle = 15 spans y = 1 to 29.
        layout.markHighlight = QRectF(QPointF(right - highlight.width(), middle - highlight.height() / 2), highlight);
        const qreal side = SymbolImage::boxSide(kTriangleSize);
        // The triangle box is centred under the highlight, with its bottom kTriangleDrop below the
        // highlight's bottom (29 + 14 = 43 in the example above).
        layout.triangle = QRectF(layout.markHighlight.center().x() - side / 2,
                                 layout.markHighlight.bottom() + kTriangleDrop - side, side, side);
        right = layout.markHighlight.left() - itemSpacing;
    }
    const qreal symbol = SymbolImage::boxSide(kSymbolSize);
    layout.battery = QRectF(right - symbol, middle - symbol / 2, symbol, symbol);
    right = layout.battery.left() - itemSpacing;
    // Wifi is placed last, so it ends up as the leftmost item.
    layout.wifi = QRectF(right - symbol, middle - symbol / 2, symbol, symbol);
    return layout;
}

QRectF MenuBarStrip::barRect() const
{
    return layOut().bar;
}

QRectF MenuBarStrip::markHighlightRect() const
{
    return layOut().markHighlight;
}

QRectF MenuBarStrip::triangleRect() const
{
    return layOut().triangle;
}

void MenuBarStrip::paintEvent(QPaintEvent*)
{
    // Colours are looked up on every paint, so each repaint uses the current colour scheme.
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor ink = OnboardingColors::ink(scheme);
    const Layout layout = layOut();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal dpr = ViewEnvironment::pixelRatio(painter);

    // The outline is ink at 10% opacity; the fill is the window background.
    painter.setPen(QPen(BrandPalette::withOpacity(ink, 0.10), 1));
    painter.setBrush(OnboardingColors::windowBackground(scheme));
    painter.drawRoundedRect(layout.bar, 8, 8);

    for (const auto& [name, rect] : { std::pair { QStringLiteral("wifi"), layout.wifi },
                                      std::pair { QStringLiteral("battery.75percent"), layout.battery } }) {
        const QImage image = SymbolImage::render(name, kSymbolSize, SymbolWeight::regular, ink, dpr);
        // A symbol that fails to render is skipped and leaves a gap in the bar.
        if (!image.isNull())
            painter.drawImage(rect.topLeft(), image);
    }

    if (m_mark) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(BrandPalette::withOpacity(ink, 0.14));
        painter.drawRoundedRect(layout.markHighlight, 5, 5);
        const QImage mark = m_mark->render(QSizeF(markWidth, markHeight), dpr, ink);
        // The mark is drawn inset by markInset inside its highlight, at the mark's fixed size.
        painter.drawImage(layout.markHighlight.topLeft() + QPointF(markInset, markInset), mark);
        const QImage triangle
            = SymbolImage::render(QStringLiteral("arrowtriangle.up.fill"), kTriangleSize, SymbolWeight::regular, ink, dpr);
        if (!triangle.isNull())
            painter.drawImage(layout.triangle.topLeft(), triangle);
    }

    painter.setPen(ink);
    painter.setFont(clockFont());
    // The rect is exactly the text's advance wide, so centring only matters vertically.
    painter.drawText(layout.clock, Qt::AlignCenter, kClock);
}
