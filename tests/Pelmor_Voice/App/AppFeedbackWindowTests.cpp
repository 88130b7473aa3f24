// The report-a-bug action of the application: the trail made ready first, one window
// brought forward while it is visible, a new form once it was closed, and the window gone
// at sign-out.
#include "AppHarness.h"

#include "Pelmor_Voice/BugReportView.h"
#include "Pelmor_Voice/Diagnostics.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StoredEngineSettings.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace {

TEST(AppFeedbackWindow, AVisibleWindowIsBroughtForwardAndAClosedOneGivesWayToANewForm)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    app.make();
    ASSERT_TRUE(app.launch());

    app.delegate->reportBug();
    BugReportView* first = app.delegate->feedbackWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    EXPECT_EQ(first->windowTitle(), localized("feedback.title"));
    EXPECT_EQ(first->size(), QSize(560, 510));
    // With no stored session the form runs in local mode and the trail is the anonymous one.
    EXPECT_TRUE(first->localMode()) << "nobody signed in";
    EXPECT_TRUE(app.delegate->diagnostics().directory()->endsWith("/Diagnostics/anonymous"));
    first->setDescription(QStringLiteral("Half a sentence"));
    const QString firstID = first->reportID();

    // A second request while the window is visible reuses it: the same pointer, with the
    // half-written description still there.
    app.delegate->reportBug();
    EXPECT_EQ(app.delegate->feedbackWindow(), first) << "the same window";
    EXPECT_EQ(first->description(), QStringLiteral("Half a sentence"));

    first->close();
    ASSERT_EQ(app.delegate->feedbackWindow(), first) << "closing only hides it";
    EXPECT_FALSE(first->isVisible());
    // Once the window is hidden, the next request replaces the form, so the report ID is new and
    // the description is empty.
    app.delegate->reportBug();
    BugReportView* second = app.delegate->feedbackWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_NE(second->reportID(), firstID);
    EXPECT_TRUE(second->description().isEmpty());

    // Unlike close(), which only hides the window and leaves the delegate's pointer set, this
    // drops the window entirely.
    app.delegate->closeFeedbackWindow();
    EXPECT_EQ(app.delegate->feedbackWindow(), nullptr);
}

TEST(AppFeedbackWindow, ASignedInUserReportsFromTheirOwnTrailInTheirDictationMode)
{
    // Runs once with cloud and once with local dictation stored; the form's localMode must match
    // the stored setting.
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local dictation" : "cloud dictation");
        AppHarness app;
        app.storeSignedInSession(true, false);
        app.auth.defaults->setBool("onboardingCompleted", true);
        app.auth.defaults->setBool(StoredEngineSettings::localDictationKey(), local);
        app.make();
        ASSERT_TRUE(app.launch());
        // The trail is reset after launch, so the owner checked below must come from reportBug
        // binding it again, not from the launch.
        app.delegate->diagnostics().reset();
        app.delegate->reportBug();
        EXPECT_EQ(app.delegate->diagnostics().owner(), QStringLiteral("u1")) << "bound before the form opens";
        ASSERT_NE(app.delegate->feedbackWindow(), nullptr);
        EXPECT_EQ(app.delegate->feedbackWindow()->localMode(), local);
    }
}

} // namespace
