#pragma once

#include "DictationEngine/STTEvent.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

struct STTSessionGrant;

// The realtime transcription messages the speech connection sends and reads, and
// nothing else of that protocol. Stateless; any thread.
class RealtimeSTTMessages {
public:
    RealtimeSTTMessages() = delete;

    // One second of 24 kHz 16-bit mono audio: the most one append message carries.
    static constexpr qsizetype maxAudioPieceBytes = 48'000;
    // The relay receives at most this many UTF-16 units of turn context.
    static constexpr qsizetype maxTurnContextUnits = 400;
    // The prefix of the event ids of prompt updates; an error naming one rejects that update.
    static QString promptEventPrefix() { return QStringLiteral("pv_prompt_"); }

    // --- sent

    // "session.update" configuring transcription from the grant, with `prompt`;
    // `eventID` only for prompt updates.
    static QJsonObject sessionUpdate(const STTSessionGrant& grant, const QString& prompt,
                                     const std::optional<QString>& eventID);
    // "input_audio_buffer.append" with `piece` (at most maxAudioPieceBytes) in base64.
    static QJsonObject audioAppend(const QByteArray& piece);
    // "input_audio_buffer.commit".
    static QJsonObject commit();
    // "pv.turn": the relay's turn announcement; "app" only when given.
    static QJsonObject turnAnnouncement(const QString& id, const QString& context, const std::optional<QString>& app);
    // The part of `prompt` after `basePrompt` (empty when the prompt does not begin with
    // it), cut to maxTurnContextUnits; a surrogate pair cut in half becomes U+FFFD.
    static QString turnContext(const QString& prompt, const QString& basePrompt);

    // Compact JSON text of one message.
    static QString serialized(const QJsonObject& message);

    // --- read

    // A message worth looking at: a JSON object with a string "type".
    struct Incoming {
        QString type;
        QJsonObject object;
    };
    // Nothing for text that is not JSON, not an object, or has no string "type".
    static std::optional<Incoming> read(const QString& text);

    // The event a message stands for: committed, delta, completed or failed.
    // Nothing for "error" (see below), "session.updated" and every other type.
    static std::optional<STTEvent> event(const Incoming& message);

    static bool isSessionUpdated(const Incoming& message);
    static bool isError(const Incoming& message);
    // The string "code" of an "error" message's "error" object, stripped of control
    // characters; nothing when it is missing, not a string or empty once stripped.
    static std::optional<QString> errorCode(const Incoming& message);
    // Whether an "error" message rejects one of our prompt updates (its "event_id"
    // begins with promptEventPrefix()).
    static bool rejectsPromptUpdate(const Incoming& message);

private:
    static QString repairedSurrogates(QString text);
};
