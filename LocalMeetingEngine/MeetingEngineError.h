#pragma once

#include <QString>

#include <exception>
#include <string>

// Every failure inside the meeting engine: its user-visible sentence (English, not a
// string-table key) and whether an interrupted capture is reopened after it.
class MeetingEngineError : public std::exception {
public:
    enum class Kind {
        streamInterrupted, // carries the capture stream's code
        busy,
        modelMissing,
        invalidModel,
        unsupportedOS,
        noDisplay,
        microphoneDenied,
        audioFormat,
        captureFailed,
        backlogFull,
        fileTooLong,
        invalidFile,
        modelDownload,
        saveFailed,
        transcriptionFailed,
        captureStalled,
        captureStoppedByUser,
    };

    // Any case but streamInterrupted (which takes its code from `streamInterrupted`).
    explicit MeetingEngineError(Kind kind);
    static MeetingEngineError streamInterrupted(qint64 code);

    // The error unchanged when it is one; a capture stream error by its code (the user's
    // stop, or an interruption); anything else is `captureFailed`.
    static MeetingEngineError from(std::exception_ptr error);

    Kind kind() const { return m_kind; }
    qint64 code() const { return m_code; } // 0 unless streamInterrupted

    QString description() const;
    bool isRetryable() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    // Same case, and for streamInterrupted the same code.
    bool operator==(const MeetingEngineError& other) const { return m_kind == other.m_kind && m_code == other.m_code; }

private:
    MeetingEngineError(Kind kind, qint64 code);

    Kind m_kind;
    qint64 m_code;
    std::string m_what;
};
