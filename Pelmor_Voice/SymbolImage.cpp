/*
 * Loads a symbol's SVG from ":/symbols" and rewrites its stroke width for the requested weight. It
 * then renders it tinted into a square whose side boxSide derives from the text size.
 */
#include "Pelmor_Voice/SymbolImage.h"

#include "Pelmor_Voice/SvgImage.h"

#include <QFile>

#include <cmath>

namespace {

const QString kFolder = QStringLiteral(":/symbols");

// The symbols are drawn on a 24-unit grid with a stroke width of 2 (medium);
// the other weights replace it.
QByteArray strokeWidth(SymbolWeight weight)
{
    switch (weight) {
    case SymbolWeight::regular:
        return "1.7";
    case SymbolWeight::medium:
        return "2";
    case SymbolWeight::semibold:
        return "2.35";
    case SymbolWeight::bold:
        return "2.75";
    }
    // Reached only for a value outside the four enumerators.
    return "2";
}

} // namespace

qreal SymbolImage::boxSide(qreal size)
{
    // For example, size 12 gives ceil(13.8) = 14.
    return std::ceil(size * 1.15);
}

bool SymbolImage::exists(const QString& name)
{
    return QFile::exists(kFolder + u'/' + name + QStringLiteral(".svg"));
}

QImage SymbolImage::render(const QString& name, qreal size, SymbolWeight weight, const QColor& color,
                           qreal devicePixelRatio)
{
    QFile file(kFolder + u'/' + name + QStringLiteral(".svg"));
    // A name containing '/' is refused, so a symbol cannot be read from outside the folder.
    if (name.contains(u'/') || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    // Only the exact attribute text stroke-width="2" is replaced; other spellings keep their
    // original width.
    data.replace("stroke-width=\"2\"", "stroke-width=\"" + strokeWidth(weight) + "\"");
    const std::optional<SvgImage> image = SvgImage::fromData(data);
    if (!image)
        return {};
    const qreal side = boxSide(size);
    return image->render(QSizeF(side, side), devicePixelRatio, color);
}
