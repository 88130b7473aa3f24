/*
 * Stacks a bold title over muted body text, each a WrappingText child whose colour is picked from
 * the palette for the current colour scheme; the setters and getters pass straight through to
 * those two children.
 */
#include "Pelmor_Voice/StepHeader.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QVBoxLayout>

StepHeader::StepHeader(const QString& title, const QString& body, QWidget* parent) : QWidget(parent)
{
    QFont titleFont = BrandFont::font(BrandFontFace::gabaritoBold, 30);
    // Absolute spacing is in pixels, so each gap between title letters shrinks by half a pixel.
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    m_title = new WrappingText(title, titleFont, [](ColorScheme scheme) { return BrandPalette::ink(scheme); }, 1, this);
    m_body = new WrappingText(body, BrandFont::font(BrandFontFace::figtreeRegular, 15),
                              [](ColorScheme scheme) { return BrandPalette::muted(scheme); }, 4, this);

    auto* layout = new QVBoxLayout(this);
    // Only the bottom margin is set, keeping the header flush with its parent's edges.
    layout->setContentsMargins(0, 0, 0, 22);
    layout->setSpacing(10);
    layout->addWidget(m_title);
    layout->addWidget(m_body);

    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets layouts ask for the height at a given width, so the wrapped text's height follows the
    // width it is given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StepHeader::setTitle(const QString& title)
{
    m_title->setText(title);
}

void StepHeader::setBody(const QString& body)
{
    m_body->setText(body);
}

QString StepHeader::title() const
{
    return m_title->text();
}

QString StepHeader::body() const
{
    return m_body->text();
}
