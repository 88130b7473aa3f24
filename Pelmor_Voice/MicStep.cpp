/*
 * Builds the microphone check page: a card holding the level bars and a status row, under the step
 * header. It redraws from the model's `changed` signal, and `refresh` switches between the heard
 * and the quiet presentation. The sound settings link goes through the model's permission monitor.
 */
#include "Pelmor_Voice/MicStep.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/LevelBars.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

MicStep::MicStep(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // The bars start at the model's current level; `refresh` keeps them in step afterwards.
    m_bars = new LevelBars(model.micLevel());
    column->addWidget(m_bars);

    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    // Both symbols are built once and `refresh` shows exactly one of them, so switching the state
    // never rebuilds widgets.
    m_heardSymbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), 15, SymbolWeight::medium,
                                   [](ColorScheme) { return OnboardingColors::success(); });
    m_quietSymbol = new SymbolView(QStringLiteral("waveform"), 15, SymbolWeight::medium,
                                   [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); });
    // Starts empty; `refresh` below fills in the localised status before the page is shown.
    m_status = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 13.5),
                            [](ColorScheme scheme) { return OnboardingColors::ink(scheme); });
    m_soundSettings = new LinkButton(localized(QStringLiteral("ob.mic.soundSettings")),
                                     BrandFont::font(BrandFontFace::figtreeRegular, 12.5),
                                     [](ColorScheme scheme) { return OnboardingColors::ink(scheme); });
    connect(m_soundSettings, &LinkButton::clicked, this, [this] { openSoundSettings(); });
    status->addWidget(m_heardSymbol, 0, Qt::AlignVCenter);
    status->addWidget(m_quietSymbol, 0, Qt::AlignVCenter);
    status->addWidget(m_status, 0, Qt::AlignVCenter);
    status->addStretch(1);
    status->addWidget(m_soundSettings, 0, Qt::AlignVCenter);
    column->addLayout(status);

    m_card = new Card(content);
    m_card->setMaximumWidth(cardMaximumWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new StepHeader(localized(QStringLiteral("ob.mic.title")), localized(QStringLiteral("ob.mic.body"))));
    // As wide as the page allows up to its maximum, kept at the leading edge.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    // The card takes the stretch up to `cardMaximumWidth`; the zero-stretch spacer after it takes
    // what is left, keeping the card at the leading edge.
    row->addWidget(m_card, 1);
    row->addStretch(0);
    layout->addLayout(row);
    layout->addStretch(1);

    // Any model change refreshes the whole page; the direct call after it sets the first state.
    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    refresh();
}

void MicStep::openSoundSettings()
{
    m_model.monitor().openSettings(Permission::microphone);
}

QString MicStep::statusText() const
{
    return m_status->text();
}

QString MicStep::statusSymbol() const
{
    // Decided from the model, not from the symbols' visibility, so it answers correctly even
    // before the page is shown.
    return m_model.micHeard() ? m_heardSymbol->name() : m_quietSymbol->name();
}

void MicStep::refresh()
{
    const bool heard = m_model.micHeard();
    m_bars->setLevel(m_model.micLevel());
    m_card->setHighlighted(heard);
    m_heardSymbol->setVisible(heard);
    m_quietSymbol->setVisible(!heard);
    m_status->setText(localized(heard ? QStringLiteral("ob.mic.heard") : QStringLiteral("ob.mic.quiet")));
    // Once speech is heard, the sound settings link is no longer offered.
    m_soundSettings->setVisible(!heard);
}
