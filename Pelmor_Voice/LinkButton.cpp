/*
 * Paints a button as underlined text in a colour taken from the provider for the current scheme.
 * The colour fades while the button is pressed, and a dotted ring is drawn while it has focus.
 */
#include "Pelmor_Voice/LinkButton.h"

#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

LinkButton::LinkButton(const QString& title, QFont font, ColorProvider color, QWidget* parent)
    : QAbstractButton(parent)
    , m_color(std::move(color))
{
    setText(title);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only, so clicking the link does not take the focus away from another widget.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
}

QSize LinkButton::sizeHint() const
{
    const QFontMetricsF metrics(font(), this);
    // Two extra pixels leave a one-pixel margin on each side, for the inset text rect and the
    // focus ring at the edge.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height())) + 2);
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QColor color = m_color(ViewEnvironment::colorScheme(this));
    if (isDown())
        color.setAlphaF(color.alphaF() * 0.6f);
    QFont underlined = font();
    underlined.setUnderline(true);
    painter.setFont(underlined);
    painter.setPen(color);
    painter.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        QColor ring = color;
        // The ring's alpha is fixed at 0.4, pressed or not.
        ring.setAlphaF(0.4f);
        painter.setPen(QPen(ring, 1, Qt::DotLine));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}
