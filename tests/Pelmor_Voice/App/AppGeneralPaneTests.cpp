// What the application gives the settings' general pane: its settings model, the menu and
// status item after a mode switch, the automatic-update handler, the feedback form, and a
// start-at-login switch over its own login item that follows the build's eligibility.
#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/GeneralPane.h"
#include "Pelmor_Voice/LoginItemSwitch.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/fake/TestLogSink.h"

#include <gtest/gtest.h>

TEST(AppGeneralPane, TheDependenciesComeFromTheApplicationsOwnObjects)
{
    ShellTestSupport::LanguageScope language;
    auto sink = TestLogSink::install();
    AppHarness app;
    app.loginItemEligible = true;
    app.auth.defaults->setBool(StoredEngineSettings::automaticUpdatesKey(), false);
    ASSERT_TRUE(app.launch());
    AppDelegate& delegate = *app.delegate;

    GeneralPaneDependencies deps = delegate.generalPaneDependencies();
    EXPECT_EQ(deps.model, &delegate.settingsModel());
    EXPECT_FALSE(deps.autoInstallUpdates) << "as stored when the window is built";
    EXPECT_FALSE(deps.onOpenMeetings) << "the window's own";
    EXPECT_EQ(deps.stats.defaults, app.auth.defaults.get());
    ASSERT_TRUE(deps.meetingModelReady);
    EXPECT_FALSE(deps.meetingModelReady()) << "no meeting coordinator in this build";

    const qsizetype builds = app.log->calls().count(QStringLiteral("menu.build"));
    ASSERT_TRUE(deps.onLocalDictationToggled);
    deps.onLocalDictationToggled(true);
    EXPECT_EQ(app.log->calls().count(QStringLiteral("menu.build")), builds + 1);
    EXPECT_TRUE(app.log->calls().last().startsWith(QStringLiteral("status."))) << "then the status item";

    ASSERT_TRUE(deps.onAutoInstallUpdatesChange);
    deps.onAutoInstallUpdatesChange(true);
    EXPECT_TRUE(StoredEngineSettings::automaticUpdates(*app.auth.defaults));

    ASSERT_TRUE(deps.onOpenFeedback);
    deps.onOpenFeedback();
    EXPECT_NE(delegate.feedbackWindow(), nullptr);
    delegate.closeFeedbackWindow();

    // One switch for every pane, over the application's login item.
    ASSERT_NE(deps.loginItem, nullptr);
    EXPECT_EQ(delegate.generalPaneDependencies().loginItem, deps.loginItem);
    const qsizetype calls = app.loginItem->calls().size();
    deps.loginItem->apply(false);
    deps.loginItem->settled().waitForFinished();
    EXPECT_EQ(app.loginItem->status(), LoginItem::Status::notRegistered);
    EXPECT_TRUE(app.loginItem->calls().mid(calls).contains(QStringLiteral("unregister")));
    EXPECT_EQ(sink->lines(QStringLiteral("app")).filter(QStringLiteral("login item")).last(),
              QStringLiteral("login item status=0"));
}
