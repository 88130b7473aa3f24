#pragma once

#include "Pelmor_Voice/AnonymousStatsSender.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class Defaults;

// Sends what the user wrote in the bug report form to "api/feedback": the message, an
// optional contact address, optionally the diagnostic log, and the same context fields as
// the statistics. It checks the input first, sends one JSON request and answers only
// success or an error; nothing is retried, stored or logged.
//
// The installation id of the statistics goes only with an anonymous report (statistics
// on, no bearer token, no contact address), so the statistics never meet an account or an
// address. The bearer token goes only to https, or to http on a loopback host.
//
// Main thread only. The client keeps no state of its own; sends may overlap.
class FeedbackClient final {
public:
    enum class Category { bug, feedback };

    // One report as the form hands it over.
    struct Report {
        QString id;
        Category category = Category::bug;
        QString message; // as typed; trimmed here
        std::optional<QString> email; // as typed; trimmed here, empty counts as none
        bool attachLogs = false;
        std::optional<QString> logs;
        bool localMode = false;
        std::optional<QString> accessToken;
    };

    // The backend base URL, none when the build has no backend.
    using BaseURL = std::function<std::optional<QUrl>()>;
    // Posts the body with the request's URL, headers and time-out; answers the status, or
    // throws the transport's error.
    using SendRequest = std::function<QCoro::Task<AnonymousStatsSender::Answer>(QNetworkRequest, QByteArray)>;

    static constexpr int requestTimeoutMs = 15'000;
    static constexpr qsizetype minMessageCharacters = 3;
    static constexpr qsizetype maxMessageCharacters = 5'000;
    static constexpr qsizetype maxLogCharacters = 32'000;

    // The statistics switch, installation id and update channel are read from `defaults`.
    FeedbackClient(BaseURL baseURL, SendRequest sendRequest, Defaults& defaults);
    // `defaultBackendBaseURL()`, `defaultSendRequest()` and the standard settings.
    FeedbackClient();

    // The program's client, made on first use on the main thread and kept.
    static FeedbackClient& shared();
    // Posts through the statistics' sender (no cookies, cache, credentials or redirects).
    static SendRequest defaultSendRequest();

    // "bug" or "feedback".
    static QString categoryValue(Category category);

    // Throws `FeedbackError` (emptyMessage, invalidEmail, networkFailed) or the transport's
    // own error unchanged.
    QCoro::Task<void> send(Report report) const;

private:
    QJsonObject body(const Report& report, const QString& message, const QString& email, bool withToken) const;

    BaseURL m_baseURL;
    SendRequest m_sendRequest;
    Defaults& m_defaults;
};
