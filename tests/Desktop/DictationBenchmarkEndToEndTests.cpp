// The dictation benchmark in the program itself: a signed-in session against the loopback
// backend, the real engine replaying the bundled fixture, and a separate window on the
// test's display (no window manager) whose focused field receives the text.
#include "AppSession.h"
#include "ForeignApplication.h"
#include "WakeTargetProcess.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/DictationBenchmark.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/KeychainSecretStore.h"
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
#include <QScopeGuard>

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
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        QString whyNot;
        if (!session.start(&whyNot))
            GTEST_SKIP() << "no private session: " << whyNot.toStdString();
        if (!pulse.start(&whyNot))
            GTEST_SKIP() << "no sound server: " << whyNot.toStdString();

        // The backend answers every turn at once: grant, transcript and rewrite.
        const QJsonObject consent { { "version", "V1" }, { "required", false } };
        const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" } };
        server.respond("POST", backend.path(QStringLiteral("api/auth/token")),
                       ScriptedResponse::json(200, QJsonObject { { "access_token", "a1" },
                                                                 { "refresh_token", "r2" },
                                                                 { "expires_in", 3600 },
                                                                 { "user", user },
                                                                 { "consent", consent } }));
        server.respond("GET", backend.path(QStringLiteral("api/consent")), ScriptedResponse::json(200, consent));
        backend.answerSessionGrant({ ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())) });
        speech.setTranscripts({ { QStringLiteral("hello"), QStringLiteral(" there") } });
        backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ QStringLiteral("Hello"), QStringLiteral(" there.") }) });

        // A signed-in user with the developer diagnostics on.
        Defaults settings(session.settingsFile());
        settings.setData("profile", QJsonDocument(user).toJson(QJsonDocument::Compact));
        settings.setString("acceptedConsent", "u1|V1");
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        settings.setBool("diagnostics", true);
        ASSERT_TRUE(settings.flush());

        // Everything started from here on (the keyring write, the target) is on the session's bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().toUtf8());
        KeychainSecretStore keychain(AuthService::keychainServiceName(), QtScheduler::main());
        auto seed = TaskHandle<SecretStore::WriteResult>::spawn(QtScheduler::main(), [&](CancellationToken) {
            return keychain.write(QStringLiteral("refresh_token"), QStringLiteral("r1"));
        });
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return seed.isFinished(); }, 10000));
        ASSERT_TRUE(seed.finishedValue().ok) << seed.finishedValue().error.toStdString();

        environment = session.environment();
        environment.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
        environment.insert(QStringLiteral("PELMOR_VOICE_API_BASE_URL"), backend.baseURL().toString());
        environment.insert(QStringLiteral("PELMOR_VOICE_LOG_STDERR"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // There is no tray here: its notice opens at once rather than in the middle of the runs,
        // where it would take the keyboard focus from the editor.
        environment.insert(QStringLiteral("PELMOR_VOICE_TRAY_RECHECK_SECONDS"), QStringLiteral("0.1"));
    }

    void TearDown() override { qputenv("DBUS_SESSION_BUS_ADDRESS", m_runBus); }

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

private:
    QByteArray m_runBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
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
