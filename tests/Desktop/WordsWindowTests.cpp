// The "My words" window of the program itself: opened from the status menu as a desktop's
// StatusNotifier host opens it (over the menu's D-Bus export), for a signed-in user against
// the loopback backend and for nobody signed in, on the local replacement words.
#include "AppSession.h"
#include "DesktopWindows.h"
#include "TrayMenuHost.h"

#include "Pelmor_Voice/AuthService.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/KeychainSecretStore.h"
#include "support/AppBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

using namespace DesktopWindows;

class WordsWindowDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        for (const char* tool : {"xdotool", "import"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << "needs " << tool;
        }
        QString whyNot;
        if (!session.start(&whyNot))
            GTEST_SKIP() << "no private session: " << whyNot.toStdString();
        ASSERT_TRUE(tray.start(session.busAddress(), QStringLiteral("words-host")));
    }

    void startProgram(const std::optional<QUrl>& backend)
    {
        QProcessEnvironment environment = session.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("PELMOR_VOICE_LOG_STDERR"), QStringLiteral("1"));
        if (backend)
            environment.insert(QStringLiteral("PELMOR_VOICE_API_BASE_URL"), backend->toString());
        program = std::make_unique<AppSession::Program>(environment, QStringList{QStringLiteral("--mock-engine")});
        ASSERT_TRUE(program->waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << program->log().toStdString();
    }

    // Clicks the status menu's item as a StatusNotifier host does.
    void clickMenuItem(const QString& label)
    {
        ASSERT_TRUE(tray.clickMenuItem(label)) << program->log().toStdString();
    }

    AppSession session;
    TrayMenuHost tray;
    std::unique_ptr<AppSession::Program> program;
};

} // namespace

TEST_F(WordsWindowDesktop, ASignedInUserSeesTheBackendListAndASwitchChangesIt)
{
    LoopbackServer server;
    AppBackendRoutes backend(server);
    const QJsonObject consent{{"version", "V1"}, {"required", false}};
    const QJsonObject user{{"id", "u1"}, {"email", "ada@example.com"}};
    server.respond("POST", backend.path(QStringLiteral("api/auth/token")),
                   ScriptedResponse::json(200, QJsonObject{{"access_token", "a1"},
                                                           {"refresh_token", "r2"},
                                                           {"expires_in", 3600},
                                                           {"user", user},
                                                           {"consent", consent}}));
    server.respond("GET", backend.path(QStringLiteral("api/consent")), ScriptedResponse::json(200, consent));
    {
        Defaults settings(session.settingsFile());
        settings.setData("profile", QJsonDocument(user).toJson(QJsonDocument::Compact));
        settings.setString("acceptedConsent", "u1|V1");
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        settings.setString("uiLanguage", "en");
        ASSERT_TRUE(settings.flush());
    }
    const QByteArray runBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().toUtf8());
    const auto restoreBus = qScopeGuard([&] { qputenv("DBUS_SESSION_BUS_ADDRESS", runBus); });
    KeychainSecretStore keychain(AuthService::keychainServiceName(), QtScheduler::main());
    auto seed = TaskHandle<SecretStore::WriteResult>::spawn(QtScheduler::main(), [&](CancellationToken) {
        return keychain.write(QStringLiteral("refresh_token"), QStringLiteral("r1"));
    });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return seed.isFinished(); }, 10000));
    ASSERT_TRUE(seed.finishedValue().ok) << seed.finishedValue().error.toStdString();

    startProgram(backend.baseURL());
    clickMenuItem(QStringLiteral("My words…"));
    const auto requests = [&](const QString& method) {
        qsizetype count = 0;
        for (const RecordedRequest& request : backend.requests(QStringLiteral("api/vocab")))
            count += request.method == method;
        return count;
    };
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return requests("GET") == 1; }, 15000)) << program->log().toStdString();
    std::optional<QString> window;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (window = visibleWindowNamed(QStringLiteral("My words"))).has_value(); },
                                           10000));

    // The one term of the backend's list is shown with its switch on: find the switch's green.
    QPoint switchAt;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            const QImage image = windowImage(*window);
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (std::abs(c.red() - 0x3E) + std::abs(c.green() - 0x7C) + std::abs(c.blue() - 0x4F) < 12) {
                        switchAt = QPoint(x + 4, y + 4);
                        return true;
                    }
                }
            }
            return false;
        },
        10000))
        << "no switch on screen";
    const QString shots = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    if (!shots.isEmpty())
        windowImage(*window).save(QDir(shots).filePath(QStringLiteral("program-words-signed-in.png")));

    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), *window,
                                    QString::number(switchAt.x()), QString::number(switchAt.y()), QStringLiteral("click"),
                                    QStringLiteral("1")});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return requests("PATCH") == 1; }, 10000)) << program->log().toStdString();
    for (const RecordedRequest& request : backend.requests(QStringLiteral("api/vocab"))) {
        if (request.method == "PATCH") {
            EXPECT_EQ(request.json().object().value("disable").toArray(), QJsonArray{"Pelmor"});
            EXPECT_EQ(request.json().object().value("enable").toArray(), QJsonArray{});
        }
    }
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return requests("GET") == 2; }, 10000)) << "the list reloads";
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
}

TEST_F(WordsWindowDesktop, SignedOutTheWindowEditsTheLocalWords)
{
    {
        Defaults settings(session.settingsFile());
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        settings.setString("uiLanguage", "en");
        ASSERT_TRUE(settings.flush());
    }
    startProgram(std::nullopt);
    // Signed out, the words are the settings window's words pane.
    clickMenuItem(QStringLiteral("My words…"));
    std::optional<QString> window;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return (window = visibleWindowNamed(QStringLiteral("Pelmor Roduv"))).has_value(); }, 15000))
        << program->log().toStdString();
    QThread::msleep(500);
    // A click puts the cursor in the source field ("Heard as", at the top of the pane beside
    // the sidebar); Tab moves to the replacement.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), *window});
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *window});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), *window,
                                    QStringLiteral("344"), QStringLiteral("176"), QStringLiteral("click"),
                                    QStringLiteral("1")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                    QStringLiteral("pelmor")});
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                    QStringLiteral("Pelmor")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    const QString rulesFile = session.applicationSupportFolder() + QStringLiteral("/local-replacements.json");
    QJsonArray rules;
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] {
            QFile file(rulesFile);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            rules = QJsonDocument::fromJson(file.readAll()).array();
            return !rules.isEmpty();
        },
        10000))
        << program->log().toStdString();
    EXPECT_EQ(rules, (QJsonArray{QJsonObject{{"from", "pelmor"}, {"to", "Pelmor"}}}));
    const QString shots = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    if (!shots.isEmpty()) {
        QThread::msleep(400); // the list follows the file
        windowImage(*window).save(QDir(shots).filePath(QStringLiteral("program-words-signed-out.png")));
    }
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
}

#endif
