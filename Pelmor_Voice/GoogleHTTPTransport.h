#pragma once

#include "Platform/CancellationToken.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>

class QNetworkAccessManager;
class Scheduler;

// What one HTTP exchange with Google answered: the status and the body, whatever the
// status. `isHTTP` is false when the answer was not an HTTP response at all.
struct GoogleHTTPReply {
    int status = 0;
    QByteArray body;
    bool isHTTP = true;
};

// Performs one exchange: the request, its method ("GET", "POST") and body.
using GoogleHTTPRequest =
    std::function<QCoro::Task<GoogleHTTPReply>(QNetworkRequest request, QByteArray method, QByteArray body,
                                               CancellationToken token)>;

// The HTTP client of the Google sign-in and Calendar API. Every request carries a secret,
// so nothing is cached, no cookie is kept, no redirect is followed (a 3xx is the answer,
// and its target receives nothing), and requests go only to https or to a loopback host.
// A transfer that receives nothing for `stallSeconds`, or takes longer than `capSeconds`
// in all, fails with `NetworkError` TimedOut. Main thread only.
class GoogleHTTPTransport final : public QObject {
    Q_OBJECT
public:
    struct Limits {
        double stallSeconds = 25;
        double capSeconds = 60;
    };

    GoogleHTTPTransport(Scheduler& scheduler, Limits limits, QObject* parent = nullptr);
    explicit GoogleHTTPTransport(Scheduler& scheduler, QObject* parent = nullptr);

    // Throws `NetworkError` when no HTTP answer came (InsecureConnectionRefused, before
    // anything is sent, for a URL that may not carry secrets) and `CancellationError`
    // when `token` is cancelled; the transfer is then aborted.
    QCoro::Task<GoogleHTTPReply> send(QNetworkRequest request, QByteArray method, QByteArray body,
                                      CancellationToken token);

    // `send` as a request function; the transport must outlive its callers.
    GoogleHTTPRequest requestFunction();

private:
    Scheduler& m_scheduler;
    Limits m_limits;
    QNetworkAccessManager* m_network;
};
