/*
 * Builds the settings window's general pane and keeps it current: a column of titled sections for
 * the dictation mode, the application switches and interface language, the accuracy options,
 * anonymous statistics, and a version line. The constructor seeds m_state from the stored settings
 * and decides once whether the window already saw the on-device model ready. It then calls build,
 * which makes every widget with empty text, and only afterwards do retranslate and refresh fill in
 * texts and visibility. refresh runs on every OnboardingModel::changed signal, and after
 * retranslate on each environment notification. It derives cloud or local mode from sign-in plus
 * the stored local choice.
 */
#include "Pelmor_Voice/GeneralPane.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/DictationModePicker.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Hairline.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/LocalModelProgressBar.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/LoginItemSwitch.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/SettingsToggleRow.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Passed uncalled as the colour argument of text widgets, which take a function of the colour
// scheme rather than a fixed colour.
QColor muted(ColorScheme scheme)
{
    return OnboardingColors::secondary(scheme);
}


// Constructing the layout with owner installs it as owner's layout and makes owner its parent;
// zero margins leave spacing as the only gap between stacked items.
QVBoxLayout* column(QWidget* owner, int spacing)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Upper-cased localized text for section titles; build and retranslate both use it, so a title
// looks the same before and after a language change.
QString upper(const QString& key)
{
    return localized(key).toUpper();
}

} // namespace

// m_model binds to *m_deps.model after the move into m_deps, which works because m_deps is
// declared first; model must not be null.
GeneralPane::GeneralPane(GeneralPaneDependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(dependencies))
    , m_model(*m_deps.model)
{
    // The toggle rows bind to these m_state fields, and nothing here reads the store again after
    // construction, so the pane keeps its own copies for its lifetime.
    const Defaults& defaults = m_model.defaults();
    m_state.keepOnClipboard = StoredEngineSettings::keepTranscriptOnClipboard(defaults);
    m_state.sounds = StoredEngineSettings::soundsEnabled(defaults);
    m_state.recentContext = StoredEngineSettings::useRecentContext(defaults);
    m_state.screenContext = StoredEngineSettings::useScreenContext(defaults);
    m_state.openAtLogin = StoredEngineSettings::openAtLogin(defaults);
    // Unlike the other switches, this one starts from what the application passed, not from the
    // store.
    m_state.autoInstallUpdates = m_deps.autoInstallUpdates;
    // Any stored channel other than exactly "beta" shows the beta switch off.
    m_state.betaChannel = currentUpdateChannel(defaults) == QStringLiteral("beta");
    // The store the interface language is kept in: the application's one store.
    m_state.language = defaults.stringValue(Localization::settingKey(), QStringLiteral("system"));
    // A stored value outside the picker's options falls back to "system", so the indexOf in build
    // always finds a position instead of returning -1.
    if (!languageValues().contains(m_state.language))
        m_state.language = QStringLiteral("system");

    // The window's word on the model, read once as it builds the pane: the model's own
    // flag, else the engine's on-device transcriber, else the meeting coordinator.
    m_windowSawModelReady = m_model.localModelReady();
    // Later sources are asked only while earlier ones say not ready; when the engine has a
    // transcriber, its answer decides alone, and the meeting callback is asked only when there is
    // none.
    if (!m_windowSawModelReady) {
        if (const std::shared_ptr<LocalDictationTranscriber> transcriber = m_model.engine().localTranscriber())
            m_windowSawModelReady = transcriber->isReady();
        else if (m_deps.meetingModelReady)
            m_windowSawModelReady = m_deps.meetingModelReady();
    }

    // build must run before the connections and the first retranslate and refresh, all of which
    // dereference widgets it creates.
    build();
    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    // Texts are re-read before refresh on each notification, because refresh also sets localized
    // texts and relies on the current language.
    ViewEnvironment::observe(this, [this] {
        retranslate();
        refresh();
    });
    retranslate();
    refresh();
}

