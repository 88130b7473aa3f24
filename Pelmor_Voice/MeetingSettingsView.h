#pragma once

#include "Platform/Scheduler.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class MeetingCoordinator;
class MeetingPrimaryButton;
class MeetingProgressBar;
class MeetingSecondaryButton;
class MeetingSettingsCard;
class MeetingTranscriptionStatus;
class SettingsToggleRow;
class SymbolView;
class TextLine;
class WrappingText;

// What the meetings pane is built from (`AppDelegate::meetingSettingsDependencies`).
struct MeetingSettingsDependencies {
    // Everything the pane shows and every setting it writes. Outlives the pane.
    MeetingCoordinator* coordinator = nullptr;
    // Runs the permission refresh and the buttons' tasks. Outlives the pane.
    Scheduler* scheduler = nullptr;
    // Makes the Google Calendar section; without it the pane leaves that section out.
    std::function<QWidget*()> googleCalendarSection;
};

// The settings window's meetings pane: one column (at most 560 wide, on the pane's own
// background) with the header and its meeting and transcripts buttons, the recording
// card (speech models, saved recordings, the two recording permissions, the automatic
// recording switches, the model download), the Google Calendar section when there is
// one, the other ways of detecting meetings (folded at first) and the notes.
//
// It keeps nothing of its own: every text follows the coordinator's published values and
// the interface language, and every switch writes a coordinator setting. While the pane
// is on screen it asks the coordinator to read the recording permissions again at once
// and then every 5 s. Main thread only.
class MeetingSettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumColumnWidth = 560;
    static constexpr int sectionSpacing = 22;
    static constexpr double permissionRefreshSeconds = 5;

    explicit MeetingSettingsView(MeetingSettingsDependencies dependencies, QWidget* parent = nullptr);
    ~MeetingSettingsView() override;

    // The model line's three looks.
    enum class ModelStatus { ready, speakerModelMissing, missing };

    // ---- what is shown, for the window and the tests
    QWidget* column() const { return m_column; }
    TextLine* titleLabel() const { return m_title; }
    WrappingText* subtitleLabel() const { return m_subtitle; }
    MeetingPrimaryButton* meetingButton() const { return m_meetingButton; }
    MeetingSecondaryButton* transcriptsButton() const { return m_transcriptsButton; }
    MeetingSettingsCard* recordingCard() const { return m_recordingCard; }
    ModelStatus modelStatus() const;
    TextLine* modelStatusLabel() const { return m_modelLabel; }
    // The symbol shown before the model line.
    SymbolView* modelSymbol() const;
    MeetingTranscriptionStatus* transcriptionStatus() const { return m_transcription; }
    WrappingText* permissionLine() const { return m_permissionLine; }
    SettingsToggleRow* autoStartRow() const { return m_autoStart; }
    SettingsToggleRow* autoStopRow() const { return m_autoStop; }
    SettingsToggleRow* keepAudioRow() const { return m_keepAudio; }
    WrappingText* sizeNote() const { return m_sizeNote; }
    MeetingProgressBar* setupProgressBar() const { return m_setupBar; }
    MeetingPrimaryButton* downloadButton() const { return m_downloadButton; }
    WrappingText* permissionHint() const { return m_permissionHint; }
    // Null without a Google Calendar section.
    MeetingSettingsCard* googleCalendarCard() const { return m_googleCard; }
    QAbstractButton* otherDetectionToggle() const { return m_disclosure; }
    // The folded content of the other ways of detecting meetings.
    QWidget* otherDetectionContent() const { return m_otherContent; }
    SettingsToggleRow* detectionRow() const { return m_detection; }
    SettingsToggleRow* calendarRow() const { return m_calendar; }
    WrappingText* calendarStatusLabel() const { return m_calendarStatus; }
    WrappingText* calendarNote() const { return m_calendarNote; }
    MeetingSecondaryButton* calendarAccessButton() const { return m_calendarAccess; }
    WrappingText* privacyNote() const { return m_privacyNote; }
    WrappingText* voicesNote() const { return m_voicesNote; }

    // Whether the 5 s permission refresh runs, and how many refreshes the pane asked for.
    bool refreshesPermissions() const { return m_permissionTimer.has_value(); }
    int permissionRefreshes() const { return m_permissionRefreshes; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Column;
    class DisclosureButton;

    QWidget* buildHeader();
    MeetingSettingsCard* buildRecordingCard();
    QWidget* buildOtherDetection();
    QWidget* buildNotes();
    void refresh();
    void refreshPermissions();
    void stopPermissionRefresh();
    void prepareModels();
    void allowCalendarAccess();

    MeetingSettingsDependencies m_deps;
    QPointer<MeetingCoordinator> m_coordinator;
    Scheduler& m_scheduler;
    std::optional<Scheduler::TimerId> m_permissionTimer;
    int m_permissionRefreshes = 0;

    QWidget* m_column = nullptr;
    TextLine* m_title = nullptr;
    WrappingText* m_subtitle = nullptr;
    MeetingPrimaryButton* m_meetingButton = nullptr;
    MeetingSecondaryButton* m_transcriptsButton = nullptr;

    MeetingSettingsCard* m_recordingCard = nullptr;
    SymbolView* m_readySymbol = nullptr;
    SymbolView* m_downloadSymbol = nullptr;
    TextLine* m_modelLabel = nullptr;
    MeetingTranscriptionStatus* m_transcription = nullptr;
    WrappingText* m_permissionLine = nullptr;
    SettingsToggleRow* m_autoStart = nullptr;
    SettingsToggleRow* m_autoStop = nullptr;
    SettingsToggleRow* m_keepAudio = nullptr;
    WrappingText* m_sizeNote = nullptr;
    MeetingProgressBar* m_setupBar = nullptr;
    QWidget* m_downloadRow = nullptr;
    MeetingPrimaryButton* m_downloadButton = nullptr;
    WrappingText* m_permissionHint = nullptr;

    MeetingSettingsCard* m_googleCard = nullptr;

    QAbstractButton* m_disclosure = nullptr;
    QWidget* m_otherContent = nullptr;
    SettingsToggleRow* m_detection = nullptr;
    SettingsToggleRow* m_calendar = nullptr;
    WrappingText* m_calendarStatus = nullptr;
    WrappingText* m_calendarNote = nullptr;
    MeetingSecondaryButton* m_calendarAccess = nullptr;

    WrappingText* m_privacyNote = nullptr;
    WrappingText* m_voicesNote = nullptr;
};
