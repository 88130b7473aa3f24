// The "My words" window of the program itself: opened from the status menu as a desktop's
// StatusNotifier host opens it (over the menu's D-Bus export), for a signed-in user against
// the loopback backend and for nobody signed in, on the local replacement words.
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "DesktopWindows.h"
#include "SavedAccount.h"
#include "ScopedSessionBus.h"
#include "TrayMenuHost.h"

#include "Platform/Defaults.h"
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
#include <QThread>

#include <gtest/gtest.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

using namespace DesktopWindows;

// Skips the test when the display, xdotool or ImageMagick's import is missing or the session
// cannot start, and starts the tray host on the session's bus before any program starts.
class WordsWindowDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool({"xdotool", "import"}))
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session))
            GTEST_SKIP() << *failed;
        ASSERT_TRUE(tray.start(session.busAddress(), QStringLiteral("words-host")));
    }

    void startProgram(const QUrl& backend)
    {
        // An empty URL leaves the program without a backend, as the signed-out test needs.
        program = std::make_unique<AppSession::Program>(session.programEnvironment({}, backend),
                                                        QStringList{QStringLiteral("--mock-engine")});
        // Matches only the start of the launch line, so signed-in and signed-out launches both
        // pass.
        ASSERT_TRUE(program->waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << program->log().toStdString();
    }

    // Clicks the status menu's item as a StatusNotifier host does.
    void clickMenuItem(const QString& label)
    {
        // Requires startProgram to have run first, since it reads program's log.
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
    const QJsonObject user{{"id", "u1"}, {"email", "ada@example.com"}};
    // The renewal answer, profile and refresh token are all set up before startProgram, so the
    // program finds a saved sign-in at launch.
    SavedAccount::answerRenewal(server, backend, user);
    {
        Defaults settings(session.settingsFile());
        SavedAccount::writeProfile(settings, user);
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        settings.setString("uiLanguage", "en");
        ASSERT_TRUE(settings.flush());
    }
    const ScopedSessionBus onSessionBus(session);
    ASSERT_TRUE(SavedAccount::storeRefreshToken());

    startProgram(backend.baseURL());
    clickMenuItem(QStringLiteral("My words…"));
    // Counts the recorded requests to api/vocab with this method; each match adds 1.
    const auto requests = [&](const QString& method) {
        qsizetype count = 0;
        for (const RecordedRequest& request : backend.requests(QStringLiteral("api/vocab")))
            count += request.method == method;
        return count;
    };
    // Exactly one GET: opening the window loads the list once.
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
                    // Matches colours within a summed channel distance of 12 from the switch's
                    // green, e.g. (0x40,0x7A,0x50) differs by 2+2+1=5; the first hit scanning top
                    // row first is the switch's top-left edge, and the 4-pixel offset moves the
                    // click inside it.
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
    // Snapshots are saved only when PV_VIEW_SNAPSHOT_DIR is set.
    const QString shots = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    if (!shots.isEmpty())
        windowImage(*window).save(QDir(shots).filePath(QStringLiteral("program-words-signed-in.png")));

    // The coordinates are relative to the window, as found in its image.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), *window,
                                    QString::number(switchAt.x()), QString::number(switchAt.y()), QStringLiteral("click"),
                                    QStringLiteral("1")});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return requests("PATCH") == 1; }, 10000)) << program->log().toStdString();
    for (const RecordedRequest& request : backend.requests(QStringLiteral("api/vocab"))) {
        if (request.method == "PATCH") {
            // Turning the one term's switch off sends it under disable with an empty enable list.
            EXPECT_EQ(request.json().object().value("disable").toArray(), QJsonArray{"Pelmor"});
            EXPECT_EQ(request.json().object().value("enable").toArray(), QJsonArray{});
        }
    }
    // A second GET shows the window reloads the list after the change.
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
    // No profile or refresh token is written, so the program starts signed out and without a
    // backend.
    startProgram({});
    // Signed out, the words are the settings window's words pane.
    clickMenuItem(QStringLiteral("My words…"));
    std::optional<QString> window;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return (window = visibleWindowNamed(QStringLiteral("Pelmor Roduv"))).has_value(); }, 15000))
        << program->log().toStdString();
    // Gives the newly shown window a moment before input is sent to it.
    QThread::msleep(500);
    // A click puts the cursor in the source field ("Heard as", at the top of the pane beside
    // the sidebar); Tab moves to the replacement.
    activateWindow(*window);
    // --sync makes xdotool wait until the window has the focus before the click and typing.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *window});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), *window,
                                    QStringLiteral("344"), QStringLiteral("176"), QStringLiteral("click"),
                                    QStringLiteral("1")});
    // A 30 ms gap between typed keys.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                    QStringLiteral("pelmor")});
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                    QStringLiteral("Pelmor")});
    // Return commits the pair as a replacement rule.
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    const QString rulesFile = session.applicationSupportFolder() + QStringLiteral("/local-replacements.json");
    QJsonArray rules;
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] {
            QFile file(rulesFile);
            // The file may not exist yet, and a partly written file parses to an empty array;
            // either way the poll retries.
            if (!file.open(QIODevice::ReadOnly))
                return false;
            rules = QJsonDocument::fromJson(file.readAll()).array();
            return !rules.isEmpty();
        },
        10000))
        << program->log().toStdString();
    // Exactly one rule, mapping the typed source to the typed replacement.
    EXPECT_EQ(rules, (QJsonArray{QJsonObject{{"from", "pelmor"}, {"to", "Pelmor"}}}));
    const QString shots = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    if (!shots.isEmpty()) {
        QThread::msleep(400); // the list follows the file
        windowImage(*window).save(QDir(shots).filePath(QStringLiteral("program-words-signed-out.png")));
    }
    // The program must exit with code 0 after the edit.
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
}

#endif
