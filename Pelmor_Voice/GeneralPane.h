#pragma once

#include "Pelmor_Voice/AnonymousStatsCard.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Card;
class Chip;
class DictationModePicker;
class GhostButton;
class LinkButton;
class LocalModelProgressBar;
class LoginItemSwitch;
class OnboardingModel;
class QComboBox;
class SettingsToggleRow;
class StepHeader;
class TextLine;
class WrappingText;

// What the general pane is built from. The application fills everything but
// `onOpenMeetings` (`AppDelegate::generalPaneDependencies`); the settings window adds
// that and passes the result on.
struct GeneralPaneDependencies {
    // The settings window's model: the engine, the account, the stored settings and the
    // on-device model's state. Outlives the pane.
    OnboardingModel* model = nullptr;
    // Told after local dictation was switched on (true) or off (false): the menu and the
    // status item follow. Optional.
    std::function<void(bool)> onLocalDictationToggled;
    // The meeting coordinator's word on the on-device model, when there is a coordinator:
    // the last fallback of the model's readiness. Optional.
    std::function<bool()> meetingModelReady;
    // Shows the meetings pane; without it the setup link is left out.
    std::function<void()> onOpenMeetings;
    // The automatic-update setting as the application saw it when it built the window.
    bool autoInstallUpdates = true;
    // The automatic-update setting changed (the application withdraws a staged install
    // when it goes off). Optional: the row still stores the setting.
    std::function<void(bool)> onAutoInstallUpdatesChange;
    // Opens the feedback form; without it there is no feedback button.
    std::function<void()> onOpenFeedback;
    // Registers or removes the login item off the main thread; absent: the switch only
    // stores the setting.
    std::shared_ptr<LoginItemSwitch> loginItem;
    // What the statistics card stores into and sends with.
    AnonymousStatsCard::Services stats;
};

// The settings window's general pane: the choice of local or cloud dictation with the
// on-device model's state, the application's switches and interface language, the two
// accuracy options, the statistics card with the feedback button, and the version.
//
// A view over the shared `OnboardingModel`, redrawn whenever it announces a change. Each
// switch stores its setting and hands it to the running engine at once. The pane's own
// values start from the stored settings when it is made and are kept while it lives.
//
// Main thread only.
class GeneralPane final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sectionMaximumWidth = 540;
    static constexpr int languagePickerWidth = 160;

    explicit GeneralPane(GeneralPaneDependencies dependencies, QWidget* parent = nullptr);
    ~GeneralPane() override;

    // The pane's own values, as the switches show them.
    struct State {
        bool keepOnClipboard = true;
        bool sounds = true;
        bool recentContext = true;
        bool screenContext = false;
        bool openAtLogin = true;
        bool autoInstallUpdates = true;
        bool betaChannel = false;
        QString language;
    };
    const State& state() const { return m_state; }

    // A user is signed in and has not chosen dictation on this computer.
    bool cloudDictationInUse() const;
    // The on-device model counts as ready: the window's word when the pane was made, or
    // the model's now.
    bool localModelReady() const;

    // ---- what tests and the window read
    DictationModePicker* modePicker() const { return m_modePicker; }
    Chip* modeChip() const { return m_modeChip; }
    QString modeNote() const;
    // Which local-model item shows now (none in cloud mode).
    enum class ModelStatus { none, ready, downloading, download };
    ModelStatus modelStatus() const;
    QString readyText() const;
    QString progressText() const;
    LocalModelProgressBar* progressBar() const { return m_progressBar; }
    GhostButton* downloadButton() const { return m_downloadButton; }
    LinkButton* setupLink() const { return m_setupLink; }
    // Empty when there is no error.
    QString modelError() const;

    SettingsToggleRow* openAtLoginRow() const { return m_openAtLogin; }
    SettingsToggleRow* autoUpdateRow() const { return m_autoUpdate; }
    SettingsToggleRow* betaRow() const { return m_beta; }
    SettingsToggleRow* soundsRow() const { return m_sounds; }
    SettingsToggleRow* clipboardRow() const { return m_clipboard; }
    SettingsToggleRow* screenContextRow() const { return m_screenContext; }
    SettingsToggleRow* recentContextRow() const { return m_recentContext; }
    // Shown only while local dictation is in use.
    WrappingText* recentContextNote() const { return m_recentContextNote; }
    QComboBox* languagePicker() const { return m_languagePicker; }
    AnonymousStatsCard* statsCard() const { return m_statsCard; }
    // Null without a feedback callback.
    GhostButton* feedbackButton() const { return m_feedbackButton; }
    QString versionText() const;

    // ---- pure parts
    // The percent the download line names: the fraction × 100 to the nearest whole number,
    // halves away from zero; not capped, and 0 for a value that is not a number.
    static int downloadPercent(double progress);
    // "<name> <short version>", then " (<build>)" when the build is not empty.
    static QString versionLine(const QString& displayName, const QString& shortVersion, const QString& build);
    // The ready label, in Korean for "ko" and in English otherwise.
    static QString readyLabel(const QString& languageCode);
    // The values of the language picker's options, in order.
    static QStringList languageValues();

private:
    void build();
    QWidget* section(const QString& titleKey, QWidget* content, QWidget* headerExtra, TextLine** title);
    void refresh();
    void retranslate();
    void rebuildStatsCard();
    void chooseLocal();
    void chooseCloud();
    void localDictationChanged(bool enabled);
    void languageChosen(int index);

    GeneralPaneDependencies m_deps;
    OnboardingModel& m_model;
    State m_state;
    // The window's word on the model when it built the pane.
    bool m_windowSawModelReady = false;
    // The condition the recent-context row was last bound for.
    std::optional<bool> m_recentBoundForCloud;

    StepHeader* m_header = nullptr;
    TextLine* m_modeTitle = nullptr;
    Chip* m_modeChip = nullptr;
    DictationModePicker* m_modePicker = nullptr;
    WrappingText* m_modeNote = nullptr;
    QWidget* m_localItems = nullptr;
    QWidget* m_readyRow = nullptr;
    TextLine* m_readyLabel = nullptr;
    QWidget* m_progressColumn = nullptr;
    LocalModelProgressBar* m_progressBar = nullptr;
    TextLine* m_progressLabel = nullptr;
    QWidget* m_downloadRow = nullptr;
    GhostButton* m_downloadButton = nullptr;
    LinkButton* m_setupLink = nullptr;
    WrappingText* m_errorText = nullptr;

    TextLine* m_appTitle = nullptr;
    SettingsToggleRow* m_openAtLogin = nullptr;
    SettingsToggleRow* m_autoUpdate = nullptr;
    SettingsToggleRow* m_beta = nullptr;
    SettingsToggleRow* m_sounds = nullptr;
    SettingsToggleRow* m_clipboard = nullptr;
    TextLine* m_languageTitle = nullptr;
    QComboBox* m_languagePicker = nullptr;
    WrappingText* m_languageNote = nullptr;

    TextLine* m_accuracyTitle = nullptr;
    SettingsToggleRow* m_screenContext = nullptr;
    SettingsToggleRow* m_recentContext = nullptr;
    QWidget* m_recentContextHolder = nullptr;
    WrappingText* m_recentContextNote = nullptr;

    TextLine* m_statsTitle = nullptr;
    QWidget* m_statsHolder = nullptr;
    AnonymousStatsCard* m_statsCard = nullptr;
    // The interface-language revision the card was made in.
    int m_statsLanguage = 0;
    GhostButton* m_feedbackButton = nullptr;
    TextLine* m_version = nullptr;
};
