/*
 * Checks a backend address taken from the environment and prefers it over the build's base URL
 * when it is acceptable. parse accepts only absolute URLs that have a host; of those, https is
 * taken for any host and http only when the host is localhost or a loopback IP. effectiveBaseURL
 * reads the variable, logs whether the override was taken or refused, and otherwise falls back to
 * the build's URL.
 */
#include "Pelmor_Voice/BackendURLOverride.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Platform/Log.h"

#include <QHostAddress>

std::optional<QUrl> BackendURLOverride::parse(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme != QLatin1String("http"))
        return std::nullopt;
    const QString host = url.host();
    const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || QHostAddress(host).isLoopback();
    return loopback ? std::optional<QUrl>(url) : std::nullopt;
}

std::optional<QUrl> BackendURLOverride::effectiveBaseURL()
{
    const QString text = qEnvironmentVariable(variableName().toUtf8().constData());
    if (text.isEmpty())
        return AppIdentity::apiBaseURL();
    if (std::optional<QUrl> url = parse(text)) {
        Logger(QStringLiteral("app")).notice("backend_override", { { "url", Log::safeUrl(*url) } });
        return url;
    }
    // A refused value is logged without its text, and the build's URL is used instead.
    Logger(QStringLiteral("app")).error("backend_override_refused", {});
    return AppIdentity::apiBaseURL();
}
