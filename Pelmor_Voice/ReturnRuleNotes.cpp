/*
 * Lays out a hint paragraph above a row that holds a warning triangle beside a warning paragraph,
 * both in muted 11.5-point text. The caller picks the warning's text by localization key and sets
 * the vertical spacing between the hint and the row.
 */
#include "Pelmor_Voice/ReturnRuleNotes.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ReturnRuleNotes::ReturnRuleNotes(const QString& warningKey, int spacing, QWidget* parent)
    : QWidget(parent)
{
    const QFont font = BrandFont::font(BrandFontFace::figtreeRegular, 11.5);
    const auto muted = [](ColorScheme scheme) { return BrandPalette::muted(scheme); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    m_hint = new WrappingText(localized(QStringLiteral("keys.autoEnter.chatOnlyHint")), font, muted, 2);
    column->addWidget(m_hint);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* symbolColumn = new QVBoxLayout;
    // The 2-pixel top margin and the stretch below it keep the triangle at the first line of the
    // warning, not centred on wrapped text.
    symbolColumn->setContentsMargins(0, 2, 0, 0);
    m_symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 10.5, SymbolWeight::semibold,
                              [](ColorScheme scheme) { return warningColor(scheme == ColorScheme::dark); });
    symbolColumn->addWidget(m_symbol);
    symbolColumn->addStretch(1);
    row->addLayout(symbolColumn);
    m_warning = new WrappingText(localized(warningKey), font, muted, 2);
    row->addWidget(m_warning, 1, Qt::AlignTop);
    column->addLayout(row);

    // Height-for-width lets parent layouts give the notes their full wrapped height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString ReturnRuleNotes::hintText() const
{
    return m_hint->text();
}

QString ReturnRuleNotes::warningText() const
{
    return m_warning->text();
}

QColor ReturnRuleNotes::warningColor(bool dark)
{
    // The symbol's colour callback picks the dark variant (255,159,10) or the light one
    // (255,149,0) from the current scheme.
    return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
}
