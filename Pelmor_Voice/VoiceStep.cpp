/*
 * Builds the onboarding step for the voice cards and keeps its middle section in step with the
 * OnboardingModel. Each model signal it listens to runs refresh. refresh asks sectionFor which of
 * three sections fits, rebuilds the middle only when that answer changes, then updates the live
 * controls of the current section and the error line. Each make function creates a fresh section
 * widget and sets the guarded pointers that refreshSection and the public getters read.
 * showSection clears those pointers first, so a getter never returns a control of a section that
 * was replaced. The header and the error holder stay for the life of the step.
 */
#include "Pelmor_Voice/VoiceStep.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/CardEditor.h"
#include "Pelmor_Voice/HUDSpinner.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PresetColumn.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Language keys passed to both the preset columns and the card editors; presetColumn and
// cardEditor find a child by comparing its lang() with the same value.
const QString kKorean = QStringLiteral("ko");
const QString kEnglish = QStringLiteral("en");

// Chooses the words link colour from the colour scheme, between brand paper and brand green; the
// function itself is passed to LinkButton rather than a fixed colour.
QColor linkColor(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandPaper(), BrandPalette::brandGreen());
}

} // namespace

VoiceStep::VoiceStep(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new StepHeader(localized(QStringLiteral("ob.voice.title")), localized(QStringLiteral("ob.voice.body"))));
    // The middle layout holds one section widget at a time; showSection takes the old one out
    // before adding the new one.
    m_middle = new QVBoxLayout;
    m_middle->setContentsMargins(0, 0, 0, 0);
    m_middle->setSpacing(0);
    layout->addLayout(m_middle);

    // The error line sits in its own holder so its 8-pixel top margin goes away too when refresh
    // hides the holder.
    m_errorHolder = new QWidget;
    auto* errorLayout = new QVBoxLayout(m_errorHolder);
    errorLayout->setContentsMargins(0, 8, 0, 0);
    m_error = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), OnboardingColors::error, 1);
    errorLayout->addWidget(m_error);
    layout->addWidget(m_errorHolder);
    layout->addStretch(1);

    // Any of these five model signals runs refresh, which rebuilds only when the section kind
    // changes and otherwise just updates the current controls.
    for (auto signal : { &OnboardingModel::cardsChanged, &OnboardingModel::connectionsChanged,
                         &OnboardingModel::buildingVoiceChanged, &OnboardingModel::voiceStatsChanged,
                         &OnboardingModel::voiceErrorChanged })
        connect(&m_model, signal, this, [this] { refresh(); });
    // Built before the first refresh so m_section and m_sectionWidget are already set; refresh
    // then finds the same section and does not build it twice.
    showSection(sectionFor(m_model));
    refresh();
}

VoiceStep::Section VoiceStep::sectionFor(const OnboardingModel& model)
{
    // Example: with no cards and no connection whose status is "active" (or no connections at
    // all), the result is presets. With no cards but one "active" connection, it is build. With
    // cards present it is build while a build runs, else cards.
    const bool noCards = model.cards().isEmpty();
    const auto& connections = model.connections();
    const bool anyActive = std::any_of(connections.cbegin(), connections.cend(),
                                       [](const QString& status) { return status == QLatin1String("active"); });
    if (noCards && !anyActive)
        return Section::presets;
    if (noCards || model.buildingVoice())
        return Section::build;
    return Section::cards;
}

PrimaryButton* VoiceStep::buildButton() const
{
    return m_build;
}

TextLine* VoiceStep::statsLine() const
{
    return m_stats;
}

TextLine* VoiceStep::wordsText() const
{
    return m_words;
}

LinkButton* VoiceStep::wordsLink() const
{
    return m_wordsLink;
}

