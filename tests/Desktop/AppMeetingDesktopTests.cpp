// The meetings in the program itself: the developer meeting command handed over by a second
// copy reaches the meeting coordinator only with the diagnostics setting on, and a quit
// while the command runs ends the program cleanly.
#include "AppSession.h"
#include "DesktopPrerequisites.h"

#include "Platform/Defaults.h"
#include "support/TestEnvironment.h"

#include <QThread>

#include <gtest/gtest.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

class AppMeetingDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool())
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session))
            GTEST_SKIP() << *failed;
    }

    // The coordinator's answers to a start: started, refused, failed or cancelled.
    static QStringList startAnswers(AppSession::Program& program)
    {
        return program.lines(QStringLiteral("meetings ")).filter(QStringLiteral("meeting_recording_start"));
    }

    AppSession session;
};

} // namespace

TEST_F(AppMeetingDesktop, TheDiagnosticMeetingCommandStartsARecordingOnlyWithDiagnosticsOn)
{
    for (const bool diagnostics : {false, true}) {
        SCOPED_TRACE(diagnostics ? "diagnostics on" : "diagnostics off");
        {
            Defaults settings(session.settingsFile());
            settings.setBool("onboardingCompleted", true);
            settings.setBool("diagnostics", diagnostics);
            ASSERT_TRUE(settings.flush());
        }
        const QProcessEnvironment environment = session.programEnvironment();
        AppSession::Program first(environment, {QStringLiteral("--mock-engine")});
        ASSERT_TRUE(first.waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << first.log().toStdString();

        AppSession::Program second(environment, {QStringLiteral("--mock-engine"),
                                                 QStringLiteral("pelmorvoice://diagnostic/meeting?seconds=30")});
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second.process().state() == QProcess::NotRunning; }, 15000))
            << second.log().toStdString();
        ASSERT_TRUE(first.waitForLine(QStringLiteral("app info: single_instance_activated urls=1"), 5000))
            << first.log().toStdString();

        if (diagnostics) {
            EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !startAnswers(first).isEmpty(); }, 10000))
                << first.log().toStdString();
        } else {
            TestEnvironment::waitUntil([] { return false; }, 1000);
            EXPECT_TRUE(startAnswers(first).isEmpty()) << first.log().toStdString();
        }
        // A quit while the command runs: whatever was recorded is stopped and saved first.
        EXPECT_EQ(first.terminate(), std::optional<int>(0)) << first.log().toStdString();
        EXPECT_EQ(first.lines(QStringLiteral("app default: quit_sequence")).size(), 1);
    }
}

#endif
