/*
 * Draws the credit as "Built by" followed by the maker's wordmark picture, or the maker's name as
 * text when no usable picture loads. The picture is chosen by colour scheme and loaded again only
 * when the scheme changes, checked both on environment changes and at every paint. sizeHint and
 * paintEvent both measure through wordmarkSize, so the room asked for matches what is drawn.
 */
#include "Pelmor_Voice/ByLine.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

constexpr qreal spacing = 6;

QFont builtByFont()
{
    return BrandFont::font(BrandFontFace::figtreeMedium, 12.5);
}

QFont nameFont()
{
    return BrandFont::font(BrandFontFace::gabaritoBold, 13);
}

// The credit reads the same in every language.
QString builtByText()
{
    return QStringLiteral("Built by");
}

QString makerName()
{
    return QStringLiteral("Pelmorable");
}

} // namespace

ByLine::ByLine(ImageLoader loader, QWidget* parent)
    : QWidget(parent)
    , m_loader(loader ? std::move(loader) : ImageLoader([](const QString& name) { return bundledSVGImage(name); }))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(builtByText() + QLatin1Char(' ') + makerName());
    // Loads before any size is asked for, so the first sizeHint already reflects the picture
    // rather than the text fallback.
    reload();
    ViewEnvironment::observe(this, [this] {
        reload();
        update();
    });
}

QString ByLine::wordmarkName(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QStringLiteral("pelmorable-wordmark-butter")
                                       : QStringLiteral("pelmorable-wordmark-ink");
}

void ByLine::reload()
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    // m_loadedScheme starts empty, so the first call always loads; after that a call under the
    // same scheme keeps the current picture or its absence.
    if (m_loadedScheme == scheme)
        return;
    m_loadedScheme = scheme;
    m_wordmark = m_loader(wordmarkName(scheme));
    // A picture without a positive natural width and height cannot be scaled in proportion, so it
    // is dropped and the name is drawn as text instead.
    if (m_wordmark && (m_wordmark->defaultSize().width() <= 0 || m_wordmark->defaultSize().height() <= 0))
        m_wordmark.reset();
    // The width differs between picture and text, so the layout has to ask for the size again.
    updateGeometry();
}

QSizeF ByLine::wordmarkSize() const
{
    if (!m_wordmark)
        return QSizeF(QFontMetricsF(nameFont()).horizontalAdvance(makerName()), QFontMetricsF(nameFont()).height());
    const QSizeF natural = m_wordmark->defaultSize();
    // Fixed width, height kept in proportion: a picture whose natural size is 168 by 40 is drawn
    // at 84 by 20.
    return QSizeF(wordmarkWidth, wordmarkWidth * natural.height() / natural.width());
}

QSize ByLine::sizeHint() const
{
    const QFontMetricsF metrics(builtByFont());
    const QSizeF mark = wordmarkSize();
    const qreal width = metrics.horizontalAdvance(builtByText()) + spacing + mark.width();
    // The extra unit of height leaves room for the picture being drawn one unit low in paintEvent.
    const qreal height = std::max(metrics.height(), mark.height() + 1);
    // Both sides are rounded up, and the width gets one more unit, matching the +1 the text
    // rectangles get in paintEvent.
    return QSize(int(std::ceil(width)) + 1, int(std::ceil(height)));
}

void ByLine::paintEvent(QPaintEvent*)
{
    // Reloading here too means a paint never uses a picture of the previous scheme; it does
    // nothing when the scheme has not changed.
    reload();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QString builtBy = builtByText();
    const QFontMetricsF metrics(builtByFont());
    const qreal builtByWidth = metrics.horizontalAdvance(builtBy);
    painter.setFont(builtByFont());
    painter.setPen(OnboardingColors::secondary(scheme));
    painter.drawText(QRectF(0, 0, builtByWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, builtBy);

    const QSizeF mark = wordmarkSize();
    const qreal x = builtByWidth + spacing;
    if (m_wordmark) {
        // Sits one unit low so the word lines up with the text beside it.
        const QRectF target(x, (height() - mark.height()) / 2 + 1, mark.width(), mark.height());
        // Rendered at the painter's pixel ratio so the picture keeps its detail on high-density
        // screens.
        const QImage image = m_wordmark->render(mark, ViewEnvironment::pixelRatio(painter));
        painter.drawImage(target, image);
        return;
    }
    painter.setFont(nameFont());
    painter.setPen(OnboardingColors::ink(scheme));
    painter.drawText(QRectF(x, 0, mark.width() + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, makerName());
}
