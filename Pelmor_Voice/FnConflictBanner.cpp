/*
 * Builds a padded row of a globe symbol, wrapping text and a fix button, and paints a box behind
 * it in the current colour scheme. The button runs the callback given at construction, and setText
 * keeps the layout's height in step with the text.
 */
#include "Pelmor_Voice/FnConflictBanner.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/KeyViewPainting.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPainter>

FnConflictBanner::FnConflictBanner(const QString& text, std::function<void()> onFix, QWidget* parent)
    : QWidget(parent)
    , m_onFix(std::move(onFix))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(12);
    row->addWidget(new SymbolView(QStringLiteral("globe"), 18, SymbolWeight::medium,
                                  [](ColorScheme scheme) { return BrandPalette::ink(scheme); }),
                   0, Qt::AlignVCenter);
    m_text = new WrappingText(text, BrandFont::font(BrandFontFace::figtreeMedium, 12.5),
                              [](ColorScheme scheme) { return BrandPalette::ink(scheme); }, 2);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    row->addSpacing(6);
    m_fix = new PrimaryButton(localized(QStringLiteral("keys.fn.fix")));
    // With an empty callback the click does nothing.
    connect(m_fix, &PrimaryButton::clicked, this, [this] {
        if (m_onFix)
            m_onFix();
    });
    row->addWidget(m_fix, 0, Qt::AlignVCenter);
    // Height-for-width lets the parent layout give the banner more height when a narrower width
    // makes the text wrap taller.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    ViewEnvironment::observe(this);
}

QString FnConflictBanner::text() const
{
    return m_text->text();
}

void FnConflictBanner::setText(const QString& text)
{
    m_text->setText(text);
    // New text can wrap to a different height, so the layout is asked to measure again.
    updateGeometry();
}

void FnConflictBanner::paintEvent(QPaintEvent*)
{
    // The scheme is read on each paint, so the fill and outline follow the current colour scheme.
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    KeyViewPainting::drawBox(painter, QRectF(rect()), 12, KeyViewPainting::insetFill(scheme), BrandPalette::ink(scheme),
                             1.5);
}
