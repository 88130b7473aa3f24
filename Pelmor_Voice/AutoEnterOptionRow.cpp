/*
 * Builds a mode card's auto-enter row: a checkbox toggle that writes this mode's switch to the
 * model, with an indented warning block beneath it. The constructor subscribes to the model's
 * change signal for this mode only and then calls refresh once. As a result, the toggle state and
 * the notes' visibility come from the model rather than from the click itself.
 */
#include "Pelmor_Voice/AutoEnterOptionRow.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/CheckboxToggle.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ReturnRuleNotes.h"

#include <QVBoxLayout>

AutoEnterOptionRow::AutoEnterOptionRow(OnboardingModel& model, DictationMode mode, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_mode(mode)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(6);
    m_toggle = new CheckboxToggle(localized(QStringLiteral("keys.autoEnter.toggle")),
                                  BrandFont::font(BrandFontFace::figtreeMedium, 12.5));
    // A click only writes the new value for this row's mode. The row's display is updated
    // afterwards through the model's change signal, not here.
    connect(m_toggle, &CheckboxToggle::clicked, this, [this](bool on) { m_model.setAutoEnter(on, m_mode); });
    column->addWidget(m_toggle);
    auto* indent = new QVBoxLayout;
    indent->setContentsMargins(20, 0, 0, 0);
    m_notes = new ReturnRuleNotes(QStringLiteral("keys.autoEnter.emailDocsWarning"), 4);
    indent->addWidget(m_notes);
    column->addLayout(indent);

    // Picks the change signal that matches this row's mode, so a row for one mode ignores changes
    // to the other.
    auto signal = mode == DictationMode::english ? &OnboardingModel::autoEnterEnglishChanged
                                                 : &OnboardingModel::autoEnterBilingualChanged;
    connect(&m_model, signal, this, [this] { refresh(); });
    // Initial sync, before any change signal has fired.
    refresh();
}

void AutoEnterOptionRow::refresh()
{
    const bool on = m_model.autoEnter(m_mode);
    m_toggle->setShown(on);
    m_notes->setVisible(on);
}
