// How fast `pelmor-voice --start-dictation` starts hands-free dictation: from the start of
// the later copy's process to the running copy's engine listening, p50/p95 milliseconds.
// The baseline, in the same run and the same way, is a later copy handing over the cursor
// wake link. Each figure comes with the load average.
//
// Needs what the desktop tests need: an X display (DISPLAY), pulseaudio, dbus-daemon and
// gnome-keyring; run it under scripts/test's services or on a desktop. The running copy
// is signed in against a loopback backend and listens to a null-sink microphone.
// Usage: StartDictationBench [rounds, default 20]
#include "Desktop/AppSession.h"

#include "Pelmor_Voice/AuthService.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/KeychainSecretStore.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/PrivatePulseServer.h"
#include "support/RealtimeSTTService.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

struct Desktop {
    AppSession session;
    PrivatePulseServer pulse;
    LoopbackServer server;
    EngineBackendRoutes backend { server };
    RealtimeSTTService speech { server };

    bool signIn()
    {
        const QJsonObject consent { { "version", "V1" }, { "required", false } };
        const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" } };
        server.respond("POST", backend.path(QStringLiteral("api/auth/token")),
                       ScriptedResponse::json(200, QJsonObject { { "access_token", "a1" },
                                                                 { "refresh_token", "r2" },
                                                                 { "expires_in", 3600 },
                                                                 { "user", user },
                                                                 { "consent", consent } }));
        server.respond("GET", backend.path(QStringLiteral("api/consent")), ScriptedResponse::json(200, consent));
        QList<ScriptedResponse> grants;
        for (int i = 0; i < 200; ++i)
            grants.append(ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url())));
        backend.answerSessionGrant(grants);
        {
            Defaults settings(session.settingsFile());
            settings.setData("profile", QJsonDocument(user).toJson(QJsonDocument::Compact));
            settings.setString("acceptedConsent", "u1|V1");
            settings.setBool("onboardingCompleted", true);
            settings.setBool("soundsEnabled", false);
            if (!settings.flush())
                return false;
        }
        const QByteArray runBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().toUtf8());
        const auto restoreBus = qScopeGuard([&] { qputenv("DBUS_SESSION_BUS_ADDRESS", runBus); });
        KeychainSecretStore keychain(AuthService::keychainServiceName(), QtScheduler::main());
        auto seed = TaskHandle<SecretStore::WriteResult>::spawn(QtScheduler::main(), [&](CancellationToken) {
            return keychain.write(QStringLiteral("refresh_token"), QStringLiteral("r1"));
        });
        return TestEnvironment::waitUntil([&] { return seed.isFinished(); }, 10000) && seed.finishedValue().ok;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = session.environment();
        environment.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
        environment.insert(QStringLiteral("PELMOR_VOICE_API_BASE_URL"), backend.baseURL().toString());
        environment.insert(QStringLiteral("PELMOR_VOICE_LOG_STDERR"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }
};

const QString listening = QStringLiteral("app info: engine_state state=listening");
const QString finished = QStringLiteral("wake default: wake_finish");

// Milliseconds from starting a later copy with `arguments` to the running copy listening;
// the turn is then ended by a second trigger. Negative when something did not happen.
double startToListening(Desktop& desktop, AppSession::Program& program, const QStringList& arguments)
{
    const qsizetype listened = program.lines(listening).size();
    const qsizetype ended = program.lines(finished).size();
    QElapsedTimer elapsed;
    elapsed.start();
    AppSession::Program later(desktop.environment(), arguments);
    if (!TestEnvironment::waitUntil([&] { return program.lines(listening).size() > listened; }, 10000))
        return -1;
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    TestEnvironment::waitUntil([&] { return later.process().state() == QProcess::NotRunning; }, 10000);
    AppSession::Program stop(desktop.environment(), { QStringLiteral("--mock-engine"), QStringLiteral("--start-dictation") });
    if (!TestEnvironment::waitUntil([&] { return program.lines(finished).size() > ended; }, 10000))
        return -1;
    TestEnvironment::waitUntil([&] { return stop.process().state() == QProcess::NotRunning; }, 10000);
    // The ended turn still delivers (or holds) what it heard; the next round starts once
    // the engine is no longer busy.
    const bool rested = TestEnvironment::waitUntil(
        [&] {
            const QStringList states = program.lines(QStringLiteral("app info: engine_state state="));
            if (states.isEmpty())
                return false;
            for (const char* busy : { "state=preparing", "state=listening", "state=processing", "state=connecting" }) {
                if (states.constLast().contains(QLatin1String(busy)))
                    return false;
            }
            return true;
        },
        20000);
    QThread::msleep(300);
    return rested ? ms : -1;
}

void report(const char* what, const std::vector<double>& millis, double baselineP95)
{
    const double p95 = percentile(millis, 0.95);
    std::printf("%-40s rounds=%zu p50_ms=%.0f p95_ms=%.0f ratio_to_baseline_p95=%.2f load_average=%.2f\n", what,
                millis.size(), percentile(millis, 0.5), p95, baselineP95 > 0 ? p95 / baselineP95 : 0, loadAverage());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    Desktop desktop;
    QString whyNot;
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !desktop.session.start(&whyNot) || !desktop.pulse.start(&whyNot)) {
        std::fprintf(stderr, "no desktop session: %s\n", qPrintable(whyNot));
        return 2;
    }
    if (!desktop.signIn()) {
        std::fprintf(stderr, "could not sign the session in\n");
        return 2;
    }
    // Every turn hears a word, so it ends promptly (the rewrite is not answered: the
    // transcript itself is delivered).
    desktop.speech.setTranscripts({ { QStringLiteral("ok") } });
    AppSession::Program program(desktop.environment(), {});
    if (!program.waitForLine(QStringLiteral("app info: launch_finished local_mode=false signed_in=true"), 30000)
        || !desktop.speech.waitForSessions(1, 15000)) {
        std::fprintf(stderr, "the program did not come up:\n%s\n", qPrintable(program.log()));
        return 2;
    }
    QThread::msleep(500);

    std::vector<double> link;
    std::vector<double> start;
    // Alternating, so a change of load falls on both alike.
    for (int round = 0; round < rounds; ++round) {
        const double viaLink = startToListening(desktop, program, { QStringLiteral("pelmorvoice://wake/cursor") });
        const double viaStart = startToListening(desktop, program, { QStringLiteral("--start-dictation") });
        if (viaLink < 0 || viaStart < 0) {
            std::fprintf(stderr, "round %d did not listen:\n%s\n", round, qPrintable(program.log().right(4000)));
            return 1;
        }
        link.push_back(viaLink);
        start.push_back(viaStart);
    }
    const double baseline = percentile(link, 0.95);
    report("later copy with the cursor link (baseline)", link, baseline);
    report("later copy with --start-dictation", start, baseline);
    program.terminate();
    return 0;
}
