#pragma once

#include "Pelmor_Voice/MeetingCardContent.h"
#include "Platform/Scheduler.h"

#include <QWidget>

#include <functional>
#include <optional>

class BrandButton;
class MeetingProgressBar;
class QVBoxLayout;
class TextLine;
class WrappingText;

// The rows of the expanded meeting card below its header, for the card kind on screen:
// the invitation, the model setup, the running recording or its call-ended countdown, and
// the result. Each kind's rows are built once and refreshed in place, so a press on a
// button is never lost to a redraw while the elapsed time ticks. Texts, fonts and colours
// as `MeetingCardContent` answers them; presses are reported as actions. The countdown
// line ticks every second on the injected scheduler while it is shown. Main thread only.
class MeetingCardRows final : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowSpacing = 16;

    explicit MeetingCardRows(Scheduler& scheduler, QWidget* parent = nullptr);
    ~MeetingCardRows() override;

    void setOnAction(std::function<void(MeetingCardAction)> onAction) { m_onAction = std::move(onAction); }
    void showState(const MeetingCardState& state, bool korean);

    // What is on screen, for tests and the accessibility tree.
    QStringList visibleTexts() const;
    // The buttons of the action row on screen (the recording card has only a primary one).
    BrandButton* primaryButton() const;
    BrandButton* secondaryButton() const;
    QWidget* progressBlock() const { return m_progressBlock; }
    MeetingProgressBar* setupProgressBar() const { return m_setupBar; }
    MeetingProgressBar* resultProgressBar() const { return m_resultBar; }
    WrappingText* meetingName() const { return m_meetingName; }
    QWidget* recordingDot() const;
    bool countdownTicking() const { return m_countdownTimer.has_value(); }

private:
    class ActionRow;
    class Dot;

    QWidget* addGroup();
    void showInvitation(const MeetingCardState& state, bool korean);
    void showSetup(const MeetingCardState& state, bool korean);
    void showCallEnded(const MeetingCardState& state, bool korean);
    void showRecording(const MeetingCardState& state, bool korean);
    void showResult(const MeetingCardState& state, bool korean);
    void updateCountdown(const std::optional<QDateTime>& deadline);
    void tick();
    void dispatch(MeetingCardAction action);

    Scheduler& m_scheduler;
    std::function<void(MeetingCardAction)> m_onAction;
    QVBoxLayout* m_column;
    bool m_korean = false;

    // Invitation.
    QWidget* m_invitation;
    WrappingText* m_invitationHeadline;
    WrappingText* m_meetingName;
    TextLine* m_meetingTime;
    WrappingText* m_attendees;
    WrappingText* m_invitationBody;
    WrappingText* m_consent;
    WrappingText* m_dictationNotice;
    ActionRow* m_invitationActions;

    // Setup.
    QWidget* m_setup;
    WrappingText* m_setupHeadline;
    WrappingText* m_setupExplanation;
    WrappingText* m_setupStatus;
    MeetingProgressBar* m_setupBar;
    TextLine* m_setupCaption;
    ActionRow* m_setupActions;

    // Recording, call ended.
    QWidget* m_callEnded;
    TextLine* m_callEndedTitle;
    TextLine* m_callEndedElapsed;
    TextLine* m_countdown;
    ActionRow* m_callEndedActions;
    std::optional<Scheduler::TimerId> m_countdownTimer;
    std::optional<QDateTime> m_countdownDeadline;

    // Recording, running.
    QWidget* m_recording;
    Dot* m_recordingDot;
    TextLine* m_recordingTitle;
    TextLine* m_recordingElapsed;
    WrappingText* m_recordingStatus;
    TextLine* m_recordingFooter;
    ActionRow* m_recordingActions;

    // Result.
    QWidget* m_result;
    WrappingText* m_resultHeadline;
    WrappingText* m_resultDetail;
    QWidget* m_progressBlock;
    MeetingProgressBar* m_resultBar;
    TextLine* m_progressPrimary;
    TextLine* m_progressSecondary;
    ActionRow* m_resultActions;
};
