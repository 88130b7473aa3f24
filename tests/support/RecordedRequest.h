#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

// Header fields in the order they were sent, names as written.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the loopback server received it, kept for assertions.
// Websocket handshakes are recorded too (method "GET", empty body).
struct RecordedRequest {
    QString method;        // "GET", "POST", ...
    QString path;          // decoded, without the query: "/v1/items"
    QUrlQuery query;
    QByteArray target;     // the request target exactly as sent: "/v1/items?a=b%20c"
    HttpHeaders headers;
    QByteArray body;       // de-chunked when the client sent it chunked
    int order = -1;        // arrival order across the whole server, from 0
    int connection = -1;   // which TCP connection carried it; equal ids mean a kept-alive connection

    // Value of the first header called `name`, any case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;

    // The body parsed as JSON; a null document when it isn't JSON.
    QJsonDocument json() const;
};
