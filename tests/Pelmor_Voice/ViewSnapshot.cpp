/*
 * Draws a view and its children at twice its logical size over transparency, and also saves the
 * picture as a PNG named after the snapshot when PV_SNAPSHOT_DIR names a folder.
 */
#include "Pelmor_Voice/ViewSnapshot.h"

#include <QWidget>

namespace ViewSnapshot {

QImage take(QWidget& view, const QString& name)
{
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    if (const QString folder = qEnvironmentVariable("PV_SNAPSHOT_DIR"); !folder.isEmpty())
        image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

} // namespace ViewSnapshot
