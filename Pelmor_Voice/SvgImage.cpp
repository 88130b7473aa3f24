/*
 * Parses SVG data once to check that it is valid and to find its natural size, keeps the bytes,
 * and draws them into images on demand. named loads a file and passes it to fromData. render
 * rasterises at a pixel size with an optional tint, and icon renders a fixed set of sizes through
 * it.
 */
#include "Pelmor_Voice/SvgImage.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>

std::optional<SvgImage> SvgImage::fromData(const QByteArray& data)
{
    QSvgRenderer renderer(data);
    if (!renderer.isValid())
        return std::nullopt;
    // The view box size is preferred and the renderer's default size is the fallback. When both
    // are empty the picture has no size to scale from, so it is refused.
    QSizeF size = renderer.viewBoxF().size();
    if (size.isEmpty())
        size = renderer.defaultSize();
    if (size.isEmpty())
        return std::nullopt;
    return SvgImage(data, size);
}

std::optional<SvgImage> SvgImage::named(const QString& name, const QString& folder)
{
    // A name is one file of the folder, never a path out of it.
    if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
        return std::nullopt;
    QFile file(folder + u'/' + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromData(file.readAll());
}

QImage SvgImage::render(const QSizeF& size, qreal devicePixelRatio, std::optional<QColor> tint) const
{
    // Pixels are rounded up and kept at least 1 by 1: 16.5 units at ratio 2 give 33 pixels, and a
    // zero size still gives one pixel.
    const QSize pixels(qMax(1, int(std::ceil(size.width() * devicePixelRatio))),
                       qMax(1, int(std::ceil(size.height() * devicePixelRatio))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The stored bytes are parsed again on each call.
    QSvgRenderer renderer(m_data);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    if (tint) {
        // SourceIn keeps the coverage already drawn and replaces only the colour, so transparent
        // areas stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), *tint);
    }
    painter.end();
    // With the ratio set, the image reports the layout size it was asked for.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon SvgImage::icon() const
{
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // Each size fits inside the square and keeps the picture's proportions, so a 24 by 12
        // picture at side 16 renders as 16 by 8.
        const QSizeF fitted = m_defaultSize.scaled(QSizeF(side, side), Qt::KeepAspectRatio);
        icon.addPixmap(QPixmap::fromImage(render(fitted)));
    }
    return icon;
}
