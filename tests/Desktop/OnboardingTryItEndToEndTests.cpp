// The try-it page of the program itself: a signed-in guest (no writing sources) walks from
// the microphone check past the keys to the try-it page on a desktop with openbox, against
// the loopback backend, a null sink standing in for the microphone and a separate
// application with a focused field. Holding Control (XTest) while the spoken fixture plays
// puts the transcript into the page's try area and nowhere else; with the window closed,
// the next turn is pasted into the other application.
#include "AppSession.h"
#include "PasteTargetProcess.h"
#include "WindowManager.h"

#include "Pelmor_Voice/AuthService.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/AtspiAccessibilityReader.h"
#include "Platform/linux/KeychainSecretStore.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/PrivatePulseServer.h"
#include "support/RealtimeSTTService.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

// Xlib last: its macros clash with the names above.
#include "support/X11TestClient.h"

#include <X11/keysym.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

QString spokenFixture()
{
    return QStringLiteral(PV_SOURCE_DIR "/tests/DictationEngine/EndToEnd/fixtures/spoken-turn.wav");
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

std::optional<QString> visibleWindowNamed(const QString& name)
{
    const QString found = run(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                           QStringLiteral("--name"), QStringLiteral("^") + name + u'$' });
    if (found.isEmpty())
        return std::nullopt;
    return found.split(u'\n').first();
}

template<typename T>
std::optional<T> awaitTask(std::function<QCoro::Task<T>()> body, int timeoutMs = 8000)
{
    auto task = TaskHandle<T>::spawn(QtScheduler::main(), [body](CancellationToken) { return body(); });
    if (!TestEnvironment::waitUntil([&] { return task.isFinished(); }, timeoutMs))
        return std::nullopt;
    return task.finishedValue();
}

// Asks the window to close as a window manager's close button does.
void closeWindow(const QString& window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = ::Window(window.toULong());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}

class OnboardingTryIt : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        for (const char* tool : { "xdotool", "paplay" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << "needs " << tool;
        }
        if (!QFile::exists(spokenFixture()))
            GTEST_SKIP() << "the spoken fixture is missing";
        QString whyNot;
        if (!session.start(&whyNot))
            GTEST_SKIP() << "no private session: " << whyNot.toStdString();
        if (!pulse.start(&whyNot))
            GTEST_SKIP() << "no sound server: " << whyNot.toStdString();
        if (!windowManager.start())
            GTEST_SKIP() << "needs openbox";
    }

    bool waitForPage(AppSession::Program& program, const QString& step, int timeoutMs = 5000)
    {
        return program.waitForLine(QStringLiteral("onboarding info: onboarding_page step=") + step, timeoutMs);
    }
    void key(const QString& window, const QString& name)
    {
        run(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
        run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("--window"), window, name });
    }
    void play(const QString& file)
    {
        run(QStringLiteral("paplay"), { QStringLiteral("--server=") + pulse.address(), QStringLiteral("-d"),
                                        QStringLiteral("mic"), file });
    }
    // Holds Control (the default dictation trigger) while the fixture plays.
    void dictate(AppSession::Program& program, qsizetype listeningBefore)
    {
        X11TestClient keys(qgetenv("DISPLAY"));
        ASSERT_TRUE(keys.isOpen());
        keys.key(XK_Control_L, true);
        const bool listening = TestEnvironment::waitUntil(
            [&] {
                return program.lines(QStringLiteral("app info: engine_state state=listening")).size() > listeningBefore;
            },
            5000);
        if (listening) {
            play(spokenFixture());
            QThread::msleep(400);
        }
        keys.key(XK_Control_L, false);
        ASSERT_TRUE(listening) << program.log().toStdString();
    }
    QJsonArray recentTranscripts() const
    {
        QFile file(session.applicationSupportFolder() + QStringLiteral("/recent-transcripts.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).array();
    }
    bool recentHolds(const QString& text) const
    {
        for (const QJsonValue& entry : recentTranscripts()) {
            if (entry.toObject().value(QStringLiteral("text")).toString() == text)
                return true;
        }
        return false;
    }

    AppSession session;
    PrivatePulseServer pulse;
    WindowManager windowManager;
};

} // namespace

