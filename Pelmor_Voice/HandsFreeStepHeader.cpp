/*
 * Draws one step head: the constructor lays the title and explanation out to the right of an empty
 * left margin, and paintEvent fills that margin with the badge, showing the number or, once done,
 * a check. setDone repaints only on a real change, and the colours follow the observed colour
 * scheme at each paint.
 */
#include "Pelmor_Voice/HandsFreeStepHeader.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

HandsFreeStepHeader::HandsFreeStepHeader(QString number, const QString& title, const QString& bodyText, bool done,
                                         QWidget* parent)
    : QWidget(parent)
    , m_number(std::move(number))
    , m_done(done)
{
    auto* row = new QHBoxLayout(this);
    // The left margin of textIndent keeps the texts clear of the badge, which is painted rather
    // than laid out.
    row->setContentsMargins(textIndent, 0, 0, 0);
    row->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    m_title = new TextLine(title, BrandFont::font(BrandFontFace::figtreeMedium, 13.5),
                           [](ColorScheme scheme) { return OnboardingColors::ink(scheme); });
    m_body = new WrappingText(bodyText, BrandFont::font(BrandFontFace::figtreeRegular, 12),
                              [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); }, 1);
    texts->addWidget(m_title, 0, Qt::AlignLeft);
    texts->addWidget(m_body);
    row->addLayout(texts, 1);
    // The badge starts one pixel down (badgeRect's y is 1), so 23 pixels is the least height that
    // shows all of it.
    setMinimumHeight(badgeSide + 1);
    ViewEnvironment::observe(this);
}

QString HandsFreeStepHeader::title() const
{
    return m_title->text();
}

QString HandsFreeStepHeader::bodyText() const
{
    return m_body->text();
}

void HandsFreeStepHeader::setDone(bool done)
{
    // An unchanged state skips the repaint.
    if (m_done == done)
        return;
    m_done = done;
    update();
}

void HandsFreeStepHeader::setBodyText(const QString& text)
{
    m_body->setText(text);
}

void HandsFreeStepHeader::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF badge = badgeRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_done ? OnboardingColors::success() : OnboardingColors::ink(scheme));
    painter.drawEllipse(badge);
    if (m_done) {
        const qreal ratio = ViewEnvironment::pixelRatio(painter);
        const QImage check = SymbolImage::render(QStringLiteral("checkmark"), 11, SymbolWeight::bold, Qt::white, ratio);
        // The symbol is rendered at the device pixel ratio; dividing by it gives its logical size,
        // e.g. a 30-pixel image at ratio 2 covers 15, which is then centred on the badge.
        const QSizeF side = QSizeF(check.size()) / ratio;
        painter.drawImage(QRectF(badge.center() - QPointF(side.width(), side.height()) / 2, side), check);
        return;
    }
    painter.setFont(BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 11));
    painter.setPen(OnboardingColors::inkInverse(scheme));
    painter.drawText(badge, Qt::AlignCenter, m_number);
}
