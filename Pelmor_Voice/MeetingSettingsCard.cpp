#include "Pelmor_Voice/MeetingSettingsCard.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

MeetingSettingsCard::MeetingSettingsCard(QWidget* parent)
    : QFrame(parent)
    , m_layout(new QVBoxLayout(this))
{
    // No alignment on the layout: an aligned layout is laid out at its size hint, which
    // would give paragraphs that wrap a single line in a card sized for their height.
    m_layout->setContentsMargins(padding, padding, padding, padding);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ViewEnvironment::observe(this);
}

void MeetingSettingsCard::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor fill = BrandPalette::pick(scheme, BrandPalette::brandInk(), BrandPalette::brandCard());
    const QColor border = BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18),
                                             BrandPalette::brandLine());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(face, fill);
    QPainterPath line;
    line.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.setPen(QPen(border, 1));
    painter.drawPath(line);
}
