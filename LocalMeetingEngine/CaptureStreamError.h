#pragma once

#include <QString>

#include <stdexcept>

// A failure of the system audio capture stream, with the capture service's own code.
// `MeetingEngineError::from` turns it into `captureStoppedByUser` or `streamInterrupted`.
class CaptureStreamError : public std::runtime_error {
public:
    // The capture stream's codes; the capture layer maps its own conditions onto them.
    enum Code : int {
        userDeclined = -3801,
        failedToStart = -3802,
        missingEntitlements = -3803,
        connectionInvalid = -3804,
        connectionInterrupted = -3805,
        internalError = -3811,
        invalidParameter = -3812,
        noWindowList = -3813,
        noDisplayList = -3814,
        noCaptureSource = -3815,
        removingStream = -3816,
        userStopped = -3817,
        failedToStartAudioCapture = -3818,
        failedToStopAudioCapture = -3819,
        failedToStartMicrophoneCapture = -3820,
        systemStoppedStream = -3821,
    };

    CaptureStreamError(qint64 code, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_code(code)
    {
    }

    qint64 code() const { return m_code; }

private:
    qint64 m_code;
};
