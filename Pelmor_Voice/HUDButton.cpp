/*
 * Sizes each HUD button from its title and paints it as a rounded capsule whose fill and text
 * colours follow the widget's colour scheme. The constructor fixes the font that both `sizeHint`
 * and `paintEvent` read, so the measured width matches the painted text.
 */
#include "Pelmor_Voice/HUDButton.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

HUDButton::HUDButton(const QString& title, bool primary, QWidget* parent) : QAbstractButton(parent), m_primary(primary)
{
    setText(title);
    setFont(BrandFont::font(BrandFontFace::figtreeMedium, 12));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus); // the HUD never takes the keyboard
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HUDButton::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(font(), this).horizontalAdvance(text());
    // Adds 10 units of padding on each side and rounds up, so the text is never clipped. For
    // example, a title 43.2 units wide gives a 64 x 22 hint.
    return QSize(int(std::ceil(textWidth + 20.0)), 22);
}

void HUDButton::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    QColor fill;
    QColor textColor;
    if (m_primary) {
        // The primary colours invert with the scheme: paper fill with night text in dark, ink fill
        // with paper text in light.
        textColor = dark ? BrandPalette::brandNight() : BrandPalette::brandPaper();
        fill = dark ? BrandPalette::brandPaper() : BrandPalette::brandInk();
    } else {
        textColor = BrandPalette::ink(scheme);
        // The secondary wash uses the opposite brand colour and is stronger in dark (0.12) than in
        // light (0.07).
        fill = dark ? BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.12)
                    : BrandPalette::withOpacity(BrandPalette::brandInk(), 0.07);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF face(0, 0, width(), height());
    // A radius of 11 is half the 22-unit hinted height, so the ends are full semicircles.
    capsule.addRoundedRect(face, 11, 11);
    painter.fillPath(capsule, fill);
    painter.setFont(font());
    painter.setPen(textColor);
    painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, text());
}
