/*
 * Builds the send-by-voice card: a title, the main toggle, and a details block indented 20 px. In
 * settings the details hold the phrases label with its reset link, the phrases field and the
 * all-apps toggle; in every context they end with the notes. Each control writes straight to the
 * `OnboardingModel`. The model's three change signals call `refresh`, which pushes the model's
 * values back into the controls, so the model is the only source of state. `restyle` colours the
 * phrases field for the current colour scheme and runs again whenever `ViewEnvironment` reports a
 * change. The constructor ends by calling both, so the first paint already shows the model's
 * values.
 */
#include "Pelmor_Voice/SendByVoiceCard.h"

#include "DictationEngine/EndPhrase.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/CardTitle.h"
#include "Pelmor_Voice/CheckboxToggle.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ReturnRuleNotes.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

SendByVoiceCard::SendByVoiceCard(OnboardingModel& model, KeysStep::Context context, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_context(context)
{
    // Passed to `TextLine` as a function of the scheme, so the label's colour is looked up again
    // for each scheme rather than fixed here.
    const auto muted = [](ColorScheme scheme) { return BrandPalette::muted(scheme); };
    // The column goes inside the `Card`, not directly into this widget.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    m_title = new CardTitle(localized(QStringLiteral("keys.sendByVoice.title")),
                            localized(QStringLiteral("keys.sendByVoice.body")),
                            localized(QStringLiteral("keys.sendByVoice.example")));
    column->addWidget(m_title);
    m_toggle = new CheckboxToggle(localized(QStringLiteral("keys.sendByVoice.toggle")),
                                  BrandFont::font(BrandFontFace::figtreeMedium, 13));
    // The click only writes the model; the toggle's shown state is then set by `refresh` when the
    // model emits `sendByVoiceEnabledChanged`.
    connect(m_toggle, &CheckboxToggle::clicked, this, [this](bool on) { m_model.setSendByVoiceEnabled(on); });
    column->addWidget(m_toggle);

    m_details = new QWidget;
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(20, 0, 0, 0);
    details->setSpacing(8);
    // In onboarding, only the notes go into the details, so `m_phrases`, `m_reset` and `m_allApps`
    // stay null. `refresh` and `restyle` both check for this before touching them.
    if (context == KeysStep::Context::settings) {
        auto* phrases = new QVBoxLayout;
        phrases->setSpacing(4);
        auto* labelRow = new QHBoxLayout;
        labelRow->setContentsMargins(0, 0, 0, 0);
        labelRow->addWidget(new TextLine(localized(QStringLiteral("keys.sendByVoice.phrasesLabel")),
                                         BrandFont::font(BrandFontFace::figtreeMedium, 11.5), muted),
                            0, Qt::AlignVCenter);
        labelRow->addStretch(1);
        m_reset = new LinkButton(localized(QStringLiteral("keys.sendByVoice.reset")),
                                 BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                 [](ColorScheme scheme) { return BrandPalette::ink(scheme); });
        // The reset writes the defaults to the model; `refresh` then fills the field and hides the
        // link, because the text now equals the defaults.
        connect(m_reset, &LinkButton::clicked, this,
                [this] { m_model.setSendByVoicePhrasesText(EndPhrase::defaultSendPhrasesText()); });
        labelRow->addWidget(m_reset, 0, Qt::AlignVCenter);
        phrases->addLayout(labelRow);
        m_phrases = new QLineEdit;
        m_phrases->setFont(BrandFont::font(BrandFontFace::figtreeRegular, 12));
        // With the field emptied, the placeholder shows the defaults in the secondary colour set
        // by `restyle`.
        m_phrases->setPlaceholderText(EndPhrase::defaultSendPhrasesText());
        m_phrases->setAccessibleName(localized(QStringLiteral("keys.sendByVoice.phrasesLabel")));
        // Every edit is stored as typed; the model parses it for the engine.
        connect(m_phrases, &QLineEdit::textEdited, this,
                [this](const QString& text) { m_model.setSendByVoicePhrasesText(text); });
        phrases->addWidget(m_phrases);
        details->addLayout(phrases);
        m_allApps = new CheckboxToggle(localized(QStringLiteral("keys.sendByVoice.allowOtherApps")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 12));
        connect(m_allApps, &CheckboxToggle::clicked, this, [this](bool on) { m_model.setSendByVoiceAllApps(on); });
        details->addWidget(m_allApps);
    }
    m_notes = new ReturnRuleNotes(QStringLiteral("keys.sendByVoice.emailDocsWarning"), 8);
    details->addWidget(m_notes);
    column->addWidget(m_details);

    m_card = new Card(content, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    // One connection for each of the three signals, each running a full `refresh`.
    for (auto signal : { &OnboardingModel::sendByVoiceEnabledChanged, &OnboardingModel::sendByVoicePhrasesTextChanged,
                         &OnboardingModel::sendByVoiceAllAppsChanged })
        connect(&m_model, signal, this, [this] { refresh(); });
    // Registered before the first `restyle` below, so no scheme change between the two is missed.
    ViewEnvironment::observe(this, [this] { restyle(); });
    restyle();
    refresh();
}

void SendByVoiceCard::refresh()
{
    // The toggle and the details follow the same model value, which keeps the details shown
    // exactly while the feature is on.
    m_toggle->setShown(m_model.sendByVoiceEnabled());
    m_details->setVisible(m_model.sendByVoiceEnabled());
    // Onboarding stops here, because the settings-only controls are null.
    if (m_context != KeysStep::Context::settings)
        return;
    const QString& text = m_model.sendByVoicePhrasesText();
    // The field's own edits come back here; setting them again would move the cursor.
    if (m_phrases->text() != text)
        m_phrases->setText(text);
    // The reset link shows only while the text differs from the defaults. For example, clearing
    // the field stores an empty text, which differs, so the link appears.
    m_reset->setVisible(text != EndPhrase::defaultSendPhrasesText());
    m_allApps->setShown(m_model.sendByVoiceAllApps());
}

void SendByVoiceCard::restyle()
{
    // Null in onboarding; the phrases field is the only control styled here.
    if (!m_phrases)
        return;
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor ink = OnboardingColors::ink(scheme);
    // `BrandPalette::pick` chooses between brandNight at 60% opacity and brandCard, according to
    // the scheme.
    const QColor field = BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandNight(), 0.6),
                                            BrandPalette::brandCard());
    const QColor border = OnboardingColors::hairline(scheme);
    // HexArgb writes #AARRGGBB, so the translucent fill and the selection colour keep their alpha
    // in the style sheet.
    m_phrases->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                            "border-radius: 6px; padding: 4px 8px; selection-background-color: %4; }")
                                 .arg(field.name(QColor::HexArgb), ink.name(QColor::HexArgb), border.name(QColor::HexArgb),
                                      BrandPalette::withOpacity(BrandPalette::brandGreen(), 0.5).name(QColor::HexArgb)));
    // The style sheet above sets no placeholder colour, so it is set through the palette instead.
    QPalette palette = m_phrases->palette();
    palette.setColor(QPalette::PlaceholderText, OnboardingColors::secondary(scheme));
    m_phrases->setPalette(palette);
}
