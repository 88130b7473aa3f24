/*
 * Builds the JSON messages sent over the realtime transcription connection and parses the ones
 * that come back, keeping no state. Outgoing messages are built as QJsonObject values (session
 * configuration from a grant, base64 audio pieces, commits, relay turn announcements), and
 * serialized turns any of them into compact text. Incoming text must first pass read, which keeps
 * only JSON objects with a string "type". The resulting Incoming is then classified by event,
 * isSessionUpdated, isError, errorCode and rejectsPromptUpdate.
 */
#include "DictationEngine/RealtimeSTTMessages.h"

#include "DictationEngine/STTSessionGrant.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/Support/SpeechLanguagePolicy.h"
#include "Platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// When Json::string yields nothing, the caller gets an empty string instead of an optional, so
// event fields such as item ids come out empty rather than absent.
QString stringOrEmpty(const QJsonObject& object, const QString& key)
{
    return Json::string(object, key).value_or(QString());
}

} // namespace

QJsonObject RealtimeSTTMessages::sessionUpdate(const STTSessionGrant& grant, const QString& prompt,
                                               const std::optional<QString>& eventID)
{
    using Engine::SpeechLanguagePolicy;
    const QStringList languages =
        SpeechLanguagePolicy::baseLanguageCodes(grant.session.languages, SpeechLanguagePolicy::defaultLanguages());

    QJsonObject transcription{
        {"model", grant.model},
        {"languages", QJsonArray::fromStringList(languages)},
        {"prompt", prompt},
        {"keywords", QJsonArray::fromStringList(grant.session.keywords)},
    };
    // An empty delay string counts as no delay, so the key is left out rather than sent empty.
    if (grant.session.delay && !grant.session.delay->isEmpty())
        transcription.insert(QStringLiteral("delay"), *grant.session.delay);

    // The audio format is fixed at 24000 Hz PCM, which is what makes maxAudioPieceBytes of 48000
    // one second of 16-bit mono.
    const QJsonObject input{
        {"format", QJsonObject{{"type", "audio/pcm"}, {"rate", 24000}}},
        {"transcription", transcription},
        // The pipeline commits segments itself.
        {"turn_detection", QJsonValue(QJsonValue::Null)},
    };
    QJsonObject message{
        {"type", "session.update"},
        {"session", QJsonObject{{"type", "transcription"}, {"audio", QJsonObject{{"input", input}}}}},
    };
    // Prompt updates carry an id starting with promptEventPrefix so that rejectsPromptUpdate can
    // match a later error to them; the first configuration passes none.
    if (eventID)
        message.insert(QStringLiteral("event_id"), *eventID);
    return message;
}

QJsonObject RealtimeSTTMessages::audioAppend(const QByteArray& piece)
{
    return QJsonObject{
        {"type", "input_audio_buffer.append"},
        {"audio", QString::fromLatin1(piece.toBase64())},
    };
}

QJsonObject RealtimeSTTMessages::commit()
{
    return QJsonObject{{"type", "input_audio_buffer.commit"}};
}

QJsonObject RealtimeSTTMessages::turnAnnouncement(const QString& id, const QString& context,
                                                  const std::optional<QString>& app)
{
    QJsonObject message{{"type", "pv.turn"}, {"id", id}, {"context", context}};
    if (app)
        message.insert(QStringLiteral("app"), *app);
    return message;
}

QString RealtimeSTTMessages::turnContext(const QString& prompt, const QString& basePrompt)
{
    // Example: with base prompt "Hi. " and prompt "Hi. notes", the context is "notes"; a prompt
    // that drops or changes the base yields no context at all.
    if (!prompt.startsWith(basePrompt))
        return QString();
    // Example: if the tail is 401 units and units 399 and 400 form a surrogate pair, left(400)
    // keeps the high half alone at the end, and it becomes U+FFFD.
    return repairedSurrogates(prompt.mid(basePrompt.size()).left(maxTurnContextUnits));
}

QString RealtimeSTTMessages::repairedSurrogates(QString text)
{
    // A lone surrogate would not survive UTF-8 encoding; the cut can leave one at
    // the end, and the base prompt's length can leave one at the start.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // A valid pair is stepped over as a whole; a high half without a following low half, or a
        // stray low half, becomes U+FFFD. The length never changes, so indexing stays valid during
        // the walk.
        if (unit.isHighSurrogate()) {
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else
                text[i] = QChar::ReplacementCharacter;
        } else if (unit.isLowSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

QString RealtimeSTTMessages::serialized(const QJsonObject& message)
{
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

std::optional<RealtimeSTTMessages::Incoming> RealtimeSTTMessages::read(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Malformed text, arrays and scalars all give nothing, and callers then skip the message.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto type = Json::string(object, QStringLiteral("type"));
    if (!type)
        return std::nullopt;
    return Incoming{*type, object};
}

std::optional<STTEvent> RealtimeSTTMessages::event(const Incoming& message)
{
    const QJsonObject& object = message.object;
    // previous_item_id stays optional, unlike the other fields, which become empty strings when
    // missing.
    if (message.type == QLatin1String("input_audio_buffer.committed"))
        return STTEvent::committed(stringOrEmpty(object, QStringLiteral("item_id")),
                                   Json::string(object, QStringLiteral("previous_item_id")));
    if (message.type == QLatin1String("conversation.item.input_audio_transcription.delta"))
        return STTEvent::delta(stringOrEmpty(object, QStringLiteral("item_id")),
                               stringOrEmpty(object, QStringLiteral("delta")));
    if (message.type == QLatin1String("conversation.item.input_audio_transcription.completed"))
        return STTEvent::completed(stringOrEmpty(object, QStringLiteral("item_id")),
                                   stringOrEmpty(object, QStringLiteral("transcript")));
    if (message.type == QLatin1String("conversation.item.input_audio_transcription.failed")) {
        // A missing or non-object "error" value gives an empty object, so the reason ends up
        // empty.
        const QJsonObject error = object.value(QLatin1String("error")).toObject();
        QString reason = stringOrEmpty(error, QStringLiteral("code"));
        // The message may quote what was said; the type is enough when no code is given.
        if (reason.isEmpty())
            reason = stringOrEmpty(error, QStringLiteral("type"));
        return STTEvent::failed(stringOrEmpty(object, QStringLiteral("item_id")), reason);
    }
    return std::nullopt;
}

bool RealtimeSTTMessages::isSessionUpdated(const Incoming& message)
{
    return message.type == QLatin1String("session.updated");
}

bool RealtimeSTTMessages::isError(const Incoming& message)
{
    return message.type == QLatin1String("error");
}

std::optional<QString> RealtimeSTTMessages::errorCode(const Incoming& message)
{
    return backendErrorCode(message.object);
}

bool RealtimeSTTMessages::rejectsPromptUpdate(const Incoming& message)
{
    const auto error = Json::object(message.object, QStringLiteral("error"));
    if (!error)
        return false;
    const auto eventID = Json::string(*error, QStringLiteral("event_id"));
    // Example: an error with event_id "pv_prompt_3" matches; an error without event_id, or whose
    // event_id sits only at the top level, does not.
    return eventID && eventID->startsWith(promptEventPrefix());
}
