/*
 * Turns a snapshot of the meeting coordinator into every text and button of the expanded meeting
 * card, in English or Korean. MeetingCardState::of copies the coordinator's readings once, and
 * each static function then chooses its answer from that copy alone, so one refresh of the card
 * reads one moment. Texts from the string table travel as MeetingCardText keys and are resolved
 * later through localized. Coordinator and service messages pass through verbatim unless a
 * function knows their exact sentence. Action rows pair each button title with the
 * MeetingCardAction it reports and whether it may be pressed.
 */
#include "Pelmor_Voice/MeetingCardContent.h"

#include "LocalMeetingEngine/MeetingTexts.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingCoordinator.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Only the chosen literal is converted to a QString; every bilingual text in this file goes
// through here.
QString pick(bool korean, const char16_t* english, const char16_t* hangul)
{
    return korean ? QString::fromUtf16(hangul) : QString::fromUtf16(english);
}

// Tests which alternative the transcription variant holds. The result functions check
// WaitingForModel, Running and Failed in that order, and any other alternative counts as finished.
template <typename T>
bool holds(const MeetingTranscriptionState& state)
{
    return std::holds_alternative<T>(state.value);
}

} // namespace

// Copies each reading at one moment. The content functions take the state by reference, so the
// coordinator cannot change between two of their answers.
MeetingCardState MeetingCardState::of(const MeetingCoordinator& coordinator)
{
    MeetingCardState state;
    state.panelKind = coordinator.panelKind();
    state.phase = coordinator.phase();
    state.statusMessage = coordinator.statusMessage();
    state.elapsedSeconds = coordinator.elapsedSeconds();
    state.modelReady = coordinator.modelReady();
    state.speakerModelReady = coordinator.speakerModelReady();
    state.autoStartEnabled = coordinator.autoStartEnabled();
    state.setupProgress = coordinator.setupProgress();
    state.scheduledMeeting = coordinator.scheduledMeeting();
    state.suggestedApp = coordinator.suggestedApp();
    state.autoStopDeadline = coordinator.autoStopDeadline();
    state.autoStopped = coordinator.autoStopped();
    state.transcription = coordinator.transcription();
    state.transcriptionSummary = coordinator.transcriptionSummary();
    state.lastSavedURL = coordinator.lastSavedURL();
    state.busy = coordinator.isBusy();
    return state;
}

QString MeetingCardText::resolved() const
{
    if (key.isEmpty())
        return verbatim;
    if (argument)
        return ::localized(key, *argument);
    return ::localized(key);
}

// Header

QString MeetingCardContent::placeLabel(bool korean)
{
    return pick(korean, u"ON THIS COMPUTER", u"이 컴퓨터에서 처리");
}

// Minimising is offered only for a running recording: a recording panel in the recording phase
// with no auto-stop countdown. While recovering or finalizing, or once the call has ended, the
// card stays expanded.
bool MeetingCardContent::minimizable(const MeetingCardState& state)
{
    return state.panelKind == MeetingPanelKind::recording && state.phase == MeetingPhase::recording
        && !state.autoStopDeadline;
}

// Invitation

QString MeetingCardContent::invitationHeadline(const MeetingCardState& state, bool korean)
{
    // A calendar meeting wins over a detected app, which wins over the plain offer.
    // MeetingCardRows::showInvitation chooses its rows in the same order.
    if (state.scheduledMeeting)
        return pick(korean, u"Meeting starts soon", u"곧 미팅이 시작돼요");
    if (state.suggestedApp)
        return pick(korean, u"Meeting detected", u"미팅이 감지됐어요");
    return pick(korean, u"Record a meeting", u"미팅 녹음하기");
}

QString MeetingCardContent::invitationDetail(const QString& appName, bool korean)
{
    // The app name leads and the localised predicate is appended, so both sentences begin with the
    // name.
    return appName + pick(korean, u" is using the microphone.", u"에서 마이크를 사용하고 있어요.");
}

