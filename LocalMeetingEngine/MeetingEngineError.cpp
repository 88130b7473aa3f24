/*
 * Maps engine failures to a kind plus, for interrupted captures, the capture stream's code. From
 * these it derives the sentence shown to the user and whether the capture may be reopened. from()
 * turns any caught exception into one of these kinds. description() supplies the text that the
 * constructor also stores for what(), and isRetryable() combines a fixed set of kinds with a table
 * of stream codes.
 */
#include "LocalMeetingEngine/MeetingEngineError.h"

#include "LocalMeetingEngine/CaptureStreamError.h"
#include "LocalMeetingEngine/MeetingTexts.h"

#include <algorithm>
#include <array>

namespace {
// Interruptions after which reopening the capture can work.
constexpr std::array<qint64, 9> retryableStreamCodes{
    CaptureStreamError::failedToStart,          CaptureStreamError::connectionInvalid,
    CaptureStreamError::connectionInterrupted,  CaptureStreamError::internalError,
    CaptureStreamError::noDisplayList,          CaptureStreamError::noCaptureSource,
    CaptureStreamError::failedToStartAudioCapture, CaptureStreamError::failedToStartMicrophoneCapture,
    CaptureStreamError::systemStoppedStream,
};
} // namespace

MeetingEngineError::MeetingEngineError(Kind kind)
    : MeetingEngineError(kind, 0)
{
}

// m_what is built from description(), which reads m_kind and m_code; this works only because both
// are declared, and so initialized, before m_what.
MeetingEngineError::MeetingEngineError(Kind kind, qint64 code)
    : m_kind(kind)
    , m_code(code)
    , m_what(description().toStdString())
{
}

MeetingEngineError MeetingEngineError::streamInterrupted(qint64 code)
{
    return MeetingEngineError(Kind::streamInterrupted, code);
}

MeetingEngineError MeetingEngineError::from(std::exception_ptr error)
{
    try {
        // A null pointer skips the rethrow and ends in captureFailed below.
        if (error)
            std::rethrow_exception(error);
    } catch (const MeetingEngineError& meetingError) {
        return meetingError;
    } catch (const CaptureStreamError& streamError) {
        // The user's stop becomes captureStoppedByUser, which isRetryable rejects. Every other
        // stream code becomes streamInterrupted and carries that code.
        if (streamError.code() == CaptureStreamError::userStopped)
            return MeetingEngineError(Kind::captureStoppedByUser);
        return streamInterrupted(streamError.code());
    } catch (...) {
    }
    // Reached for a null pointer and for an exception of any other type, including a standard
    // library one.
    return MeetingEngineError(Kind::captureFailed);
}

QString MeetingEngineError::description() const
{
    switch (m_kind) {
    case Kind::streamInterrupted:
        // The code is written in decimal after the shared opening text and closed with ")."; for
        // example, code 3 gives that opening followed by "3).".
        return MeetingTexts::captureInterruptedOpening() + QString::number(m_code) + QStringLiteral(").");
    case Kind::busy:
        return QStringLiteral("A meeting operation is already in progress.");
    case Kind::modelMissing:
        return QStringLiteral("Set up the local speech model to transcribe your saved recordings.");
    case Kind::invalidModel:
        return QStringLiteral("The local model files are incomplete. Run model setup again.");
    case Kind::unsupportedOS:
        return MeetingTexts::captureUnsupported();
    case Kind::noDisplay:
        return QStringLiteral("No display is available for system audio capture.");
    case Kind::microphoneDenied:
        return MeetingTexts::microphoneDenied();
    case Kind::audioFormat:
        return QStringLiteral("The audio device changed to an unsupported format. Your partial transcript has been kept.");
    case Kind::captureFailed:
        return QStringLiteral("Audio capture stopped. Your partial transcript has been kept.");
    case Kind::backlogFull:
        return QStringLiteral(
            "The recording could not be written fast enough. Recording stopped and the saved audio was kept.");
    case Kind::fileTooLong:
        return QStringLiteral("The audio file is too long to import.");
    case Kind::invalidFile:
        return QStringLiteral("The audio file could not be read.");
    case Kind::modelDownload:
        return QStringLiteral("The local model download did not finish. Run setup again when connected.");
    case Kind::saveFailed:
        return QStringLiteral("The meeting could not be saved. Captured audio remains in the local recovery folder.");
    case Kind::transcriptionFailed:
        return QStringLiteral("The recording is saved, but the transcript could not be written. It will be tried again.");
    case Kind::captureStalled:
        return QStringLiteral("Audio stopped arriving from a recording source.");
    case Kind::captureStoppedByUser:
        return MeetingTexts::captureStoppedBySystem();
    }
    // Only reached for a value outside the enumeration, which then has an empty description.
    return {};
}

bool MeetingEngineError::isRetryable() const
{
    switch (m_kind) {
    case Kind::audioFormat:
    case Kind::captureFailed:
    case Kind::captureStalled:
        return true;
    case Kind::streamInterrupted:
        // An interruption is retried only when its code is one of the nine in
        // retryableStreamCodes. Any other code, such as a user stop passed in directly, is final.
        return std::find(retryableStreamCodes.begin(), retryableStreamCodes.end(), m_code) != retryableStreamCodes.end();
    default:
        return false;
    }
}