TEST_F(OnboardingTryIt, TheFirstDictationLandsInTheTryAreaThenInTheOtherApplication)
{
    LoopbackServer server;
    EngineBackendRoutes backend(server);
    RealtimeSTTService speech(server);
    const QJsonObject consent { { "version", "V1" }, { "required", false } };
    // A guest has no writing sources: the steps after the keys are the try-it page and the end.
    const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" }, { "guest", true } };
    server.respond("POST", backend.path(QStringLiteral("api/auth/token")),
                   ScriptedResponse::json(200, QJsonObject { { "access_token", "a1" },
                                                             { "refresh_token", "r2" },
                                                             { "expires_in", 3600 },
                                                             { "user", user },
                                                             { "consent", consent } }));
    server.respond("GET", backend.path(QStringLiteral("api/consent")), ScriptedResponse::json(200, consent));
    const ScriptedResponse grant = ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url()));
    backend.answerSessionGrant({ grant, grant, grant, grant });
    speech.setTranscripts({ { QStringLiteral("hello"), QStringLiteral(" there") } });
    const ScriptedResponse rewrite = EngineBackendRoutes::rewriteStream({ QStringLiteral("Hello"), QStringLiteral(" there.") });
    backend.answerRewrite({ rewrite, rewrite });

    // An earlier run signed the guest in; onboarding is still to be done.
    {
        Defaults settings(session.settingsFile());
        settings.setData("profile", QJsonDocument(user).toJson(QJsonDocument::Compact));
        settings.setString("acceptedConsent", "u1|V1");
        settings.setBool("soundsEnabled", false);
        settings.setString("uiLanguage", "en");
        ASSERT_TRUE(settings.flush());
    }
    const QByteArray runBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runAccessibilityBus = qgetenv("AT_SPI_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().toUtf8());
    // The program's accessibility bus is found through this session's bus.
    qunsetenv("AT_SPI_BUS_ADDRESS");
    const auto restoreBus = qScopeGuard([&] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", runBus);
        if (!runAccessibilityBus.isEmpty())
            qputenv("AT_SPI_BUS_ADDRESS", runAccessibilityBus);
    });
    KeychainSecretStore keychain(AuthService::keychainServiceName(), QtScheduler::main());
    auto seed = TaskHandle<SecretStore::WriteResult>::spawn(QtScheduler::main(), [&](CancellationToken) {
        return keychain.write(QStringLiteral("refresh_token"), QStringLiteral("r1"));
    });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return seed.isFinished(); }, 10000));
    ASSERT_TRUE(seed.finishedValue().ok) << seed.finishedValue().error.toStdString();

    // The other application, its field focused.
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    target.send("focus plain");
    ASSERT_TRUE(target.waitFor("focused plain").has_value());

    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("PULSE_SERVER"), pulse.address());
    environment.insert(QStringLiteral("PELMOR_VOICE_API_BASE_URL"), backend.baseURL().toString());
    environment.insert(QStringLiteral("PELMOR_VOICE_LOG_STDERR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    AppSession::Program program(environment, {});
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished local_mode=false signed_in=true"), 20000))
        << program.log().toStdString();

    // The walk: speech heard on the microphone page, Continue on the keys, and the try-it page.
    ASSERT_TRUE(waitForPage(program, QStringLiteral("mic"), 10000)) << program.log().toStdString();
    std::optional<QString> window;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (window = visibleWindowNamed("Pelmor Roduv")).has_value(); },
                                           10000));
    QThread::msleep(800);
    play(spokenFixture());
    bool heard = false;
    for (int attempt = 0; attempt < 20 && !heard; ++attempt) {
        key(*window, QStringLiteral("Return"));
        heard = TestEnvironment::waitUntil(
            [&] { return program.log().contains(QStringLiteral("onboarding_page step=keys")); }, 250);
    }
    ASSERT_TRUE(heard) << program.log().toStdString();
    QThread::msleep(300);
    key(*window, QStringLiteral("Return"));
    ASSERT_TRUE(waitForPage(program, QStringLiteral("tryIt"))) << program.log().toStdString();
    ASSERT_TRUE(speech.waitForSessions(1, 15000)) << program.log().toStdString();
    run(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QStringLiteral("--sync"), *window });
    QThread::msleep(500);

    // 1. The onboarding window in front at the try-it page: the text lands in the try area.
    dictate(program, 0);
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return program.log().contains(QStringLiteral("try_text_appended")); }, 20000))
        << program.log().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return recentHolds(QStringLiteral("Hello there.")); }, 10000))
        << "the turn is kept among the recent transcripts";
    AtspiAccessibilityReader reader(QtScheduler::main());
    std::optional<AccessibleElement> area;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            area = awaitTask<std::optional<AccessibleElement>>([&] {
                       return reader.findElement(program.process().processId(), QStringLiteral("text"),
                                                 QStringLiteral("Try it"), 1.0);
                   }).value_or(std::nullopt);
            return area.has_value();
        },
        10000))
        << "the try area on the accessibility bus";
    const std::optional<AccessibleFieldReading> reading
        = awaitTask<AccessibleFieldReading>([&] { return reader.readField(*area, AccessibilityReader::Value, 1.0); });
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->value, std::optional<QString>(QStringLiteral("Hello there.")));
    EXPECT_FALSE(target.waitForText(QStringLiteral("Hello there."), 1000)) << "the other application receives nothing";
    EXPECT_TRUE(target.lastText().isEmpty()) << target.lastText().toStdString();
    // Set PV_VIEW_SNAPSHOT_DIR to keep the page as the program drew it.
    if (const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        run(QStringLiteral("import"), { QStringLiteral("-window"), *window, QDir(keep).filePath("tryit-delivered.png") });
    }

    // 2. The window closed and the other application in front: the next turn is pasted there.
    closeWindow(*window);
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: onboarding_window_closed"), 5000))
        << program.log().toStdString();
    // With no tray on this display the program shows its no-tray notice about 10 s after the
    // status item goes up; let it come first so it cannot take the focus mid-turn.
    program.waitForLine(QStringLiteral("status_item_no_tray"), 15000);
    const QString other = run(QStringLiteral("xdotool"),
                              { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                QString::number(target.processID()) })
                              .split(u'\n')
                              .first();
    ASSERT_FALSE(other.isEmpty());
    run(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QStringLiteral("--sync"), other });
    target.send("focus plain");
    ASSERT_TRUE(target.waitFor("focused plain").has_value());
    QThread::msleep(500);
    const qsizetype listenedBefore = program.lines(QStringLiteral("app info: engine_state state=listening")).size();
    dictate(program, listenedBefore);
    EXPECT_TRUE(target.waitForText(QStringLiteral("Hello there."), 20000))
        << "field: " << target.lastText().toStdString() << "\n"
        << program.log().toStdString();
    EXPECT_EQ(program.log().count(QStringLiteral("try_text_appended")), 1) << "the closed window's area took nothing";
    EXPECT_EQ(program.terminate(), std::optional<int>(0));
}

#endif