QString MeetingCardContent::blankInvitationBody(bool korean)
{
    return pick(korean, u"Your microphone and meeting audio, recorded on this computer and written up afterwards.",
                u"내 마이크와 미팅 오디오를 이 컴퓨터에 녹음하고, 끝나면 전사본을 만들어요.");
}

QString MeetingCardContent::consentNotice(bool korean)
{
    return pick(korean, u"Let everyone know before you start.", u"녹음을 시작하기 전에 참석자들에게 먼저 알려 주세요.");
}

// The coordinator's refusal is recognised by its opening words only. The assertion ties this
// prefix to the text the coordinator publishes, so in debug builds a reworded refusal stops here
// instead of hiding the notice unnoticed.
std::optional<QString> MeetingCardContent::dictationNotice(const MeetingCardState& state, bool korean)
{
    // The refusal's opening words, as the coordinator publishes it.
    static const QString opening = QStringLiteral("Finish your dictation");
    Q_ASSERT(MeetingCoordinator::finishDictationText().startsWith(opening));
    // Any other status, an empty one included, means there was no refusal, and the notice row is
    // hidden.
    if (!state.statusMessage.startsWith(opening))
        return std::nullopt;
    // In Korean one fixed sentence replaces the whole English message, whatever follows the
    // prefix. In English the coordinator's full text is shown as it is.
    if (korean)
        return QStringLiteral("진행 중인 받아쓰기가 끝난 뒤 미팅을 시작해 주세요.");
    return state.statusMessage;
}

QString MeetingCardContent::meetingTime(const QDateTime& startsAt)
{
    // Converts the start to local time and keeps only the time of day, in the default locale's
    // short format, so no date is shown.
    return QLocale().toString(startsAt.toLocalTime().time(), QLocale::ShortFormat);
}

// Not now can always be pressed. Start recording is disabled while the coordinator reports busy.
MeetingCardActions MeetingCardContent::invitationActions(const MeetingCardState& state, bool korean)
{
    return {
        {pick(korean, u"Not now", u"나중에"), MeetingCardAction::dismissPanel, true},
        {pick(korean, u"Start recording", u"녹음 시작"), MeetingCardAction::startRecording, !state.busy},
    };
}

// Setup

QString MeetingCardContent::setupHeadline(const MeetingCardState& state, bool korean)
{
    // There are three stages, taken from two flags: both models ready, only the speech model
    // ready, or neither. setupExplanation, setupStatus and setupActions branch on the same flags.
    if (state.modelReady && state.speakerModelReady)
        return pick(korean, u"Ready to transcribe", u"전사 준비가 끝났어요");
    if (state.modelReady)
        return pick(korean, u"Add voice separation", u"화자 분리 모델 추가");
    return pick(korean, u"Set up local transcription", u"로컬 전사 모델 설정");
}

QString MeetingCardContent::setupExplanation(const MeetingCardState& state, bool korean)
{
    if (state.modelReady && state.speakerModelReady) {
        // Once both models are ready, the explanation follows autoStartEnabled: either detected
        // calls record on their own, or recording waits for Start.
        if (state.autoStartEnabled) {
            return pick(korean,
                        u"The speech models are ready on this computer. Detected calls are recorded automatically and "
                        u"written up afterwards.",
                        u"이 컴퓨터에 음성 모델이 준비돼 있어요. 통화가 감지되면 자동으로 녹음하고 끝나면 전사본을 "
                        u"만들어요.");
        }
        return pick(korean, u"The speech models are ready on this computer. Recording starts only when you choose Start.",
                    u"이 컴퓨터에 음성 모델이 준비돼 있어요. 시작을 누를 때만 녹음해요.");
    }
    if (state.modelReady) {
        return pick(korean,
                    u"One small download (about 11 MB) lets transcripts show who said what. Everything runs on this "
                    u"computer.",
                    u"약 11 MB 모델만 한 번 받으면 전사본에 화자별로 구분돼요. 모든 처리는 이 컴퓨터 안에서만 해요.");
    }
    return pick(korean,
                u"Download the speech models once: about 660 MB, plus space for on-device preparation. Meetings are "
                u"recorded straight away and transcribed on this computer afterwards.",
                u"음성 모델(약 660 MB)을 한 번만 받으면 돼요. 미팅은 바로 녹음되고 끝나면 이 컴퓨터에서 전사해요.");
}

