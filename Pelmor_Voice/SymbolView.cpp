/*
 * A fixed-size widget that paints one symbol centred in itself. It renders the symbol on every
 * paint in the colour the provider returns for the current colour scheme.
 */
#include "Pelmor_Voice/SymbolView.h"

#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>

#include <cmath>

SymbolView::SymbolView(QString name, qreal size, SymbolWeight weight, ColorProvider color, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_size(size), m_weight(weight), m_color(std::move(color))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks pass through to the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize SymbolView::sizeHint() const
{
    const int side = int(SymbolImage::boxSide(m_size));
    return QSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal dpr = ViewEnvironment::pixelRatio(painter);
    // Because it renders on each paint, a scheme change shows at the next repaint. A missing
    // symbol paints nothing.
    const QImage image = SymbolImage::render(m_name, m_size, m_weight, m_color(ViewEnvironment::colorScheme(this)), dpr);
    if (image.isNull())
        return;
    const qreal side = SymbolImage::boxSide(m_size);
    // Centres the square when the widget is laid out larger than its hint.
    painter.drawImage(QPointF((width() - side) / 2.0, (height() - side) / 2.0), image);
}