PresetColumn* VoiceStep::presetColumn(const QString& lang) const
{
    // The section kind is checked first, then findChildren searches the section widget, nested row
    // included, for the first column of that language; an unknown language gives null.
    if (!m_sectionWidget || m_section != Section::presets)
        return nullptr;
    for (PresetColumn* column : m_sectionWidget->findChildren<PresetColumn*>()) {
        if (column->lang() == lang)
            return column;
    }
    return nullptr;
}

CardEditor* VoiceStep::cardEditor(const QString& lang) const
{
    // Same lookup as presetColumn, but only in the cards section, where the two editors are
    // children of the section widget.
    if (!m_sectionWidget || m_section != Section::cards)
        return nullptr;
    for (CardEditor* editor : m_sectionWidget->findChildren<CardEditor*>()) {
        if (editor->lang() == lang)
            return editor;
    }
    return nullptr;
}

void VoiceStep::refresh()
{
    const Section section = sectionFor(m_model);
    // A null section widget also forces a rebuild; this covers the first call and a widget
    // destroyed elsewhere, which the QPointer then reads as null.
    if (section != m_section || !m_sectionWidget)
        showSection(section);
    // Runs on every refresh, so a signal that leaves the section unchanged still updates the build
    // button, the spinner and the stats.
    refreshSection();
    const std::optional<QString>& error = m_model.voiceError();
    // When there is no error, the text is cleared and its holder hidden. An error that is an empty
    // string still shows the holder.
    m_error->setText(error.value_or(QString()));
    m_errorHolder->setVisible(error.has_value());
}

void VoiceStep::showSection(Section section)
{
    // Set before anything else so that refreshSection, which runs after this, reads the new kind.
    m_section = section;
    if (m_sectionWidget) {
        // A control inside may be the sender of what led here (a preset chosen, a build pressed).
        m_sectionWidget->hide();
        m_middle->removeWidget(m_sectionWidget);
        // deleteLater defers destruction until control is back in the event loop, after the sender
        // has finished handling its signal.
        m_sectionWidget->deleteLater();
    }
    // Cleared before the switch: only the new section's maker sets the pointers it owns, so
    // getters for another section's controls return null.
    m_build = nullptr;
    m_building = nullptr;
    m_stats = nullptr;
    m_statsHolder = nullptr;
    m_wordsRow = nullptr;
    m_words = nullptr;
    m_wordsLink = nullptr;
    switch (section) {
    case Section::presets:
        m_sectionWidget = makePresets();
        break;
    case Section::build:
        m_sectionWidget = makeBuild();
        break;
    case Section::cards:
        m_sectionWidget = makeCards();
        break;
    }
    m_middle->addWidget(m_sectionWidget);
    // Shown now rather than on Qt's next pass, so the new section draws with this update.
    m_sectionWidget->show();
}

// Presets section: a heading, then one preset column per language side by side with equal stretch,
// aligned to the top.
QWidget* VoiceStep::makePresets()
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new TextLine(localized(QStringLiteral("ob.voice.presets")),
                                   BrandFont::font(BrandFontFace::figtreeMedium, 13), OnboardingColors::ink));
    column->addSpacing(10);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new PresetColumn(m_model, kKorean, localized(QStringLiteral("ob.voice.ko"))), 1, Qt::AlignTop);
    row->addWidget(new PresetColumn(m_model, kEnglish, localized(QStringLiteral("ob.voice.en"))), 1, Qt::AlignTop);
    column->addLayout(row);
    return section;
}