QString MeetingCardContent::setupPercent(double fraction)
{
    // Anything that is not a number counts as nothing done.
    const double bounded = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    // The value is clamped to 0...1 and then rounded. For example, 0.124 gives 12, 0.125 gives 13
    // because lround rounds halves away from zero, 1.3 gives 100, and -0.2 and NaN give 0.
    return QString::number(std::lround(bounded * 100));
}

MeetingCardText MeetingCardContent::setupStatus(const MeetingCardState& state)
{
    // While preparing, the reported progress chooses the text. From 0.94 on, the preparing key is
    // shown. At 0 or below, the download key is shown. Anything in between becomes a percent: 0.5
    // fills the progress key with 50.
    if (state.phase == MeetingPhase::preparing) {
        const double progress = state.setupProgress;
        if (progress >= 0.94)
            return MeetingCardText::localized(QStringLiteral("meeting.model.preparing"));
        // Not "not above 0": a progress that is not a number reads as 0 %, not as a fresh download.
        if (progress <= 0)
            return MeetingCardText::localized(QStringLiteral("meeting.model.downloading"));
        return MeetingCardText::localized(QStringLiteral("meeting.model.progress"), setupPercent(progress));
    }
    // A failure is classified by words in the coordinator's message, case-insensitively. Disk
    // space is checked before model, so a message that mentions both counts as low disk. An
    // unrecognised message is shown verbatim.
    if (state.phase == MeetingPhase::failed) {
        if (state.statusMessage.contains(QStringLiteral("disk space"), Qt::CaseInsensitive))
            return MeetingCardText::localized(QStringLiteral("meeting.model.lowDisk"));
        if (state.statusMessage.contains(QStringLiteral("model"), Qt::CaseInsensitive))
            return MeetingCardText::localized(QStringLiteral("meeting.model.failed"));
        return MeetingCardText::plain(state.statusMessage);
    }
    // Outside preparing and failed, ready is shown only when both models are ready. Otherwise the
    // coordinator's status, possibly empty, is shown as it is.
    if (state.modelReady && state.speakerModelReady)
        return MeetingCardText::localized(QStringLiteral("meeting.model.ready"));
    return MeetingCardText::plain(state.statusMessage);
}

QString MeetingCardContent::noRecordingCaption(bool korean)
{
    return pick(korean, u"No meeting is being recorded.", u"현재 녹음 중인 미팅이 없어요.");
}

MeetingCardActions MeetingCardContent::setupActions(const MeetingCardState& state, bool korean)
{
    // Close is always the secondary button. The primary is filled below: it starts a recording
    // once both models are ready and otherwise asks for the download. Either one is disabled while
    // busy.
    MeetingCardActions actions{{localized(QStringLiteral("meeting.result.close")), MeetingCardAction::dismissPanel, true},
                               {}};
    if (state.modelReady && state.speakerModelReady)
        actions.primary = {pick(korean, u"Start recording", u"녹음 시작"), MeetingCardAction::startRecording, !state.busy};
    else
        actions.primary = {pick(korean, u"Download", u"다운로드"), MeetingCardAction::prepareModels, !state.busy};
    return actions;
}

// Recording, call ended

