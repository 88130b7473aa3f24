#pragma once

#include "LocalMeetingEngine/MeetingPhase.h"
#include "LocalMeetingEngine/MeetingTranscriptionProgress.h"
#include "LocalMeetingEngine/MeetingTranscriptionState.h"
#include "Pelmor_Voice/CalendarMeeting.h"
#include "Pelmor_Voice/MeetingPanelKind.h"

#include <QDateTime>
#include <QString>

#include <optional>

class MeetingCoordinator;

// What the expanded meeting card reads of the coordinator, copied at one moment.
struct MeetingCardState {
    std::optional<MeetingPanelKind> panelKind;
    MeetingPhase phase = MeetingPhase::idle;
    QString statusMessage;
    double elapsedSeconds = 0;
    bool modelReady = false;
    bool speakerModelReady = false;
    bool autoStartEnabled = false;
    double setupProgress = 0;
    std::optional<CalendarMeeting> scheduledMeeting;
    std::optional<QString> suggestedApp;
    std::optional<QDateTime> autoStopDeadline;
    bool autoStopped = false;
    MeetingTranscriptionState transcription;
    // Present exactly while the transcription runs.
    std::optional<MeetingTranscriptionProgress> transcriptionSummary;
    std::optional<QString> lastSavedURL;
    bool busy = false;

    static MeetingCardState of(const MeetingCoordinator& coordinator);
};

// A text of the card that is either a string-table key (with at most one text argument)
// or a sentence shown as it is, such as a service message no mapping knows.
struct MeetingCardText {
    QString key;
    std::optional<QString> argument;
    QString verbatim;

    static MeetingCardText localized(QString key, std::optional<QString> argument = std::nullopt)
    {
        return {std::move(key), std::move(argument), {}};
    }
    static MeetingCardText plain(QString text) { return {{}, std::nullopt, std::move(text)}; }
    // The text in the current interface language.
    QString resolved() const;

    bool operator==(const MeetingCardText&) const = default;
};

// What a card button does when pressed.
enum class MeetingCardAction {
    dismissPanel,
    startRecording,
    prepareModels,
    keepRecording,
    stopRecording,
    openSettings,
    openTranscripts,
};

struct MeetingCardButton {
    QString title;
    MeetingCardAction action = MeetingCardAction::dismissPanel;
    bool enabled = true;

    bool operator==(const MeetingCardButton&) const = default;
};

// An action row: the secondary button on the left, the primary one on the right.
struct MeetingCardActions {
    MeetingCardButton secondary;
    MeetingCardButton primary;

    bool operator==(const MeetingCardActions&) const = default;
};

// The choices of the expanded meeting card: every headline, explanation, status line and
// button, by the coordinator's state and the interface language. Pure functions; the card
// only lays out what they answer. Texts that say where the work happens speak of "this
// computer". Service and coordinator messages are recognised by their whole published
// text, so a mapping only ever replaces the exact sentence it knows.
class MeetingCardContent {
public:
    MeetingCardContent() = delete;

    // Header: processed on the device; minimising only where the pill can take over.
    static QString placeLabel(bool korean);
    static bool minimizable(const MeetingCardState& state);

    // Invitation.
    static QString invitationHeadline(const MeetingCardState& state, bool korean);
    static QString invitationDetail(const QString& appName, bool korean);
    static QString blankInvitationBody(bool korean);
    static QString consentNotice(bool korean);
    // Shown only while a start was refused for a running dictation.
    static std::optional<QString> dictationNotice(const MeetingCardState& state, bool korean);
    static QString meetingTime(const QDateTime& startsAt);
    static MeetingCardActions invitationActions(const MeetingCardState& state, bool korean);

    // Setup.
    static QString setupHeadline(const MeetingCardState& state, bool korean);
    static QString setupExplanation(const MeetingCardState& state, bool korean);
    // The download's share as whole percent, 0...100, halves away from zero.
    static QString setupPercent(double fraction);
    static MeetingCardText setupStatus(const MeetingCardState& state);
    static QString setupStatusText(const MeetingCardState& state) { return setupStatus(state).resolved(); }
    static QString noRecordingCaption(bool korean);
    static MeetingCardActions setupActions(const MeetingCardState& state, bool korean);

    // Recording, call ended: the whole seconds left, never below 0.
    static int countdownSeconds(const QDateTime& deadline, const QDateTime& now);
    static QString autoStopCountdownText(const QDateTime& deadline, const QDateTime& now, bool korean);
    static QString callEndedTitle(bool korean);
    static MeetingCardActions callEndedActions(bool korean);

    // Recording, running.
    static QString recordingTitle(MeetingPhase phase, bool korean);
    static QString recordingDotLabel(MeetingPhase phase, bool korean);
    static QString recordingStatusText(const QString& statusMessage, bool korean);
    static QString recordingFooter(MeetingPhase phase, bool korean);
    static MeetingCardButton recordingStopButton(MeetingPhase phase, bool korean);

    // Result.
    static QString resultTitleKey(const MeetingCardState& state);
    static MeetingCardText resultDetail(const MeetingCardState& state);
    static QString resultDetailText(const MeetingCardState& state) { return resultDetail(state).resolved(); }
    // The progress block's one accessibility label: the two texts, empty ones left out.
    static QString resultProgressLabel(const QString& primary, const QString& secondary);
    static MeetingCardActions resultActions(const MeetingCardState& state);
};