GeneralPane::~GeneralPane() = default;

// Wraps content under a header row holding the upper-case title and an optional extra widget,
// capped at sectionMaximumWidth. The title label is handed back through title so retranslate can
// reset its text later.
QWidget* GeneralPane::section(const QString& titleKey, QWidget* content, QWidget* headerExtra, TextLine** title)
{
    auto* holder = new QWidget;
    holder->setMaximumWidth(sectionMaximumWidth);
    QVBoxLayout* layout = column(holder, 8);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    *title = new TextLine(upper(titleKey), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5), muted);
    header->addWidget(*title, 0, Qt::AlignVCenter);
    // headerExtra may be null; only the mode section passes one, its chip.
    if (headerExtra)
        header->addWidget(headerExtra, 0, Qt::AlignVCenter);
    // The trailing stretch keeps the title and chip packed to the left.
    header->addStretch(1);
    layout->addLayout(header);
    layout->addWidget(content);
    return holder;
}

// Creates every widget with empty text, leaving retranslate to fill it in. Widgets that change
// later are kept in members, while hairlines and layout-only holders are not.
void GeneralPane::build()
{
    QVBoxLayout* pane = column(this, 16);
    m_header = new StepHeader(QString(), QString());
    pane->addWidget(m_header);

    // ---- dictation mode
    auto* modeContent = new QWidget;
    QVBoxLayout* mode = column(modeContent, 11);
    m_modePicker = new DictationModePicker;
    connect(m_modePicker, &DictationModePicker::localClicked, this, [this] { chooseLocal(); });
    connect(m_modePicker, &DictationModePicker::cloudClicked, this, [this] { chooseCloud(); });
    mode->addWidget(m_modePicker);
    m_modeNote = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), muted, 1);
    mode->addWidget(m_modeNote);

    // refresh hides m_localItems as a whole in cloud mode. Within it, at most one of the ready
    // row, progress column and download row shows, per modelStatus, and the error text shows on
    // its own condition.
    m_localItems = new QWidget;
    QVBoxLayout* local = column(m_localItems, 11);
    local->addWidget(new Hairline(Qt::Horizontal));
    m_readyRow = new QWidget;
    auto* ready = new QHBoxLayout(m_readyRow);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(6);
    // The success colour ignores the scheme, so the ready row is the same in every colour scheme.
    const auto green = [](ColorScheme) { return OnboardingColors::success(); };
    ready->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, SymbolWeight::semibold, green), 0,
                     Qt::AlignVCenter);
    m_readyLabel = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 11.5), green);
    ready->addWidget(m_readyLabel, 0, Qt::AlignVCenter);
    ready->addStretch(1);
    local->addWidget(m_readyRow);

    m_progressColumn = new QWidget;
    QVBoxLayout* progress = column(m_progressColumn, 5);
    m_progressBar = new LocalModelProgressBar;
    progress->addWidget(m_progressBar);
    m_progressLabel = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 11.5), muted);
    m_progressLabel->setMonospacedDigits(true);
    progress->addWidget(m_progressLabel);
    local->addWidget(m_progressColumn);

    m_downloadRow = new QWidget;
    auto* download = new QHBoxLayout(m_downloadRow);
    download->setContentsMargins(0, 0, 0, 0);
    download->setSpacing(10);
    m_downloadButton = new GhostButton(QString());
    // The button only asks the model to start; the pane shows download state only as refresh reads
    // it back from the model.
    connect(m_downloadButton, &GhostButton::clicked, this, [this] { m_model.startLocalModelDownload(); });
    download->addWidget(m_downloadButton, 0, Qt::AlignVCenter);
    // The setup link exists only with an onOpenMeetings callback; otherwise m_setupLink stays
    // null, which retranslate checks before touching it.
    if (m_deps.onOpenMeetings) {
        m_setupLink = new LinkButton(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11.5), muted);
        connect(m_setupLink, &LinkButton::clicked, this, [this] {
            if (m_deps.onOpenMeetings)
                m_deps.onOpenMeetings();
        });
        download->addWidget(m_setupLink, 0, Qt::AlignVCenter);
    }
    download->addStretch(1);
    local->addWidget(m_downloadRow);

    m_errorText = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                   [](ColorScheme scheme) { return OnboardingColors::error(scheme); }, 1);
    local->addWidget(m_errorText);
    mode->addWidget(m_localItems);

    // The chip sits in the mode section's header; refresh sets its text to the current mode.
    m_modeChip = new Chip(QString(), true);
    pane->addWidget(section(QStringLiteral("settings.general.sectionMode"), new Card(modeContent), m_modeChip,
                            &m_modeTitle));

    // ---- application
    auto* appContent = new QWidget;
    QVBoxLayout* app = column(appContent, 12);
    // The second constructor argument is QString() exactly for the rows that retranslate later
    // gives a detail, and std::nullopt for those that never get one.
    m_openAtLogin = new SettingsToggleRow(QString(), std::nullopt, std::nullopt,
                                          SettingsToggleRow::Binding::to(m_state.openAtLogin), [this](bool on) {
                                              // Stores the setting first, then registers or
                                              // removes the login item if one was supplied;
                                              // without loginItem only the stored setting changes.
                                              m_model.defaults().setBool(QStringLiteral("openAtLogin"), on);
                                              if (m_deps.loginItem)
                                                  m_deps.loginItem->apply(on);
                                          });
    m_autoUpdate = new SettingsToggleRow(QString(), QString(), std::nullopt,
                                         SettingsToggleRow::Binding::to(m_state.autoInstallUpdates), [this](bool on) {
                                             // Stores the setting first, then tells the
                                             // application if it gave a callback; the stored value
                                             // changes either way.
                                             m_model.defaults().setBool(StoredEngineSettings::automaticUpdatesKey(), on);
                                             if (m_deps.onAutoInstallUpdatesChange)
                                                 m_deps.onAutoInstallUpdatesChange(on);
                                         });
    m_beta = new SettingsToggleRow(QString(), QString(), std::nullopt,
                                   SettingsToggleRow::Binding::to(m_state.betaChannel), [this](bool on) {
                                       // On maps to "beta" and off to "stable", the same "beta"
                                       // string the constructor compares against to set the
                                       // switch.
                                       setUpdateChannel(on ? QStringLiteral("beta") : QStringLiteral("stable"),
                                                        m_model.defaults());
                                   });
    m_sounds = new SettingsToggleRow(QString(), std::nullopt, std::nullopt,
                                     SettingsToggleRow::Binding::to(m_state.sounds), [this](bool on) {
                                         m_model.defaults().setBool(QStringLiteral("soundsEnabled"), on);
                                         // Stores the choice, then hands it to the running engine;
                                         // the clipboard and screen-context rows follow the same
                                         // two steps.
                                         m_model.engine().setSoundsEnabled(on);
                                     });
    m_clipboard = new SettingsToggleRow(QString(), std::nullopt, std::nullopt,
                                        SettingsToggleRow::Binding::to(m_state.keepOnClipboard), [this](bool on) {
                                            m_model.defaults().setBool(QStringLiteral("keepTranscriptOnClipboard"), on);
                                            m_model.engine().setKeepTranscriptOnClipboard(on);
                                        });
    // Fixes the top-to-bottom order of the switches inside the application card.
    for (SettingsToggleRow* row : { m_openAtLogin, m_autoUpdate, m_beta, m_sounds, m_clipboard })
        app->addWidget(row);
    app->addSpacing(2);
    app->addWidget(new Hairline(Qt::Horizontal));
    app->addSpacing(2);

    auto* languageBlock = new QWidget;
    QVBoxLayout* language = column(languageBlock, 4);
    auto* languageRow = new QHBoxLayout;
    languageRow->setContentsMargins(0, 0, 0, 0);
    m_languageTitle = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 13.5),
                                   [](ColorScheme scheme) { return OnboardingColors::ink(scheme); });
    languageRow->addWidget(m_languageTitle, 0, Qt::AlignVCenter);
    languageRow->addStretch(1);
    m_languagePicker = new QComboBox;
    m_languagePicker->setFixedWidth(languagePickerWidth);
    // Item data holds the stored value. Item 0's text stays empty until retranslate sets it, while
    // the two language names are fixed text that is never localized.
    m_languagePicker->addItem(QString(), QStringLiteral("system"));
    m_languagePicker->addItem(QStringLiteral("한국어"), QStringLiteral("ko"));
    m_languagePicker->addItem(QStringLiteral("English"), QStringLiteral("en"));
    // Items were added in languageValues order, so a value's position in that list is its picker
    // index.
    m_languagePicker->setCurrentIndex(int(languageValues().indexOf(m_state.language)));
    // Only a choice of the user's: setting the picker up calls nothing.
    connect(m_languagePicker, &QComboBox::activated, this, [this](int index) { languageChosen(index); });
    languageRow->addWidget(m_languagePicker, 0, Qt::AlignVCenter);
    language->addLayout(languageRow);
    m_languageNote = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11.5), muted, 1);
    language->addWidget(m_languageNote);
    app->addWidget(languageBlock);
    pane->addWidget(section(QStringLiteral("settings.general.sectionApp"), new Card(appContent), nullptr, &m_appTitle));

    // ---- accuracy
    auto* accuracyContent = new QWidget;
    QVBoxLayout* accuracy = column(accuracyContent, 14);
    m_screenContext = new SettingsToggleRow(QString(), QString(), std::nullopt,
                                            SettingsToggleRow::Binding::to(m_state.screenContext), [this](bool on) {
                                                m_model.defaults().setBool(QStringLiteral("useScreenContext"), on);
                                                m_model.engine().setUseScreenContext(on);
                                            });
    accuracy->addWidget(m_screenContext);
    accuracy->addWidget(new Hairline(Qt::Horizontal));
    // The holder groups the recent-context row with its note so they stack with their own tighter
    // spacing.
    m_recentContextHolder = new QWidget;
    QVBoxLayout* recent = column(m_recentContextHolder, 5);
    // Starts bound to a constant false with no handler; the first refresh always rebinds it,
    // because m_recentBoundForCloud starts empty.
    m_recentContext = new SettingsToggleRow(QString(), QString(), std::nullopt, SettingsToggleRow::Binding::constant(false));
    recent->addWidget(m_recentContext);
    m_recentContextNote = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 11.5), muted, 1);
    recent->addWidget(m_recentContextNote);
    accuracy->addWidget(m_recentContextHolder);
    pane->addWidget(section(QStringLiteral("settings.general.sectionAccuracy"), new Card(accuracyContent), nullptr,
                            &m_accuracyTitle));

    // ---- statistics (the card is a card itself)
    auto* statsContent = new QWidget;
    QVBoxLayout* stats = column(statsContent, 8);
    m_statsHolder = new QWidget;
    // The returned layout is discarded on purpose: the call only installs it, and rebuildStatsCard
    // reaches it through m_statsHolder->layout().
    column(m_statsHolder, 0);
    stats->addWidget(m_statsHolder);
    // Must follow the holder's layout setup above, since the card is added into that layout.
    rebuildStatsCard();
    if (m_deps.onOpenFeedback) {
        stats->addSpacing(2);
        auto* feedback = new QHBoxLayout;
        feedback->setContentsMargins(0, 0, 0, 0);
        m_feedbackButton = new GhostButton(QString());
        connect(m_feedbackButton, &GhostButton::clicked, this, [this] {
            if (m_deps.onOpenFeedback)
                m_deps.onOpenFeedback();
        });
        feedback->addWidget(m_feedbackButton, 0, Qt::AlignVCenter);
        feedback->addStretch(1);
        stats->addLayout(feedback);
    }
    pane->addWidget(section(QStringLiteral("stats.sectionTitle"), statsContent, nullptr, &m_statsTitle));

    // ---- version
    const BuildSettings& settings = BuildSettings::current();
    m_version = new TextLine(versionLine(appDisplayName(), settings.shortVersion, settings.build),
                             BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5), muted);
    pane->addWidget(m_version);
    // The final stretch keeps the sections packed at the top when the pane is taller than its
    // content.
    pane->addStretch(1);
}

