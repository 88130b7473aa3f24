#pragma once

#include "DictationEngine/STTEvent.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

// The speech-to-text connection as the turn pipeline drives it. Main thread only.
class TranscriptionSocket {
public:
    using EventHandler = std::function<void(const STTEvent&)>;

    virtual ~TranscriptionSocket() = default;

    virtual void setOnEvent(EventHandler handler) = 0;

    // The connection accepts audio.
    virtual bool isReady() const = 0;
    // Uptime seconds at which the current (or last) connection became ready.
    virtual double connectedAt() const = 0;
    // The transport of the current (or last) session grant; absent without a grant or
    // without a transport ("relay-v1" is the relay's).
    virtual std::optional<QString> grantTransport() const = 0;
    // Whether the connection uses the bounded upload transport.
    virtual bool usesBoundedTransport() const = 0;
    // The last grant's session prompt, keywords and replacement pairs (from, to).
    virtual QString basePrompt() const = 0;
    virtual QStringList keywords() const = 0;
    virtual QList<std::pair<QString, QString>> replacements() const = 0;
    // The prompt last applied to the session.
    virtual QString prompt() const = 0;

    // Returns once the connection is ready; throws the attempt's error.
    virtual QCoro::Task<void> connect() = 0;
    // Tears the connection down at once; emits no event. `connect()` may follow.
    virtual void close() = 0;
    // PCM bytes, 24 kHz 16-bit mono.
    virtual void sendAudio(const QByteArray& pcm) = 0;
    // Ends the current audio segment.
    virtual void commit() = 0;
    virtual void updatePrompt(const QString& prompt) = 0;
    // Tells the connection a turn begins, for the application `app` (an identifier).
    virtual void announceTurn(const QString& id, const std::optional<QString>& app) = 0;
};
