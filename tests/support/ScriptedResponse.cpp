/*
 * Builds ScriptedResponse values for the loopback server. The factories fill in status, body and
 * headers. The with-functions copy the response and change one field, so a base response stays
 * untouched. Server-sent events are encoded to bytes here and become chunked parts, one per event,
 * each with its event's delay.
 */
#include "support/ScriptedResponse.h"

#include <QJsonDocument>

QByteArray ServerSentEvent::encoded() const
{
    QByteArray out;
    if (!event.isEmpty())
        out += "event: " + event + '\n';
    // An empty payload still needs one data line, or clients drop the event.
    const QList<QByteArray> lines = data.isEmpty() ? QList<QByteArray>{QByteArray()} : data.split('\n');
    for (const QByteArray& line : lines)
        out += "data: " + line + '\n';
    // The blank line ends the event; without it the client keeps buffering.
    out += '\n';
    return out;
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    ScriptedResponse response;
    response.status = status;
    response.body = body;
    // An empty body carries no Content-Type header.
    if (!body.isEmpty())
        response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return response;
}

ScriptedResponse ScriptedResponse::json(int status, const QJsonObject& body)
{
    return text(status, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

ScriptedResponse ScriptedResponse::json(int status, const QJsonArray& body)
{
    return text(status, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

ScriptedResponse ScriptedResponse::chunked(const QList<ResponsePart>& parts, const QByteArray& contentType)
{
    ScriptedResponse response;
    response.parts = parts;
    response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return response;
}

ScriptedResponse ScriptedResponse::events(const QList<ServerSentEvent>& events)
{
    QList<ResponsePart> parts;
    // Each event's delay becomes its part's delay, so the events go out spaced as scripted.
    for (const ServerSentEvent& event : events)
        parts.append(ResponsePart{event.encoded(), event.delayMs});
    ScriptedResponse response = chunked(parts, "text/event-stream");
    response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
    return response;
}

ScriptedResponse ScriptedResponse::dropConnection()
{
    ScriptedResponse response;
    response.dropWithoutResponse = true;
    return response;
}

ScriptedResponse ScriptedResponse::withHeader(const QByteArray& name, const QByteArray& value) const
{
    // Copies rather than mutates, so one base response can seed several variants.
    ScriptedResponse copy = *this;
    copy.headers.append(qMakePair(name, value));
    return copy;
}

ScriptedResponse ScriptedResponse::delayedBy(int ms) const
{
    ScriptedResponse copy = *this;
    copy.delayMs = ms;
    return copy;
}

ScriptedResponse ScriptedResponse::droppedAfter(int partCount) const
{
    ScriptedResponse copy = *this;
    // droppedAfter(0) sends only the head before dropping; the default of -1 means no drop.
    copy.dropAfterParts = partCount;
    return copy;
}

// The hold is shared, so releasing it frees every response that carries it.
ScriptedResponse ScriptedResponse::heldBy(std::shared_ptr<ResponseHold> responseHold) const
{
    ScriptedResponse copy = *this;
    copy.hold = std::move(responseHold);
    return copy;
}

QByteArray ScriptedResponse::header(const QByteArray& name) const
{
    // The first match wins, so a header added twice with withHeader reports its first value.
    for (const auto& field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return {};
}
