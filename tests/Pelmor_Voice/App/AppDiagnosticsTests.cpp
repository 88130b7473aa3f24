/*
 * Checks, for a signed-out and a signed-in launch, which owner the diagnostics trail is bound to,
 * where its directory lies and which event lines it holds. Each pass builds its own harness, marks
 * onboarding done, launches, then flushes storage before reading.
 */
#include "AppHarness.h"

#include "Pelmor_Voice/Diagnostics.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Parses each stored line as a JSON object and takes its name field; a line that fails to parse
// gives an empty string, so the result stays one entry per line.
QStringList names(const QStringList& lines)
{
    QStringList result;
    for (const QString& line : lines)
        result.append(QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("name")).toString());
    return result;
}

TEST(AppDiagnostics, LaunchBindsTheAuthorisedUserAndKeepsOthersAnonymous)
{
    for (const bool signedIn : { false, true }) {
        SCOPED_TRACE(signedIn ? "authorised" : "signed out");
        AppHarness app;
        if (signedIn)
            app.storeSignedInSession(true, false);
        app.auth.defaults->setBool("onboardingCompleted", true);
        app.make();
        ASSERT_TRUE(app.launch());
        Diagnostics& diagnostics = app.delegate->diagnostics();
        // Flushed first so that lines() sees what the launch wrote.
        diagnostics.flushStorage();

        ASSERT_TRUE(diagnostics.directory());
        if (signedIn) {
            EXPECT_EQ(diagnostics.owner(), QStringLiteral("u1"));
            EXPECT_TRUE(diagnostics.directory()->endsWith(QStringLiteral("/Diagnostics/u1")));
            EXPECT_EQ(names(diagnostics.lines()).count(QStringLiteral("app_launch")), 1);
        } else {
            // Signed out, nothing is bound and no app_launch line is written.
            EXPECT_FALSE(diagnostics.owner());
            EXPECT_TRUE(diagnostics.directory()->endsWith(QStringLiteral("/Diagnostics/anonymous")));
            EXPECT_TRUE(diagnostics.lines().isEmpty());
        }
    }
}

} // namespace
