#pragma once

#include "Pelmor_Voice/ProductUpdatesClient.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

class Defaults;

// One product-update subscription on its way, kept apart from the card that asked for
// it: the card may go away while the request runs, and a success must still be stored.
// On success it stores `productUpdatesSubscribed` (true) and then reports; on any failure
// it only reports. The address is never logged, only the outcome.
//
// Main thread only. Made with `new` and no parent; after `start` it deletes itself once
// the request ended. The client must outlive it (the program's lives as long as the process).
class ProductUpdatesSubmission final : public QObject {
    Q_OBJECT

public:
    struct Request {
        QString email;
        bool consent = false;
        ProductUpdatesClient::Source source = ProductUpdatesClient::Source::onboardingDone;
        QString locale;
    };

    static QString subscribedKey() { return QStringLiteral("productUpdatesSubscribed"); }
    // The stored flag: true only when stored as a Boolean true.
    static bool storedSubscribed(const Defaults& defaults);

    ProductUpdatesSubmission(const ProductUpdatesClient& client, Defaults& defaults, Request request);
    ~ProductUpdatesSubmission() override;

    // Starts the request; connect to the signals first (a refusal may report at once).
    void start();

    // Submissions started and not yet ended, in this process.
    static int runningCount();

Q_SIGNALS:
    void succeeded();
    void failed();

private:
    QCoro::Task<void> run();

    const ProductUpdatesClient& m_client;
    QPointer<Defaults> m_defaults;
    Request m_request;
    bool m_started = false;
};
