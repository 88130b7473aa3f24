// The program's own crash reports end to end: a running copy killed with SIGSEGV leaves a
// record, the next launch turns it into a report of this application, and with statistics
// on, counts it as one "crash".
#include "AppSession.h"
#include "DesktopPrerequisites.h"

#include "Pelmor_Voice/Diagnostics.h"
#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

#if defined(PV_APP_EXECUTABLE)

// Skips, rather than fails, when the desktop or a tool is missing or the private session cannot
// start, and prints the reason the helper returned.
TEST(AppCrashReports, AKilledCopyLeavesAReportThatTheNextLaunchCollects)
{
    if (const auto missing = DesktopPrerequisites::missingDisplayOrTool())
        GTEST_SKIP() << *missing;
    AppSession session;
    if (const auto failed = DesktopPrerequisites::startSession(session))
        GTEST_SKIP() << *failed;
    LoopbackServer server;
    const QString statsPath = QStringLiteral("/v1/api/stats");
    // Every statistics POST gets status 200 with an empty JSON object, and the server records each
    // one so that crashEvents can count them.
    server.respond("POST", statsPath, ScriptedResponse::json(200, QJsonObject {}));
    {
        // The settings are written and flushed inside their own scope, so the file is complete
        // before either launch reads it; statistics must be on for a crash to be counted.
        Defaults settings(session.settingsFile());
        settings.setBool("anonymousStatsEnabled", true);
        ASSERT_TRUE(settings.flush());
    }
    const QString marker = session.applicationSupportFolder() + QStringLiteral("/Diagnostics/anonymous/anon-crash-since");
    // Rereads every recorded stats request on each call and counts the bodies whose error_code is
    // "crash". Because it rereads, it can be polled inside waitUntil.
    const auto crashEvents = [&] {
        int count = 0;
        for (const RecordedRequest& request : server.requests(statsPath))
            count += request.json().object().value("error_code").toString() == QLatin1String("crash") ? 1 : 0;
        return count;
    };

    // Both launches share one environment, so the second sees the first's home, settings and
    // CrashReports folder, and its statistics go to the loopback server's /v1 base.
    const QProcessEnvironment environment = session.programEnvironment({}, server.url(QStringLiteral("/v1")));
    const QDir reports(session.applicationSupportFolder() + QStringLiteral("/CrashReports"));

    {
        AppSession::Program first(environment, { QStringLiteral("--mock-engine") });
        ASSERT_TRUE(first.waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << first.log().toStdString();
        // The first scan of an installation only sets the marker.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QFile::exists(marker); }, 10000));
        ::kill(pid_t(first.process().processId()), SIGSEGV);
        // The process died by signal, so Qt reports CrashExit rather than a normal exit code.
        ASSERT_TRUE(first.process().waitForFinished(10000));
        EXPECT_EQ(first.process().exitStatus(), QProcess::CrashExit);
    }
    // The killed copy itself reported nothing; all it left is the pending record.
    EXPECT_EQ(crashEvents(), 0);
    const QStringList records = reports.entryList({ QStringLiteral("*.pending") }, QDir::Files);
    // On failure, the message lists every file in the folder to show what was left instead.
    ASSERT_EQ(records.size(), 1) << reports.entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();

    // This launch is not killed; it turns the record into a report and logs the signal by name.
    AppSession::Program second(environment, { QStringLiteral("--mock-engine") });
    ASSERT_TRUE(second.waitForLine(QStringLiteral("crash-reports info: crash_report_collected signal=SIGSEGV"), 20000))
        << second.log().toStdString();
    // Collecting replaces the single .pending record with a single .ips report.
    EXPECT_TRUE(reports.entryList({ QStringLiteral("*.pending") }, QDir::Files).isEmpty());
    const QStringList collected = reports.entryList({ QStringLiteral("*.ips") }, QDir::Files);
    ASSERT_EQ(collected.size(), 1);
    QFile report(reports.filePath(collected.first()));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // The report must yield a signature for this build's identifier. SI_USER is expected because
    // the signal came from kill() and not from a real fault.
    const std::optional<QString> signature
        = Diagnostics::crashSignature(report.readAll(), BuildSettings::current().identifier);
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(signature->startsWith(QStringLiteral("type=SI_USER\nsignal=SIGSEGV"))) << signature->toStdString();

    // Polled, because the upload may come after the collection line. The count must be exactly
    // one, so that the crash is counted once across both launches.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return crashEvents() == 1; }, 10000)) << crashEvents();
    second.terminate();
}

#endif
