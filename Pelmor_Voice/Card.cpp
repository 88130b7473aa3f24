/*
 * Lays its content out inside a fixed padding and paints a rounded face whose border weight and
 * colour depend on the highlight and the colour scheme. A highlight also installs a hard
 * drop-shadow effect, created once, recoloured on scheme changes and removed when the highlight
 * goes.
 */
#include "Pelmor_Voice/Card.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

Card::Card(QWidget* content, bool highlighted, QWidget* parent)
    : QWidget(parent), m_content(content), m_highlighted(highlighted)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content); // the full width; a narrower content keeps to the leading edge
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ViewEnvironment::observe(this, [this] {
        updateShadow();
        update();
    });
    updateShadow();
}

void Card::setHighlighted(bool highlighted)
{
    // An unchanged highlight returns early, so repeated calls neither rebuild the effect nor
    // repaint.
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    updateShadow();
    update();
}

void Card::updateShadow()
{
    if (!m_highlighted) {
        // Setting no effect removes and deletes any shadow installed before.
        setGraphicsEffect(nullptr); // a clear shadow: nothing to draw
        return;
    }
    const bool dark = ViewEnvironment::colorScheme(this) == ColorScheme::dark;
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    if (!shadow) {
        shadow = new QGraphicsDropShadowEffect(this);
        // Zero blur gives a hard-edged copy of the card's shape offset right and down.
        shadow->setBlurRadius(0);
        shadow->setOffset(shadowOffset, shadowOffset);
        setGraphicsEffect(shadow);
    }
    // The colour is set even when the effect already exists; that is how a scheme change reaches
    // an existing shadow.
    shadow->setColor(dark ? QColor::fromRgbF(0, 0, 0, 0.6f) : BrandPalette::brandInk());
}

void Card::paintEvent(QPaintEvent*)
{
    const bool dark = ViewEnvironment::colorScheme(this) == ColorScheme::dark;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face(0, 0, width(), height());
    QPainterPath shape;
    shape.addRoundedRect(face, cornerRadius, cornerRadius);
    painter.fillPath(shape, dark ? BrandPalette::brandInk() : BrandPalette::brandCard());

    qreal border = 1;
    QColor borderColor = dark ? BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18) : BrandPalette::brandLine();
    if (m_highlighted) {
        border = 2;
        borderColor = dark ? BrandPalette::brandPaper() : BrandPalette::brandInk();
    }
    // A pen is stroked centred on its path, so insetting by half the width keeps the whole stroke
    // inside the widget: a 2-unit border follows a rectangle 1 unit in, with corner radius 11.
    const qreal inset = border / 2.0;
    QPainterPath outline;
    outline.addRoundedRect(face.adjusted(inset, inset, -inset, -inset), cornerRadius - inset, cornerRadius - inset);
    painter.setPen(QPen(borderColor, border));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}