// Build section: the build button with, beside it, a spinner and a building message grouped in
// m_building, so that refreshSection can show them only while a build runs.
QWidget* VoiceStep::makeBuild()
{
    auto* section = new QWidget;
    auto* row = new QHBoxLayout(section);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_build = new PrimaryButton(localized(QStringLiteral("ob.voice.build")));
    // The click only asks the model to start a build; the button and spinner change later, when a
    // model signal brings refresh here again.
    connect(m_build, &PrimaryButton::clicked, this, [this] { m_model.startBuildingVoice(); });
    row->addWidget(m_build, 0, Qt::AlignVCenter);
    m_building = new QWidget;
    auto* building = new QHBoxLayout(m_building);
    building->setContentsMargins(0, 0, 0, 0);
    building->setSpacing(8);
    building->addWidget(new HUDView::Spinner(OnboardingColors::secondary), 0, Qt::AlignVCenter);
    auto* text = new WrappingText(localized(QStringLiteral("ob.voice.building")),
                                  BrandFont::font(BrandFontFace::figtreeRegular, 13), OnboardingColors::secondary, 1);
    building->addWidget(text, 1, Qt::AlignVCenter);
    row->addWidget(m_building, 1, Qt::AlignVCenter);
    row->addStretch(0);
    return section;
}

// Cards section: two card editors side by side, then a stats holder with the stats line and a
// words row with its link. refreshSection fills these in and shows them from the model's voice
// stats.
QWidget* VoiceStep::makeCards()
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new CardEditor(m_model, kKorean, localized(QStringLiteral("ob.voice.ko"))), 1, Qt::AlignTop);
    row->addWidget(new CardEditor(m_model, kEnglish, localized(QStringLiteral("ob.voice.en"))), 1, Qt::AlignTop);
    column->addLayout(row);

    m_statsHolder = new QWidget;
    auto* stats = new QVBoxLayout(m_statsHolder);
    stats->setContentsMargins(0, 10, 0, 0);
    stats->setSpacing(0);
    m_stats = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 11), OnboardingColors::secondary);
    stats->addWidget(m_stats);
    m_wordsRow = new QWidget;
    auto* words = new QHBoxLayout(m_wordsRow);
    words->setContentsMargins(0, 6, 0, 0);
    words->setSpacing(10);
    m_words = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 13), OnboardingColors::ink);
    words->addWidget(m_words, 0, Qt::AlignVCenter);
    m_wordsLink = new LinkButton(localized(QStringLiteral("ob.voice.wordsLink")),
                                 BrandFont::font(BrandFontFace::figtreeRegular, 13), linkColor);
    connect(m_wordsLink, &LinkButton::clicked, this, [this] {
        // The word list opens where the application offers it; unset, the link does nothing.
        if (m_model.callbacks().openWords)
            m_model.callbacks().openWords();
    });
    words->addWidget(m_wordsLink, 0, Qt::AlignVCenter);
    words->addStretch(1);
    stats->addWidget(m_wordsRow);
    column->addWidget(m_statsHolder);
    return section;
}

void VoiceStep::refreshSection()
{
    // Only the controls made by the current section are touched; the pointers of the other
    // sections are null at this point.
    switch (m_section) {
    case Section::presets:
        break;
    case Section::build:
        // While a build runs, the button is disabled and the spinner shown together, so a second
        // build cannot be started from this step.
        m_build->setEnabled(!m_model.buildingVoice());
        m_building->setVisible(m_model.buildingVoice());
        break;
    case Section::cards: {
        const std::optional<VoiceRefresh::Stats>& stats = m_model.voiceStats();
        // Without stats the whole holder, words row included, is hidden, and both texts keep
        // whatever they showed last.
        m_statsHolder->setVisible(stats.has_value());
        if (!stats)
            break;
        // Example: message counts of 120 and 45 fill the two placeholders of the stats string with
        // "120" and "45". The sample counts and the failed sources are not shown here.
        m_stats->setText(localized(QStringLiteral("ob.voice.stats"), QString::number(stats->gmail_messages),
                                   QString::number(stats->slack_messages)));
        // Example: vocab_terms absent or 0 hides the words row; a value of 37 shows the row with
        // "37" in the words string.
        const bool words = stats->vocab_terms && *stats->vocab_terms >= 1;
        m_wordsRow->setVisible(words);
        if (words)
            m_words->setText(localized(QStringLiteral("ob.voice.words"), QString::number(*stats->vocab_terms)));
        break;
    }
    }
}
