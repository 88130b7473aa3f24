/*
 * Builds a card's title block as a column: a row with the name in bold 16 and an optional badge,
 * then the detail text, then an optional smaller, muted example line. The accessors read the texts
 * back from these child widgets. The example accessor returns an empty string when no example line
 * was built.
 */
#include "Pelmor_Voice/CardTitle.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

CardTitle::CardTitle(const QString& name, const QString& detail, std::optional<QString> example,
                     std::optional<ModeBadge::Kind> badge, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_name = new TextLine(name, BrandFont::font(BrandFontFace::gabaritoBold, 16),
                          [](ColorScheme scheme) { return BrandPalette::ink(scheme); });
    row->addWidget(m_name, 0, Qt::AlignVCenter);
    if (badge) {
        m_badge = new ModeBadge(*badge);
        row->addWidget(m_badge, 0, Qt::AlignVCenter);
    }
    // The stretch keeps the name and badge at the leading edge, so spare width goes after them,
    // not between them.
    row->addStretch(1);
    // A long name keeps its distance from the trailing edge.
    row->addSpacing(8);
    column->addLayout(row);
    column->addSpacing(2);
    m_detail = new WrappingText(detail, BrandFont::font(BrandFontFace::figtreeRegular, 12.5),
                                [](ColorScheme scheme) { return BrandPalette::withOpacity(BrandPalette::ink(scheme), 0.85); },
                                2);
    column->addWidget(m_detail);
    if (example) {
        m_example = new WrappingText(*example, BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                     [](ColorScheme scheme) { return BrandPalette::muted(scheme); }, 2);
        column->addWidget(m_example);
    }
    // Height-for-width lets the enclosing layout give the block more height when its wrapping
    // texts need more lines at a narrow width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString CardTitle::name() const
{
    return m_name->text();
}

QString CardTitle::detail() const
{
    return m_detail->text();
}

QString CardTitle::example() const
{
    return m_example ? m_example->text() : QString();
}