// Deleting a null pointer does nothing, so the first call from build is fine. Later calls delete
// the old card, which also drops it from the holder's layout, before the new one is added.
void GeneralPane::rebuildStatsCard()
{
    // The card reads its switch from the store when it is made: a new one after a
    // language change shows the same choice in the new language.
    delete m_statsCard;
    // The second argument is the same local-mode value refresh later keeps in step through
    // setLocalMode.
    m_statsCard = new AnonymousStatsCard(false, !cloudDictationInUse(), m_deps.stats);
    // Records the language revision, so retranslate rebuilds the card only once per language
    // change.
    m_statsLanguage = UILanguageObserver::shared().revision();
    m_statsHolder->layout()->addWidget(m_statsCard);
}

// Resets every localized text the pane owns. After new text, buttons and the link call
// updateGeometry so their layouts pick up the new size hint.
void GeneralPane::retranslate()
{
    m_header->setTitle(localized(QStringLiteral("settings.general")));
    m_header->setBody(localized(QStringLiteral("settings.general.body")));
    m_modeTitle->setText(upper(QStringLiteral("settings.general.sectionMode")));
    m_modePicker->setLabels(localized(QStringLiteral("mode.picker.local")), localized(QStringLiteral("mode.picker.cloud")));
    m_downloadButton->setText(localized(QStringLiteral("mode.general.downloadModel")));
    m_downloadButton->updateGeometry();
    if (m_setupLink) {
        m_setupLink->setText(localized(QStringLiteral("settings.localDictation.setup")));
        m_setupLink->updateGeometry();
    }

    m_appTitle->setText(upper(QStringLiteral("settings.general.sectionApp")));
    m_openAtLogin->setTitle(localized(QStringLiteral("settings.openAtLogin")));
    m_autoUpdate->setTitle(localized(QStringLiteral("settings.autoUpdate.title")));
    m_autoUpdate->setDetail(localized(QStringLiteral("settings.autoUpdate.body")));
    m_beta->setTitle(localized(QStringLiteral("settings.betaUpdates.title")));
    m_beta->setDetail(localized(QStringLiteral("settings.betaUpdates.body")));
    m_sounds->setTitle(localized(QStringLiteral("settings.sounds")));
    m_clipboard->setTitle(localized(QStringLiteral("settings.keepOnClipboard")));
    m_languageTitle->setText(localized(QStringLiteral("settings.language.title")));
    // Only item 0 is localized; the other items keep their fixed language names.
    m_languagePicker->setItemText(0, localized(QStringLiteral("menu.language.system")));
    m_languagePicker->setAccessibleName(localized(QStringLiteral("settings.language.title")));
    m_languageNote->setText(localized(QStringLiteral("settings.language.note")));

    m_accuracyTitle->setText(upper(QStringLiteral("settings.general.sectionAccuracy")));
    m_screenContext->setTitle(localized(QStringLiteral("settings.screenContext")));
    m_screenContext->setDetail(localized(QStringLiteral("settings.screenContext.body")));
    m_recentContext->setTitle(localized(QStringLiteral("settings.recentContext")));
    m_recentContext->setDetail(localized(QStringLiteral("settings.recentContext.body")));
    m_recentContextNote->setText(localized(QStringLiteral("settings.recentContext.localDisabled")));

    m_statsTitle->setText(upper(QStringLiteral("stats.sectionTitle")));
    // On the constructor's first retranslate the revisions match, so the card build just made is
    // not made twice.
    if (m_statsLanguage != UILanguageObserver::shared().revision())
        rebuildStatsCard();
    if (m_feedbackButton) {
        m_feedbackButton->setText(localized(QStringLiteral("menu.feedback")));
        m_feedbackButton->updateGeometry();
    }
}

