#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;

// Posts anonymous statistics documents and forgets them: no cookies are sent or kept,
// nothing is cached, no credentials are offered or reused, and redirects are not followed
// (a redirect is an answer like any other). Answers, failures and time-outs are all
// dropped without a trace.
//
// The feedback and subscription clients post through the same rules with `post`, which
// waits for the answer instead.
//
// Main thread only (it owns a network manager); the transfers themselves never block it.
class AnonymousStatsSender final {
public:
    // What a post was answered with: the HTTP status, none when the answer was not HTTP.
    struct Answer {
        std::optional<int> status;
        QByteArray body;
    };

    AnonymousStatsSender();
    ~AnonymousStatsSender();
    AnonymousStatsSender(const AnonymousStatsSender&) = delete;
    AnonymousStatsSender& operator=(const AnonymousStatsSender&) = delete;

    // Starts a POST of `body` with `request`'s URL, headers and transfer time-out; returns at once.
    void send(QNetworkRequest request, const QByteArray& body);

    // Posts `body` and waits for the answer, whatever its status. Throws `NetworkError`
    // when no answer came (offline, refused, dropped, timed out: `TimedOut` when the
    // request's transfer time-out ran out).
    QCoro::Task<Answer> post(QNetworkRequest request, QByteArray body);

    // The sender of the program's statistics, feedback and subscriptions; made on first
    // use on the main thread and never destroyed.
    static AnonymousStatsSender& shared();

    // Transfers started and not yet ended.
    int inFlight() const { return *m_inFlight; }

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<int> m_inFlight = std::make_shared<int>(0);
};
