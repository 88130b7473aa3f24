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
