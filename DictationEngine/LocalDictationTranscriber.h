#pragma once

#include "DictationEngine/EngineTypes.h"
#include "Platform/CancellationToken.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>

// Why on-device transcription failed; an implementation may throw it, the engine
// treats every failure of `transcribe` alike.
class LocalDictationError final : public std::exception {
public:
    enum class Kind {
        failed, // with a message
        modelNotReady,
        emptyAudio,
    };

    static LocalDictationError failed(QString message) { return LocalDictationError(Kind::failed, std::move(message)); }
    static LocalDictationError modelNotReady() { return LocalDictationError(Kind::modelNotReady); }
    static LocalDictationError emptyAudio() { return LocalDictationError(Kind::emptyAudio); }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    // Same case and, for `failed`, the same message.
    bool operator==(const LocalDictationError& other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::failed || m_message == other.m_message);
    }

private:
    explicit LocalDictationError(Kind kind, QString message = {})
        : m_kind(kind)
        , m_message(std::move(message))
        , m_utf8(m_message.isEmpty() ? QByteArray("LocalDictationError") : m_message.toUtf8())
    {
    }

    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
};

// The on-device speech model used in local mode; the application sets it on the engine.
class LocalDictationTranscriber {
public:
    virtual ~LocalDictationTranscriber() = default;

    // Names the on-device back end in log lines.
    virtual QString backendID() const = 0;
    // A model is installed and usable.
    virtual bool isReady() const = 0;
    // The text of 24 kHz 16-bit mono PCM, possibly empty; `promptTerms` bias the
    // vocabulary. Throws on failure, `CancellationError` once `token` is cancelled.
    virtual QCoro::Task<QString> transcribe(QByteArray audio, DictationMode mode, QStringList promptTerms,
                                            CancellationToken token) = 0;
    // Loads and warms the model. Never throws.
    virtual QCoro::Task<void> prewarm() = 0;
    // Releases the loaded model. Never throws.
    virtual QCoro::Task<void> unload() = 0;
};