int MeetingCardContent::countdownSeconds(const QDateTime& deadline, const QDateTime& now)
{
    // The milliseconds left are rounded up to whole seconds, so 4.2 s shows 5 and 0.3 s shows 1. A
    // deadline now or in the past shows 0. The value is capped at a million seconds before the
    // conversion to int.
    const double remaining = double(now.msecsTo(deadline)) / 1000.0;
    const double whole = std::ceil(remaining);
    return whole < 1 ? 0 : int(std::min(whole, 1e6));
}

QString MeetingCardContent::autoStopCountdownText(const QDateTime& deadline, const QDateTime& now, bool korean)
{
    const QString seconds = QString::number(countdownSeconds(deadline, now));
    // The two languages place the number at different points, so each sentence is assembled on its
    // own instead of through pick.
    if (korean)
        return QStringLiteral("통화가 끝났어요. ") + seconds + QStringLiteral("초 뒤 녹음을 저장해요.");
    return QStringLiteral("The call has ended. Saving your notes in ") + seconds + QStringLiteral(" s.");
}

QString MeetingCardContent::callEndedTitle(bool korean)
{
    return pick(korean, u"Meeting ended", u"미팅이 끝났어요");
}

MeetingCardActions MeetingCardContent::callEndedActions(bool korean)
{
    // This takes no state, so both buttons are enabled in every case.
    return {
        {pick(korean, u"Keep recording", u"계속 녹음"), MeetingCardAction::keepRecording, true},
        {pick(korean, u"Stop now", u"지금 저장"), MeetingCardAction::stopRecording, true},
    };
}

// Recording, running

QString MeetingCardContent::recordingTitle(MeetingPhase phase, bool korean)
{
    // Only recovering, recording and finalizing have their own titles. Every other phase falls
    // through to the Starting recording title after the switch.
    switch (phase) {
    case MeetingPhase::recovering:
        return pick(korean, u"Reconnecting audio", u"오디오 다시 연결 중");
    case MeetingPhase::recording:
        return pick(korean, u"Meeting recording", u"미팅 녹음 중");
    case MeetingPhase::finalizing:
        return pick(korean, u"Saving recording", u"녹음 저장 중");
    case MeetingPhase::idle:
    case MeetingPhase::preparing:
    case MeetingPhase::failed:
        break;
    }
    return pick(korean, u"Starting recording", u"녹음 시작 중");
}

QString MeetingCardContent::recordingDotLabel(MeetingPhase phase, bool korean)
{
    // Only the recording phase reads as Recording. Recovering and finalizing are labelled
    // Preparing like the rest, matching the inactive dot colour that MeetingCardRows uses for
    // them.
    if (phase == MeetingPhase::recording)
        return pick(korean, u"Recording", u"녹음 중");
    return pick(korean, u"Preparing", u"준비 중");
}

QString MeetingCardContent::recordingStatusText(const QString& statusMessage, bool korean)
{
    // English shows the coordinator's message unchanged. Korean replaces only the three exact
    // MeetingTexts sentences and lets any other message through in English.
    if (!korean)
        return statusMessage;
    if (statusMessage == MeetingTexts::recordingHere())
        return QStringLiteral("이 컴퓨터에서 녹음 중이에요 (마이크 + 컴퓨터 오디오)");
    if (statusMessage == MeetingTexts::startingRecording())
        return QStringLiteral("녹음을 시작하고 있어요…");
    if (statusMessage == MeetingTexts::savingRecording())
        return QStringLiteral("녹음을 저장하고 있어요…");
    return statusMessage;
}

QString MeetingCardContent::recordingFooter(MeetingPhase phase, bool korean)
{
    if (phase == MeetingPhase::recording)
        return pick(korean, u"Saved as you go · transcript after the call", u"실시간 저장 중 · 통화 후 전사");
    return pick(korean, u"Your recording stays here", u"녹음은 이 컴퓨터에만 저장돼요");
}