// Cloud needs both sign-in and the stored local switch off; signed out always counts as local,
// whatever is stored.
bool GeneralPane::cloudDictationInUse() const
{
    return m_model.auth().isSignedIn() && !StoredEngineSettings::localDictationEnabled(m_model.defaults());
}

// Once the window saw the model ready, this stays true for the pane's life, even if the model
// later reports it not ready.
bool GeneralPane::localModelReady() const
{
    return m_windowSawModelReady || m_model.localModelReady();
}

// Checks run in priority order: cloud hides everything, readiness beats downloading, and download
// is what remains. For example, signed out, not ready and downloading gives downloading.
GeneralPane::ModelStatus GeneralPane::modelStatus() const
{
    if (cloudDictationInUse())
        return ModelStatus::none;
    if (localModelReady())
        return ModelStatus::ready;
    if (m_model.localModelDownloading())
        return ModelStatus::downloading;
    return ModelStatus::download;
}

void GeneralPane::refresh()
{
    const bool cloud = cloudDictationInUse();
    const bool signedIn = m_model.auth().isSignedIn();

    m_modeChip->setText(localized(cloud ? QStringLiteral("settings.general.modeCloud")
                                        : QStringLiteral("settings.general.modeLocal")));
    // The selection follows the derived mode, not the last click, so a cloud click that was
    // refused leaves local selected.
    m_modePicker->setLocalSelected(!cloud);
    // Cloud dictation needs an account: signed out, only the local segment answers.
    m_modePicker->cloudSegment()->setEnabled(signedIn);
    m_modePicker->cloudSegment()->setToolTip(signedIn ? QString() : localized(QStringLiteral("settings.general.cloudNeedsAccount")));
    m_modeNote->setText(localized(cloud ? QStringLiteral("settings.general.noteCloud")
                                        : QStringLiteral("settings.general.noteLocal")));

    const ModelStatus status = modelStatus();
    m_localItems->setVisible(!cloud);
    m_readyRow->setVisible(status == ModelStatus::ready);
    // The label language follows the current interface language code rather than localized(), so
    // it is reset on every refresh.
    m_readyLabel->setText(readyLabel(currentUILanguageCode()));
    m_progressColumn->setVisible(status == ModelStatus::downloading);
    const double progress = m_model.localModelProgress();
    // The bar fills at most to its end; the line names the percent as it is.
    m_progressBar->setFraction(progress);
    // Example: a progress of 0.456 gives downloadPercent 46 in the label.
    m_progressLabel->setText(localized(QStringLiteral("mode.general.downloadingModel"), downloadPercent(progress)));
    m_downloadRow->setVisible(status == ModelStatus::download);
    const std::optional<QString>& error = m_model.localModelError();
    // The error text shows only in local mode and only when the model has one. Its text is always
    // set, and empty when there is none.
    m_errorText->setVisible(!cloud && error.has_value());
    m_errorText->setText(error.value_or(QString()));

    // Local dictation sends no recent context: the row shows off and takes no clicks,
    // and the stored choice waits for cloud dictation.
    if (m_recentBoundForCloud != cloud) {
        m_recentBoundForCloud = cloud;
        if (cloud) {
            // Cloud mode binds the row to m_state.recentContext, so the stored choice reappears
            // and clicks store it again.
            m_recentContext->rebind(SettingsToggleRow::Binding::to(m_state.recentContext), [this](bool on) {
                m_model.defaults().setBool(QStringLiteral("useRecentContext"), on);
                m_model.engine().setUseRecentContext(on);
            });
        } else {
            m_recentContext->rebind(SettingsToggleRow::Binding::constant(false));
        }
        m_recentContext->setEnabled(cloud);
        if (cloud) {
            // No effect at all at full opacity: the row draws as every other.
            m_recentContext->setGraphicsEffect(nullptr);
        } else {
            // The effect is parented to the row. setGraphicsEffect deletes any effect already
            // installed, as does passing nullptr, so flipping modes back and forth leaves no stale
            // effect.
            auto* dim = new QGraphicsOpacityEffect(m_recentContext);
            dim->setOpacity(0.65);
            m_recentContext->setGraphicsEffect(dim);
        }
        m_recentContextNote->setVisible(!cloud);
    }
    // Keeps the card's local flag in step with the mode on each refresh.
    if (m_statsCard)
        m_statsCard->setLocalMode(!cloud);
}

