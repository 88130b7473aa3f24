/*
 * Chooses where model downloads come from: an environment override when it parses in strict mode
 * and passes the hub client's address check, otherwise the build's configured address.
 */
#include "LocalMeetingEngine/ModelHubEndpoint.h"

#include "LocalMeetingEngine/MeetingLog.h"
#include "LocalMeetingEngine/ModelHubClient.h"
#include "Platform/BuildSettings.h"

std::optional<QUrl> ModelHubEndpoint::parse(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!ModelHubClient::isAcceptableAddress(url))
        return std::nullopt;
    return url;
}

QUrl ModelHubEndpoint::effective()
{
    const QUrl built(BuildSettings::current().modelHubEndpoint, QUrl::StrictMode);
    const QString text = qEnvironmentVariable(variableName().toUtf8().constData());
    // An empty or unset variable means no override and logs nothing.
    if (text.isEmpty())
        return built;
    if (std::optional<QUrl> url = parse(text)) {
        MeetingLog::meetings().notice(QStringLiteral("model_hub_override"), {{"url", Log::safeUrl(*url)}});
        return *url;
    }
    // The refused text is not logged, and the build address is used instead, so a bad variable
    // never makes this fail.
    MeetingLog::meetings().error(QStringLiteral("model_hub_override_refused"), {});
    return built;
}