MeetingCardButton MeetingCardContent::recordingStopButton(MeetingPhase phase, bool korean)
{
    // Stop is disabled only while finalizing, the phase whose title says the recording is being
    // saved.
    return {pick(korean, u"Stop", u"중지"), MeetingCardAction::stopRecording, phase != MeetingPhase::finalizing};
}

// Result

QString MeetingCardContent::resultTitleKey(const MeetingCardState& state)
{
    // Returns a string-table key, not text. The checks run in a fixed order: a failed phase beats
    // any transcription state, then WaitingForModel, Running and Failed, and everything else
    // counts as finished. autoStopped changes only the Running and finished keys. For example,
    // Running with autoStopped gives callEndedSaved.
    if (state.phase == MeetingPhase::failed)
        return QStringLiteral("meeting.result.needsAttention");
    if (holds<MeetingTranscriptionState::WaitingForModel>(state.transcription))
        return QStringLiteral("meeting.result.saved");
    if (holds<MeetingTranscriptionState::Running>(state.transcription))
        return state.autoStopped ? QStringLiteral("meeting.result.callEndedSaved") : QStringLiteral("meeting.result.saved");
    if (holds<MeetingTranscriptionState::Failed>(state.transcription))
        return QStringLiteral("meeting.result.delayed");
    return state.autoStopped ? QStringLiteral("meeting.result.callEndedFinished") : QStringLiteral("meeting.result.finished");
}

// Follows resultTitleKey's order. A failed phase or a failed transcription shows the coordinator's
// own message. A finished one maps just two exact MeetingTexts sentences to keys and leaves any
// other message verbatim.
MeetingCardText MeetingCardContent::resultDetail(const MeetingCardState& state)
{
    if (state.phase == MeetingPhase::failed)
        return MeetingCardText::plain(state.statusMessage);
    if (holds<MeetingTranscriptionState::WaitingForModel>(state.transcription))
        return MeetingCardText::localized(QStringLiteral("meeting.result.waitingForModel"));
    if (holds<MeetingTranscriptionState::Running>(state.transcription))
        return MeetingCardText::localized(QStringLiteral("meeting.result.transcribing"));
    if (holds<MeetingTranscriptionState::Failed>(state.transcription))
        return MeetingCardText::plain(state.statusMessage);
    if (state.statusMessage == MeetingTexts::transcriptReadyHere())
        return MeetingCardText::localized(QStringLiteral("meeting.result.ready"));
    if (state.statusMessage == MeetingTexts::noSpeechDetected())
        return MeetingCardText::localized(QStringLiteral("meeting.result.noSpeech"));
    return MeetingCardText::plain(state.statusMessage);
}

QString MeetingCardContent::resultProgressLabel(const QString& primary, const QString& secondary)
{
    // Empty parts are skipped before joining. For example, ("3 of 10", "") gives "3 of 10", and
    // two empty parts give an empty label.
    QStringList parts;
    for (const QString& part : {primary, secondary})
        if (!part.isEmpty())
            parts << part;
    return parts.join(QStringLiteral(", "));
}

MeetingCardActions MeetingCardContent::resultActions(const MeetingCardState& state)
{
    MeetingCardActions actions{{localized(QStringLiteral("meeting.result.close")), MeetingCardAction::dismissPanel, true},
                               {}};
    // The primary is chosen in order. A transcription still waiting for its model offers setup.
    // With no saved location, settings are offered. Otherwise the transcripts open. Every button
    // here is enabled.
    if (holds<MeetingTranscriptionState::WaitingForModel>(state.transcription))
        actions.primary = {localized(QStringLiteral("meeting.result.setupTranscription")), MeetingCardAction::prepareModels,
                           true};
    else if (!state.lastSavedURL)
        actions.primary = {localized(QStringLiteral("meeting.result.settings")), MeetingCardAction::openSettings, true};
    else
        actions.primary = {localized(QStringLiteral("meeting.result.openTranscripts")), MeetingCardAction::openTranscripts,
                           true};
    return actions;
}