void GeneralPane::chooseLocal()
{
    // Choosing local has no precondition; it works whether signed in or not.
    m_model.useLocalDictation();
    localDictationChanged(true);
}

void GeneralPane::chooseCloud()
{
    // A click while signed out does nothing, matching the disabled cloud segment.
    if (!m_model.auth().isSignedIn())
        return;
    m_model.useCloudDictation();
    localDictationChanged(false);
}

void GeneralPane::localDictationChanged(bool enabled)
{
    // The model has told the engine already; the window's menu and status item follow.
    if (m_deps.onLocalDictationToggled)
        m_deps.onLocalDictationToggled(enabled);
}

void GeneralPane::languageChosen(int index)
{
    // Returns early on an empty value or a re-pick of the current language, so setUILanguage runs
    // only on a real change.
    const QString value = m_languagePicker->itemData(index).toString();
    if (value.isEmpty() || value == m_state.language)
        return;
    m_state.language = value;
    setUILanguage(value);
}

QString GeneralPane::modeNote() const
{
    return m_modeNote->text();
}

QString GeneralPane::readyText() const
{
    return m_readyLabel->text();
}

QString GeneralPane::progressText() const
{
    return m_progressLabel->text();
}

QString GeneralPane::modelError() const
{
    // Reads empty while the text is hidden, which covers cloud mode even when the model holds an
    // error.
    return m_errorText->isHidden() ? QString() : m_errorText->text();
}

