#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

// An SVG picture from the application's resources, rendered at any size.
class SvgImage {
public:
    // Nothing when `data` is not an SVG picture that can be drawn.
    static std::optional<SvgImage> fromData(const QByteArray& data);
    // The resource "<name>.svg" in `folder` (":/images" by default); nothing when it is
    // missing or cannot be read as a picture.
    static std::optional<SvgImage> named(const QString& name, const QString& folder = QStringLiteral(":/images"));

    QSizeF defaultSize() const { return m_defaultSize; }
    const QByteArray& data() const { return m_data; }

    // The picture scaled to `size` layout units at `devicePixelRatio`; with a tint, every
    // drawn pixel takes the tint's colour and keeps its own coverage.
    QImage render(const QSizeF& size, qreal devicePixelRatio = 1.0, std::optional<QColor> tint = std::nullopt) const;
    // An icon with the usual menu and panel sizes.
    QIcon icon() const;

private:
    SvgImage(QByteArray data, QSizeF defaultSize) : m_data(std::move(data)), m_defaultSize(defaultSize) {}

    QByteArray m_data;
    QSizeF m_defaultSize;
};

// The image of a resource "<name>.svg" among the application's images, or nothing.
inline std::optional<SvgImage> bundledSVGImage(const QString& name)
{
    return SvgImage::named(name);
}
