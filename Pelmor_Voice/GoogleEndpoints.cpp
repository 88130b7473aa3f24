/*
 * Builds the authorization, token, issuer and Calendar API addresses, either each from its own
 * build origin or all under one override base taken from the environment. effective chooses
 * between the two; an override that does not parse is logged, and the build's endpoints are used.
 */
#include "Pelmor_Voice/GoogleEndpoints.h"

#include "DictationEngine/BackendURL.h"
#include "Pelmor_Voice/BackendURLOverride.h"
#include "Platform/BuildSettings.h"
#include "Platform/Log.h"

namespace {

std::optional<QUrl> origin(const QString& text)
{
    // Secrets travel to all three, so the same rule as the backend override holds.
    return BackendURLOverride::parse(text);
}

QUrl appended(const std::optional<QUrl>& base, const QString& path)
{
    // A missing origin gives an empty address rather than a path hanging from nothing.
    return base ? BackendURL::appending(*base, path) : QUrl();
}

} // namespace

GoogleEndpoints GoogleEndpoints::under(const QUrl& base)
{
    return {BackendURL::appending(base, QStringLiteral("o/oauth2/v2/auth")),
            BackendURL::appending(base, QStringLiteral("token")), base,
            BackendURL::appending(base, QStringLiteral("calendar/v3/"))};
}

GoogleEndpoints GoogleEndpoints::fromBuild(const BuildSettings& settings)
{
    const std::optional<QUrl> accounts = origin(settings.googleAccountsURL);
    const std::optional<QUrl> token = origin(settings.googleTokenURL);
    const std::optional<QUrl> calendar = origin(settings.googleCalendarAPIURL);
    // The issuer is the accounts origin itself with no path added; it is empty when that origin
    // did not parse.
    return {appended(accounts, QStringLiteral("o/oauth2/v2/auth")), appended(token, QStringLiteral("token")),
            accounts.value_or(QUrl()), appended(calendar, QStringLiteral("calendar/v3/"))};
}

GoogleEndpoints GoogleEndpoints::effective()
{
    const QString text = qEnvironmentVariable(overrideVariableName().toUtf8().constData());
    // An unset or empty variable means no override, and nothing is logged.
    if (text.isEmpty())
        return fromBuild(BuildSettings::current());
    if (const std::optional<QUrl> base = BackendURLOverride::parse(text)) {
        Logger(QStringLiteral("google-calendar")).notice(QStringLiteral("google_override"), {{"url", Log::safeUrl(*base)}});
        return under(*base);
    }
    // A refused override falls back to the build's endpoints rather than to empty ones.
    Logger(QStringLiteral("google-calendar")).error(QStringLiteral("google_override_refused"), {});
    return fromBuild(BuildSettings::current());
}