QString GeneralPane::versionText() const
{
    return m_version->text();
}

// Examples: 0.456 gives 45.6 and then 46; 0.125 gives 12.5 and then 13; 1.5 gives 150, not capped
// at 100; -0.005 gives -0.5 and then -1. Infinities and huge values clamp to the int range, whose
// limit a double holds exactly, so the int conversion is defined.
int GeneralPane::downloadPercent(double progress)
{
    if (std::isnan(progress))
        return 0;
    // std::round takes halves away from zero; the cap only keeps the number an int.
    const double percent = std::round(progress * 100.0);
    const double limit = double(std::numeric_limits<int>::max());
    return int(std::clamp(percent, -limit, limit));
}

// Example: ("App", "1.2", "45") gives "App 1.2 (45)", and an empty build gives "App 1.2". The
// short version is not checked, so an empty one leaves a trailing space.
QString GeneralPane::versionLine(const QString& displayName, const QString& shortVersion, const QString& build)
{
    QString line = displayName + u' ' + shortVersion;
    if (!build.isEmpty())
        line += QStringLiteral(" (%1)").arg(build);
    return line;
}

// Compares against exactly "ko"; any other code, including an empty one, gets the English text.
QString GeneralPane::readyLabel(const QString& languageCode)
{
    return languageCode == QStringLiteral("ko") ? QStringLiteral("로컬 음성 모델 준비됨 · Whisper large-v3-turbo")
                                                : QStringLiteral("Local speech model ready · Whisper large-v3-turbo");
}

// The order must match the picker items added in build, since build uses a value's position here
// as the picker index.
QStringList GeneralPane::languageValues()
{
    return { QStringLiteral("system"), QStringLiteral("ko"), QStringLiteral("en") };
}
