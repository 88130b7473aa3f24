/*
 * Draws the tray picture into an image of any size. shapes paints the mark, and the symbol beside
 * it when there is one, in a single colour at a given scale. render fits that canvas inside the
 * requested pixels and centres it, laying eight shifted copies in the outline colour under the
 * fill when the ink has an outline. The QIconEngine overrides all go through render at
 * device-pixel size.
 */
#include "Pelmor_Voice/StatusItemIconEngine.h"

#include "Pelmor_Voice/SvgImage.h"
#include "Pelmor_Voice/SymbolImage.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace {

// Layout units: the mark, and the symbol beside it.
const QSizeF kMarkSize(15, 18);
constexpr qreal kSymbolGap = 4;
constexpr qreal kSymbolSize = 13;

// With a symbol the canvas is 15 + 4 + 13 = 32 units wide, without one 15 wide, and 18 units tall
// either way.
QSizeF canvasSize(bool withSymbol)
{
    return { withSymbol ? kMarkSize.width() + kSymbolGap + kSymbolSize : kMarkSize.width(), kMarkSize.height() };
}

// The shapes of the picture in one colour at `scale` device pixels per unit.
QImage shapes(const QString& symbol, bool withSymbol, const QColor& color, qreal scale)
{
    const QSizeF canvas = canvasSize(withSymbol);
    QImage image(QSize(int(std::ceil(canvas.width() * scale)), int(std::ceil(canvas.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (const auto mark = bundledSVGImage(QStringLiteral("menubar-mark"))) {
        QImage drawn = mark->render(kMarkSize, scale, color);
        // A ratio of 1 makes drawImage copy the pixels one to one into this device-pixel image.
        drawn.setDevicePixelRatio(1.0);
        painter.drawImage(QPointF(0, 0), drawn);
    }
    if (withSymbol) {
        QImage picture = SymbolImage::render(symbol, kSymbolSize, SymbolWeight::regular, color, scale);
        picture.setDevicePixelRatio(1.0);
        // Centres the symbol vertically, (18 − 13) / 2 = 2.5 units down.
        painter.drawImage(QPointF((kMarkSize.width() + kSymbolGap) * scale,
                                  (kMarkSize.height() - kSymbolSize) / 2 * scale),
                          picture);
    }
    return image;
}

} // namespace

StatusItemIconEngine::StatusItemIconEngine(QString symbol, StatusItemInk ink, QString themeName)
    : m_symbol(std::move(symbol)), m_ink(std::move(ink)), m_themeName(std::move(themeName))
{
}

bool StatusItemIconEngine::showsSymbol(const QString& symbol)
{
    return symbol != QStringLiteral("mic") && SymbolImage::exists(symbol);
}

QImage StatusItemIconEngine::render(const QString& symbol, const StatusItemInk& ink, QSize pixels)
{
    // The size is kept at least 1×1, so a zero size still yields a valid image.
    QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const bool withSymbol = showsSymbol(symbol);
    const QSizeF canvas = canvasSize(withSymbol);
    // A one-pixel outline needs room on each side.
    const int margin = ink.outline ? 1 : 0;
    // For example, 22×22 with a symbol and an outline gives min(20/32, 20/18) = 0.625. The shapes
    // are then 20×12 pixels, and the origin is (1, 5).
    const qreal scale = std::min((image.width() - 2 * margin) / canvas.width(),
                                 (image.height() - 2 * margin) / canvas.height());
    // Leaves the image transparent when the margins use up all the room, for example 2×2 with an
    // outline.
    if (scale <= 0)
        return image;
    const QImage fill = shapes(symbol, withSymbol, ink.fill, scale);
    const QPoint origin((image.width() - fill.width()) / 2, (image.height() - fill.height()) / 2);
    QPainter painter(&image);
    if (ink.outline) {
        // The outline is the shapes in the outline colour, shifted one pixel each way.
        const QImage edge = shapes(symbol, withSymbol, *ink.outline, scale);
        // Eight copies offset around the centre, with the fill drawn on top, leave the outline
        // colour showing only at the edges.
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                if (dx != 0 || dy != 0)
                    painter.drawImage(origin + QPoint(dx, dy), edge);
            }
        }
    }
    painter.drawImage(origin, fill);
    return image;
}

void StatusItemIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State)
{
    // Renders in device pixels and tags the image with the ratio, so drawImage maps it back onto
    // the logical rect.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QImage image = render(m_symbol, m_ink, (QSizeF(rect.size()) * ratio).toSize());
    image.setDevicePixelRatio(ratio);
    painter->drawImage(rect, image);
}

QPixmap StatusItemIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap StatusItemIconEngine::scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale)
{
    QImage image = render(m_symbol, m_ink, (QSizeF(size) * scale).toSize());
    image.setDevicePixelRatio(scale);
    return QPixmap::fromImage(image);
}

QList<QSize> StatusItemIconEngine::availableSizes(QIcon::Mode, QIcon::State)
{
    return { QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48) };
}

QIconEngine* StatusItemIconEngine::clone() const
{
    return new StatusItemIconEngine(m_symbol, m_ink, m_themeName);
}

QString StatusItemIconEngine::key() const
{
    return QStringLiteral("StatusItemIconEngine");
}

QString StatusItemIconEngine::iconName()
{
    return m_themeName;
}
