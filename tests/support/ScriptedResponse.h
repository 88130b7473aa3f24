#pragma once

#include "support/RecordedRequest.h"
#include "support/ResponseHold.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <memory>

// One piece of a chunked response body, sent `delayMs` after the previous piece
// (the first one counts from the response head).
struct ResponsePart {
    QByteArray bytes;
    int delayMs = 0;
};

// One server-sent event: optional "event:" name, then the data (each line of it becomes
// a "data:" line), ended by a blank line. Sent `delayMs` after the previous event.
struct ServerSentEvent {
    QByteArray data;
    QByteArray event;
    int delayMs = 0;

    // The event as it goes on the wire: "event: name\ndata: ...\n\n".
    QByteArray encoded() const;
};

// What the loopback server does with one request. Plain fields, so a test can build one
// by hand; the factories and with-functions below cover the usual shapes.
//
// Order of events: wait for `hold` (if any), wait `delayMs`, then either drop the
// connection (dropWithoutResponse) or send the head and the body. With `parts` the body
// goes chunked, piece by piece; with dropAfterParts >= 0 the connection drops after that
// many pieces, without the final chunk, like a connection lost mid-stream.
struct ScriptedResponse {
    int status = 200;
    HttpHeaders headers;           // Content-Length / Transfer-Encoding are added unless set here
    QByteArray body;               // sent whole, with Content-Length (unless `parts` is not empty)
    QList<ResponsePart> parts;     // not empty: a chunked body
    int delayMs = 0;               // wait before sending anything
    bool dropWithoutResponse = false;
    int dropAfterParts = -1;       // >= 0: head and this many parts (no parts: the head only), then a drop
    std::shared_ptr<ResponseHold> hold;

    static ScriptedResponse text(int status, const QByteArray& body,
                                 const QByteArray& contentType = "text/plain; charset=utf-8");
    static ScriptedResponse json(int status, const QJsonObject& body);
    static ScriptedResponse json(int status, const QJsonArray& body);
    static ScriptedResponse chunked(const QList<ResponsePart>& parts,
                                    const QByteArray& contentType = "application/octet-stream");
    // A text/event-stream response with one chunk per event.
    static ScriptedResponse events(const QList<ServerSentEvent>& events);
    // Closes the connection without answering. QNetworkAccessManager may re-send a request
    // whose connection closed before any answer, so the route can see it more than once.
    static ScriptedResponse dropConnection();

    // Copies with one thing changed, for chaining: text(200, "x").withHeader("ETag", "1").delayedBy(50)
    [[nodiscard]] ScriptedResponse withHeader(const QByteArray& name, const QByteArray& value) const;
    [[nodiscard]] ScriptedResponse delayedBy(int ms) const;
    [[nodiscard]] ScriptedResponse droppedAfter(int partCount) const;
    [[nodiscard]] ScriptedResponse heldBy(std::shared_ptr<ResponseHold> responseHold) const;

    // The value of header `name` set on this response, any case; empty when not set.
    QByteArray header(const QByteArray& name) const;
};
