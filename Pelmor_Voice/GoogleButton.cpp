/*
 * Draws a fixed-size sign-in button: a white rounded face (light grey while pressed) over a faint
 * shadow one unit lower, a thin outline, then the mark and the label centred as one group.
 * sizeHint and paintEvent use the same layout numbers (16 on each side, a 17-unit mark, a 10-unit
 * gap), so the hint holds what is painted. A disabled button is painted at half opacity.
 */
#include "Pelmor_Voice/GoogleButton.h"

#include "Pelmor_Voice/GoogleMark.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

GoogleButton::GoogleButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont GoogleButton::labelFont()
{
    QFont font = QApplication::font();
    qreal dpi = 96.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->logicalDotsPerInchY() > 0)
        dpi = screen->logicalDotsPerInchY();
    // Converts 13.5 from pixels to points at the screen's logical DPI: at 96 dpi that is 10.125
    // pt, and 96 is assumed without a screen.
    font.setPointSizeF(13.5 * 72.0 / dpi);
    font.setWeight(QFont::DemiBold);
    return font;
}

QSize GoogleButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    const qreal width = 16 + 17 + 10 + metrics.horizontalAdvance(text()) + 16;
    const qreal height = std::max<qreal>(17, metrics.height()) + 18;
    // Room below for the shadow.
    return QSize(int(std::ceil(width)) + 1, int(std::ceil(height)) + 3);
}

void GoogleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -3);
    QPainterPath shape;
    shape.addRoundedRect(face, 10, 10);
    painter.fillPath(shape.translated(0, 1), QColor::fromRgbF(0, 0, 0, 0.05f));
    painter.fillPath(shape, isDown() ? QColor(242, 242, 242) : Qt::white);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.14f), 1));
    painter.drawPath(shape);

    const QFontMetricsF metrics(labelFont());
    const qreal contentWidth = 17 + 10 + metrics.horizontalAdvance(text());
    const qreal left = face.left() + (face.width() - contentWidth) / 2;
    GoogleMark::draw(painter, QRectF(left, face.center().y() - 8.5, 17, 17));
    painter.setFont(labelFont());
    painter.setPen(QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    // The label starts 27 units right of the mark's left edge: the 17-unit mark plus the 10-unit
    // gap.
    painter.drawText(QRectF(left + 27, face.top(), face.right() - left - 27, face.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}
