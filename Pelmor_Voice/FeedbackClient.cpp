/*
 * Validates a report, builds its JSON body and posts it through an injectable sender, turning each
 * refusal into a FeedbackError kind. send trims and checks the message and address, resolves the
 * base URL, keeps the token away from URLs that may not carry credentials, then awaits one
 * exchange and checks its status. body assembles fields from the report and from the settings in
 * m_defaults.
 */
#include "Pelmor_Voice/FeedbackClient.h"

#include "DictationEngine/BackendURL.h"
#include "DictationEngine/Support/Graphemes.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/EmailAddress.h"
#include "Pelmor_Voice/FeedbackError.h"
#include "Platform/Defaults.h"

#include <QJsonDocument>

FeedbackClient::FeedbackClient(BaseURL baseURL, SendRequest sendRequest, Defaults& defaults)
    : m_baseURL(std::move(baseURL))
    , m_sendRequest(std::move(sendRequest))
    , m_defaults(defaults)
{
}

FeedbackClient::FeedbackClient()
    : FeedbackClient([] { return defaultBackendBaseURL(); }, defaultSendRequest(), Defaults::standard())
{
}

FeedbackClient& FeedbackClient::shared()
{
    // Made once with new and never deleted, so the reference stays usable for the rest of the run.
    static FeedbackClient* instance = new FeedbackClient();
    return *instance;
}

FeedbackClient::SendRequest FeedbackClient::defaultSendRequest()
{
    return [](QNetworkRequest request, QByteArray body) {
        return AnonymousStatsSender::shared().post(std::move(request), std::move(body));
    };
}

QString FeedbackClient::categoryValue(Category category)
{
    return category == Category::feedback ? QStringLiteral("feedback") : QStringLiteral("bug");
}

QJsonObject FeedbackClient::body(const Report& report, const QString& message, const QString& email,
                                 bool withToken) const
{
    QJsonObject body{
        {QStringLiteral("id"), report.id},
        {QStringLiteral("category"), categoryValue(report.category)},
        {QStringLiteral("message"), message},
        {QStringLiteral("attach_logs"), report.attachLogs},
        {QStringLiteral("platform"), AnonymousStats::platformName()},
        {QStringLiteral("app_version"), appVersionString()},
        {QStringLiteral("os_version"), AnonymousStats::osVersionString()},
        {QStringLiteral("channel"), currentUpdateChannel(m_defaults)},
        {QStringLiteral("mode"), report.localMode ? QStringLiteral("local") : QStringLiteral("pro")},
    };
    if (!email.isEmpty())
        body.insert(QStringLiteral("contact_email"), email);
    // Logs go only when asked for and non-empty, cut to the first 32,000 graphemes.
    if (report.attachLogs && report.logs && !report.logs->isEmpty())
        body.insert(QStringLiteral("logs"), Graphemes::prefix(*report.logs, maxLogCharacters));
    // The anonymous id never travels with an account or an address.
    if (AnonymousStats::enabledSetting(m_defaults) && !withToken && email.isEmpty())
        body.insert(QStringLiteral("install_id"), AnonymousStats::installIDSetting(m_defaults));
    return body;
}

QCoro::Task<void> FeedbackClient::send(Report report) const
{
    const QString message = report.message.trimmed();
    const qsizetype length = Graphemes::count(message);
    // Counted in graphemes after trimming: "  hi  " counts 2 and fails with emptyMessage, as does
    // any message over 5,000.
    if (length < minMessageCharacters || length > maxMessageCharacters)
        throw FeedbackError(FeedbackError::Kind::emptyMessage);
    const QString email = report.email.value_or(QString()).trimmed();
    // An address of only white space trims to empty and is treated as none rather than as invalid.
    if (!email.isEmpty() && !isValidEmail(email))
        throw FeedbackError(FeedbackError::Kind::invalidEmail);
    // A missing base URL function, no URL, or an invalid one all end as networkFailed before any
    // request is made.
    const std::optional<QUrl> base = m_baseURL ? m_baseURL() : std::nullopt;
    if (!base || !base->isValid())
        throw FeedbackError(FeedbackError::Kind::networkFailed);

    // An empty token counts as no token: no Authorization header is set, and the body may then
    // carry the install id.
    const bool withToken = report.accessToken && !report.accessToken->isEmpty();
    QNetworkRequest request(BackendURL::appending(*base, QStringLiteral("api/feedback")));
    if (withToken && !BackendURL::mayCarryCredentials(request.url()))
        throw FeedbackError(FeedbackError::Kind::networkFailed);
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    if (withToken)
        request.setRawHeader("Authorization", "Bearer " + report.accessToken->toUtf8());
    // withToken is passed on so that body applies the same token test as the header when it
    // decides on the install id.
    const QByteArray bytes = QJsonDocument(body(report, message, email, withToken)).toJson(QJsonDocument::Compact);

    auto exchange = m_sendRequest(std::move(request), bytes);
    const AnonymousStatsSender::Answer answer = co_await std::move(exchange);
    // No status at all, or any status outside 200 to 299, is networkFailed; an exception from the
    // exchange itself propagates unchanged.
    if (!answer.status || *answer.status < 200 || *answer.status > 299)
        throw FeedbackError(FeedbackError::Kind::networkFailed);
}
