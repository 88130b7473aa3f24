// Where the Google sign-in and Calendar API are reached: the build's origins and the
// development override.
#include "Pelmor_Voice/GoogleEndpoints.h"
#include "Platform/BuildSettings.h"

#include <gtest/gtest.h>

// The build's origins get Google's fixed paths appended. The issuer is the accounts origin as it
// is, and the Calendar API base ends in a slash so that relative request paths resolve below v3/.
TEST(GoogleEndpoints, TheBuildsOriginsGetGooglesPaths)
{
    BuildSettings settings;
    settings.googleAccountsURL = QStringLiteral("https://accounts.google.com");
    settings.googleTokenURL = QStringLiteral("https://oauth2.googleapis.com");
    settings.googleCalendarAPIURL = QStringLiteral("https://www.googleapis.com");
    const GoogleEndpoints endpoints = GoogleEndpoints::fromBuild(settings);
    EXPECT_EQ(endpoints.authorization, QUrl("https://accounts.google.com/o/oauth2/v2/auth"));
    EXPECT_EQ(endpoints.token, QUrl("https://oauth2.googleapis.com/token"));
    EXPECT_EQ(endpoints.issuer, QUrl("https://accounts.google.com"));
    EXPECT_EQ(endpoints.calendarAPI, QUrl("https://www.googleapis.com/calendar/v3/"));

    // Secrets travel there: plain http off the machine leaves the endpoint empty.
    settings.googleTokenURL = QStringLiteral("http://tokens.example.com");
    EXPECT_TRUE(GoogleEndpoints::fromBuild(settings).token.isEmpty());
}

TEST(GoogleEndpoints, TheDevelopmentOverrideTakesOnlySecureOrLoopbackAddresses)
{
    // The override variable is saved here and put back at the end, so later tests see the
    // environment they started with. An empty saved value is treated as unset.
    const QByteArray name = GoogleEndpoints::overrideVariableName().toUtf8();
    const QByteArray saved = qgetenv(name.constData());
    struct Case {
        const char* value;
        const char* token; // the token endpoint that results
    };
    // A rejected override falls back to the build's own token endpoint, so the expected value for
    // those cases is read from the build settings.
    const GoogleEndpoints build = GoogleEndpoints::fromBuild(BuildSettings::current());
    const Case cases[] = {
        {"http://127.0.0.1:8123/google", "http://127.0.0.1:8123/google/token"},
        {"https://staging.example.com/g", "https://staging.example.com/g/token"},
        {"http://staging.example.com/g", nullptr},
        {"file:///tmp/g", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv(name.constData(), c.value);
        // Called after each qputenv, so each case's value is already in place when the endpoints
        // are worked out.
        const GoogleEndpoints endpoints = GoogleEndpoints::effective();
        EXPECT_EQ(endpoints.token, c.token ? QUrl(QString::fromLatin1(c.token)) : build.token);
    }
    if (saved.isEmpty())
        qunsetenv(name.constData());
    else
        qputenv(name.constData(), saved);
}
