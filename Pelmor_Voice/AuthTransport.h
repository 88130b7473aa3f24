#pragma once

#include "Platform/CancellationToken.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <stdexcept>

class QNetworkAccessManager;
class Scheduler;

// A reply body that had to be JSON and is not.
class JsonReplyError final : public std::runtime_error {
public:
    explicit JsonReplyError(const QString& reason) : std::runtime_error(reason.toStdString()) {}
};

// The HTTP exchanges of the account service.
//
// Every account request carries a secret (a refresh token, a sign-in code, a bearer token),
// so requests go only to https, or to http on a loopback host (test servers), and
// redirects are followed only within the same origin. Nothing is kept between runs:
// no disk cache, cookies in memory only.
class AuthTransport final : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int status = 0;
        QByteArray body;
    };

    // `scheduler` is the main thread's: cancellation from any thread hops there.
    explicit AuthTransport(Scheduler& scheduler, QObject* parent = nullptr);

    // Sends one request and answers its HTTP status and body, whatever the status.
    // Throws `NetworkError` when no HTTP answer came (InsecureConnectionRefused, before
    // anything is sent, for a URL that may not carry secrets) and `CancellationError`
    // when `token` is cancelled; the transfer is then aborted.
    QCoro::Task<Reply> send(QNetworkRequest request, QByteArray method, QByteArray body, CancellationToken token);

    // The body as a JSON object; anything else (not JSON, an array) gives an empty object.
    static QJsonObject objectOrEmpty(const QByteArray& body);
    // The body as a JSON document (an object or an array); throws `JsonReplyError` otherwise.
    static QJsonDocument document(const QByteArray& body);

private:
    Scheduler& m_scheduler;
    QNetworkAccessManager* m_network;
};
