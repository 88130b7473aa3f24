/*
 * Renders a HUDView off screen into an image. A local HUDModel takes the state and levels, a
 * never-shown backdrop widget carries the forced colour scheme and the backdrop colour, and the
 * view is sized to its own size hint before the backdrop renders into an image of `scale` pixels
 * per unit. The view is a child of the backdrop and is deleted with it when render returns.
 */
#include "Pelmor_Voice/HUDSnapshot.h"

#include "Pelmor_Voice/HUDModel.h"
#include "Pelmor_Voice/HUDView.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QApplication>
#include <QPalette>
#include <QThread>
#include <QWidget>

QColor HUDSnapshot::backdrop(bool dark)
{
    return dark ? QColor::fromRgbF(0.13f, 0.13f, 0.15f) : QColor::fromRgbF(0.93f, 0.93f, 0.94f);
}

std::optional<QImage> HUDSnapshot::render(const HUDState& state, const QList<float>& levels, bool dark, qreal scale)
{
    // Widgets need a QApplication and its thread; a zero, negative or NaN scale is refused.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || QThread::currentThread() != qApp->thread()
        || !(scale > 0.0))
        return std::nullopt;

    HUDModel model;
    model.setState(state);
    if (!levels.isEmpty())
        model.setLevels(levels);

    QWidget backdropWidget;
    backdropWidget.setAttribute(Qt::WA_DontShowOnScreen);
    QPalette palette = backdropWidget.palette();
    palette.setColor(QPalette::Window, backdrop(dark));
    backdropWidget.setPalette(palette);
    backdropWidget.setAutoFillBackground(true);
    // Forcing the scheme makes the view's colours follow `dark` instead of the desktop setting.
    ViewEnvironment::forceColorScheme(&backdropWidget, dark ? ColorScheme::dark : ColorScheme::light);

    // Empty callbacks are fine: pressed checks each before calling it.
    auto* view = new HUDView(&model, HUDView::Callbacks{}, &backdropWidget);
    const QSize size = view->sizeHint();
    view->setGeometry(QRect(QPoint(0, 0), size));
    backdropWidget.resize(size);
    backdropWidget.ensurePolished();

    // The pixel size is the layout size times scale, so 100 x 40 at 2 gives 200 x 80.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    // With this ratio, render draws in layout units onto the larger pixel grid.
    image.setDevicePixelRatio(scale);
    image.fill(backdrop(dark));
    backdropWidget.render(&image);
    return image;
}
