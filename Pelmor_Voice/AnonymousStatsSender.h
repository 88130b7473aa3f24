#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <memory>

class QNetworkAccessManager;

// Posts anonymous statistics documents and forgets them: no cookies are sent or kept,
// nothing is cached, no credentials are offered or reused, and redirects are not followed
// (a redirect is an answer like any other). Answers, failures and time-outs are all
// dropped without a trace.
//
// Main thread only (it owns a network manager); the transfers themselves never block it.
class AnonymousStatsSender final {
public:
    AnonymousStatsSender();
    ~AnonymousStatsSender();
    AnonymousStatsSender(const AnonymousStatsSender&) = delete;
    AnonymousStatsSender& operator=(const AnonymousStatsSender&) = delete;

    // Starts a POST of `body` with `request`'s URL, headers and transfer time-out; returns at once.
    void send(QNetworkRequest request, const QByteArray& body);

    // Transfers started and not yet ended.
    int inFlight() const { return *m_inFlight; }

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<int> m_inFlight = std::make_shared<int>(0);
};
