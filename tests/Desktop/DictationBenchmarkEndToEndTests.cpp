// The dictation benchmark in the program itself: a signed-in session against the loopback
// backend, the real engine replaying the bundled fixture, and a separate window on the
// test's display (no window manager) whose focused field receives the text.
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "ForeignApplication.h"
#include "SavedAccount.h"
#include "ScopedSessionBus.h"
#include "WakeTargetProcess.h"

#include "Pelmor_Voice/DictationBenchmark.h"
#include "Platform/Defaults.h"
#include "Platform/linux/X11Workspace.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/PrivatePulseServer.h"
#include "support/RealtimeSTTService.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

class DictationBenchmarkDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool())
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session, &pulse))
            GTEST_SKIP() << *failed;

        // The backend answers every turn at once: grant, transcript and rewrite.
        const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" } };
        SavedAccount::answerRenewal(server, backend, user);
        backend.answerSessionGrant({ ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())) });
        speech.setTranscripts({ { QStringLiteral("hello"), QStringLiteral(" there") } });
        backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Hello"), QStringLiteral(" there.") }) });

        // A signed-in user with the developer diagnostics on.
        Defaults settings(session.settingsFile());
        SavedAccount::writeProfile(settings, user);
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        settings.setBool("diagnostics", true);
        ASSERT_TRUE(settings.flush());

        // Everything started from here on (the keyring write, the target) is on the session's bus.
        onSessionBus.emplace(session);
        ASSERT_TRUE(SavedAccount::storeRefreshToken());

        environment = session.programEnvironment(pulse.address(), backend.baseURL());
        // There is no tray here: its notice opens at once rather than in the middle of the runs,
        // where it would take the keyboard focus from the editor.
        environment.insert(QStringLiteral("PELMOR_VOICE_TRAY_RECHECK_SECONDS"), QStringLiteral("0.1"));
    }

    void TearDown() override { onSessionBus.reset(); }

    // Starts the program, hands it the benchmark URL as a second copy would, and answers
    // the rows of the results file once it is written.
    std::optional<QJsonArray> runBenchmark(const QString& query, int timeoutMs)
    {
        program = std::make_unique<AppSession::Program>(environment, QStringList {});
        if (!program->waitForLine(QStringLiteral("app info: launch_finished local_mode=false signed_in=true"), 20000)) {
            ADD_FAILURE() << program->log().toStdString();
            return std::nullopt;
        }
        if (!speech.waitForSessions(1, 15000)) {
            ADD_FAILURE() << "no speech connection\n" << program->log().toStdString();
            return std::nullopt;
        }
        program->waitForLine(QStringLiteral("app default: status_item_no_tray"), 5000);
        AppSession::Program second(environment, { QStringLiteral("pelmorvoice://diagnostic/benchmark?") + query });
        const QString results = session.applicationSupportFolder() + QStringLiteral("/benchmark.json");
        if (!TestEnvironment::waitUntil([&] { return QFile::exists(results); }, timeoutMs)) {
            ADD_FAILURE() << "no results file\n" << program->log().toStdString();
            return std::nullopt;
        }
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(results).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        QFile file(results);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    // Every row verified, in order, five per mode; prints the latencies' median and 90th percentile.
    void expectVerifiedRows(const QJsonArray& rows)
    {
        ASSERT_EQ(rows.size(), 10) << QJsonDocument(rows).toJson().toStdString() << program->log().toStdString();
        QList<double> latencies;
        for (int index = 0; index < 10; ++index) {
            const QJsonObject row = rows.at(index).toObject();
            SCOPED_TRACE(QJsonDocument(row).toJson().toStdString());
            EXPECT_EQ(row.value("mode").toString(), index < 5 ? "bilingual" : "english");
            EXPECT_EQ(row.value("run").toInt(-1), index % 5);
            EXPECT_EQ(row.value("target").toString(), "textedit");
            EXPECT_EQ(row.value("verified").toBool(false), true);
            EXPECT_EQ(row.value("text").toString(), "Hello there.");
            EXPECT_EQ(row.value("final_chars").toInt(), 12);
            EXPECT_DOUBLE_EQ(row.value("source_audio_seconds").toDouble(), 0.5);
            // While the engine still checks its paste the clipboard holds the pasted form
            // (with its leading space), so the match is read, not assumed.
            EXPECT_TRUE(row.value("clipboard_match").isBool());
            const double latency = row.value("release_to_visible_ms").toDouble(-1);
            EXPECT_GT(latency, 0);
            EXPECT_LT(latency, 10'000);
            latencies.append(latency);
        }
        std::sort(latencies.begin(), latencies.end());
        std::printf("release_to_visible_ms median=%.1f p90=%.1f\n", (latencies[4] + latencies[5]) / 2, latencies[8]);
    }

    AppSession session;
    PrivatePulseServer pulse;
    LoopbackServer server;
    EngineBackendRoutes backend { server };
    RealtimeSTTService speech { server };
    QProcessEnvironment environment;
    std::unique_ptr<AppSession::Program> program;
    std::optional<ScopedSessionBus> onSessionBus;
};

} // namespace

TEST_F(DictationBenchmarkDesktop, TenTurnsReplayIntoAQtEditorsFieldAndAreTimed)
{
    // A Qt window that carries GNOME Text Editor's desktop-file id: the first "textedit".
    WakeTargetProcess editor(QStringLiteral("org.gnome.TextEditor"));
    ASSERT_TRUE(editor.start());
    editor.setText(QStringLiteral("Draft"));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("Draft")));

    const std::optional<QJsonArray> rows = runBenchmark(QStringLiteral("n=5&seconds=0.5"), 45000);
    ASSERT_TRUE(rows);
    expectVerifiedRows(*rows);
    // The field holds every turn's text after the user's draft.
    EXPECT_EQ(editor.lastText().count(QStringLiteral("Hello there.")), 10) << editor.lastText().toStdString();
    EXPECT_TRUE(editor.lastText().startsWith(QStringLiteral("Draft"))) << editor.lastText().toStdString();
    EXPECT_EQ(program->lines(QStringLiteral("app default: dictation_benchmark_done rows=10")).size(), 1)
        << program->log().toStdString();
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join('\n').toStdString();
}

TEST_F(DictationBenchmarkDesktop, TenTurnsReplayIntoMousepadsTextView)
{
    // A GTK editor of the Debian archive, found under the "textedit" name by its own identifier.
    ForeignApplication editor(QStringLiteral("mousepad"), {});
    const QString note = editor.path(QStringLiteral("note.txt"));
    QFile(note).open(QIODevice::WriteOnly);
    editor.setArguments({ QStringLiteral("--disable-server"), note });
    if (!ForeignApplication::isInstalled(QStringLiteral("mousepad")))
        GTEST_SKIP() << "needs mousepad (scripts/install-deps)";
    ASSERT_TRUE(editor.start());
    X11Workspace desktop;
    auto shown = [&] {
        for (const RunningApplication& app : desktop.runningApplications()) {
            if (app.processID == editor.processID())
                return app.identifier.value_or(QString());
        }
        return QString();
    };
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !shown().isEmpty(); }, 15000)) << "mousepad shows no window";
    ASSERT_TRUE(DictationBenchmark::standardTargets().value(QStringLiteral("textedit")).contains(shown()))
        << shown().toStdString();

    const std::optional<QJsonArray> rows = runBenchmark(QStringLiteral("n=5&seconds=0.5"), 45000);
    ASSERT_TRUE(rows);
    expectVerifiedRows(*rows);
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
}

#endif
