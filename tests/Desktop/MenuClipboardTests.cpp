// The status menu's copy commands against the real X11 clipboard: another application
// reads what they put there.
#include "Pelmor_Voice/Menu/ShellTestDoubles.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/MenuCommands.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/fake/FakeSecretStore.h"
#include "Platform/fake/FakeWebAuthSession.h"
#include "Platform/linux/X11Pasteboard.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What another X client reads from the clipboard now; our own process serves the data, so
// the event loop keeps running while it reads.
std::optional<QString> clipboardSeenByAnotherClient()
{
    QProcess reader;
    reader.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!TestEnvironment::waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 5000))
        return std::nullopt;
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(reader.readAllStandardOutput());
}

class MenuClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "needs xclip to read the clipboard as another client";
        defaults = std::make_unique<Defaults>(folder.filePath(QStringLiteral("settings.json")));
        secrets = std::make_unique<FakeSecretStore>(QtScheduler::main());
        auth = std::make_unique<AuthService>(AuthService::Collaborators{
            QtScheduler::main(), *defaults, *secrets, webSessions.factory(), [](const QUrl&) { return false; }});
        ASSERT_TRUE(pasteboard.isAvailable());
        commands = std::make_unique<MenuCommands>(
            MenuCommands::Collaborators{QtScheduler::main(), engine, engineCommands, recent, pasteboard, *defaults,
                                        flags, [this]() -> AuthService& { return *auth; },
                                        []() -> MeetingCoordinating* { return nullptr; },
                                        [this](const HUDState& state) { huds.append(state); }},
            MenuCommands::Hooks{});
    }

    QTemporaryDir folder;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<FakeSecretStore> secrets;
    FakeWebAuthSessions webSessions;
    std::unique_ptr<AuthService> auth;
    QStringList journal;
    JournalingEngine engine{journal};
    FakeEngineCommands engineCommands{journal};
    RecentTranscripts recent{std::nullopt};
    X11Pasteboard pasteboard;
    ShellSessionFlags flags;
    QList<HUDState> huds;
    std::unique_ptr<MenuCommands> commands;
};

} // namespace

TEST_F(MenuClipboard, CopyLatestAndSavedTextReachOtherApplications)
{
    QCoro::waitFor(recent.record(DeliveryRecord(QStringLiteral("t1"), QStringLiteral("안녕 hello"),
                                                DictationMode::bilingual, std::nullopt, std::nullopt,
                                                QDateTime::currentDateTimeUtc(), DeliveryOutcome::pasted)));
    commands->run(MenuCommand::copyLatestTranscript);
    EXPECT_EQ(clipboardSeenByAnotherClient(), QStringLiteral("안녕 hello"));

    DictationRecoveryRecord saved;
    saved.id = QStringLiteral("r1");
    saved.rawText = QStringLiteral("saved words");
    saved.audioBytes = 48000;
    engineCommands.recoveries = {saved};
    commands->run(MenuCommand::copyRecoveryText, QStringLiteral("r1"));
    EXPECT_EQ(clipboardSeenByAnotherClient(), QStringLiteral("saved words"));
    EXPECT_EQ(huds.size(), 2);

    commands->run(MenuCommand::pasteLast);
    EXPECT_EQ(journal, (QStringList{"engine.pasteLast"})) << "paste-last asks the engine, which owns the paste";
}
