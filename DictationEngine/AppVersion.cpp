/*
 * Formats the client-version header value as "<short version> (<build>)" from build settings,
 * writing "0" for either part left empty.
 */
#include "DictationEngine/AppVersion.h"

#include "Platform/BuildSettings.h"

QString AppVersion::headerValue()
{
    return headerValue(BuildSettings::current());
}

QString AppVersion::headerValue(const BuildSettings& settings)
{
    const auto orZero = [](const QString& part) { return part.isEmpty() ? QStringLiteral("0") : part; };
    return orZero(settings.shortVersion) + QStringLiteral(" (") + orZero(settings.build) + QLatin1Char(')');
}
