#include "Platform/BuildSettings.h"

std::optional<QUrl> BuildSettings::apiBaseURL() const
{
    if (apiBaseURLText.isEmpty())
        return std::nullopt;
    const QUrl url(apiBaseURLText, QUrl::StrictMode);
    // Request paths are appended to the base, so it needs a scheme and a host to be one.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> BuildSettings::defaultBackendURL() const
{
    BuildSettings parsed;
    parsed.apiBaseURLText = defaultBackendURLText;
    const std::optional<QUrl> url = parsed.apiBaseURL();
    // The statistics carry the installation id: never in clear text.
    if (!url || url->scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return url;
}
