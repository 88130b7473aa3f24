/*
 * Stands in for the meeting service in tests. Each setter stores its value in a private field and
 * passes the matching change signal to announce, and the getters read those fields back. The
 * coroutine operations first count the call. They then throw a one-shot failure the test queued,
 * or await a test-supplied behaviour in place of the default, or apply a default phase change.
 * Prepare and start check for a queued failure before looking for a behaviour.
 */
#include "LocalMeetingEngine/fake/FakeMeetingService.h"

FakeMeetingService::FakeMeetingService(QObject* parent)
    : MeetingServiceProviding(parent)
{
}

void FakeMeetingService::setRecordingContext(std::optional<RecordingMeetingContext> context)
{
    m_recordingContext = std::move(context);
    announce(&MeetingServiceProviding::recordingContextChanged);
}

void FakeMeetingService::setKeepsAudio(bool keeps)
{
    m_keepsAudio = keeps;
    announce(&MeetingServiceProviding::keepsAudioChanged);
}

QCoro::Task<void> FakeMeetingService::prepareModels()
{
    // The count goes up before the failure check, so a prepare that throws is still counted. The
    // error is copied and the optional cleared, so only the next call fails. The phase turns to
    // failed before the throw, so observers see it.
    ++prepareCount;
    if (prepareFailure) {
        const MeetingEngineError failure = *prepareFailure;
        prepareFailure.reset();
        setPhase(MeetingPhase::failed);
        throw failure;
    }
    // A set behaviour replaces the whole default: readiness, progress and phase change only if the
    // behaviour itself does so.
    if (onPrepareModels) {
        auto behaviour = onPrepareModels();
        co_await behaviour;
        co_return;
    }
    setModelReady(true);
    setSpeakerModelReady(true);
    setSetupProgress(1);
    setPhase(MeetingPhase::idle);
}

QCoro::Task<void> FakeMeetingService::startRecording()
{
    ++startCount;
    // Recorded before the failure check, so contextsAtStart gains one entry per call and matches
    // startCount even when start throws. Unlike a prepare failure, a start failure leaves the
    // phase alone.
    contextsAtStart.append(m_recordingContext);
    if (startFailure) {
        const MeetingEngineError failure = *startFailure;
        startFailure.reset();
        throw failure;
    }
    if (onStartRecording) {
        auto behaviour = onStartRecording();
        co_await behaviour;
        co_return;
    }
    setPhase(MeetingPhase::recording);
}

QCoro::Task<void> FakeMeetingService::stopRecording()
{
    ++stopCount;
    if (onStopRecording) {
        auto behaviour = onStopRecording();
        co_await behaviour;
        co_return;
    }
    // Only recording and recovering go back to idle; from any other phase, stop changes nothing
    // and announces nothing.
    if (m_phase == MeetingPhase::recording || m_phase == MeetingPhase::recovering)
        setPhase(MeetingPhase::idle);
}

void FakeMeetingService::resumePendingTranscriptions()
{
    ++resumeCount;
}

void FakeMeetingService::cancelTranscription()
{
    ++cancelCount;
    // Only a running transcription is reset to idle; any other state stays as it is and is not
    // announced, though the call is still counted.
    if (std::holds_alternative<MeetingTranscriptionState::Running>(m_transcription.value))
        setTranscription(MeetingTranscriptionState::idle());
}

void FakeMeetingService::setPhase(MeetingPhase phase)
{
    // Announces on every call, even when the phase is unchanged; every other setter here behaves
    // the same way.
    m_phase = phase;
    announce(&MeetingServiceProviding::phaseChanged);
}

void FakeMeetingService::setStatusMessage(const QString& message)
{
    m_statusMessage = message;
    announce(&MeetingServiceProviding::statusMessageChanged);
}

void FakeMeetingService::setSegments(std::vector<MeetingSegment> segments)
{
    m_segments = std::move(segments);
    announce(&MeetingServiceProviding::segmentsChanged);
}

void FakeMeetingService::setElapsedSeconds(double seconds)
{
    m_elapsedSeconds = seconds;
    announce(&MeetingServiceProviding::elapsedSecondsChanged);
}

void FakeMeetingService::setModelReady(bool ready)
{
    m_modelReady = ready;
    announce(&MeetingServiceProviding::modelReadyChanged);
}

void FakeMeetingService::setLastSavedURL(std::optional<QString> path)
{
    m_lastSavedURL = std::move(path);
    announce(&MeetingServiceProviding::lastSavedURLChanged);
}

void FakeMeetingService::setSetupProgress(double progress)
{
    m_setupProgress = progress;
    announce(&MeetingServiceProviding::setupProgressChanged);
}

void FakeMeetingService::setCaptureWarning(std::optional<QString> warning)
{
    m_captureWarning = std::move(warning);
    announce(&MeetingServiceProviding::captureWarningChanged);
}

void FakeMeetingService::setTranscription(MeetingTranscriptionState state)
{
    m_transcription = std::move(state);
    announce(&MeetingServiceProviding::transcriptionChanged);
}

void FakeMeetingService::setSpeakerModelReady(bool ready)
{
    m_speakerModelReady = ready;
    announce(&MeetingServiceProviding::speakerModelReadyChanged);
}

void FakeMeetingService::setLastTranscriptURL(std::optional<QString> path)
{
    m_lastTranscriptURL = std::move(path);
    announce(&MeetingServiceProviding::lastTranscriptURLChanged);
}
