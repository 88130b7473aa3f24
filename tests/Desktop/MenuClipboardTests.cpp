// The status menu's copy commands against the real X11 clipboard: another application
// reads what they put there.
#include "ClipboardMenuCommands.h"
#include "DesktopWindows.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace {

using DesktopWindows::clipboardSeenByAnotherClient;

class MenuClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "needs xclip to read the clipboard as another client";
        menu = std::make_unique<ClipboardMenuCommands>();
        // A fatal failure here stops the test before its body, so the body always starts with a
        // usable pasteboard.
        ASSERT_TRUE(menu->pasteboard.isAvailable());
    }

    std::unique_ptr<ClipboardMenuCommands> menu;
};

} // namespace

TEST_F(MenuClipboard, CopyLatestAndSavedTextReachOtherApplications)
{
    // QCoro::waitFor blocks until the record call completes, so the record is in place before
    // copyLatestTranscript runs.
    QCoro::waitFor(menu->recent.record(DeliveryRecord(QStringLiteral("t1"), QStringLiteral("안녕 hello"),
                                                      DictationMode::bilingual, std::nullopt, std::nullopt,
                                                      QDateTime::currentDateTimeUtc(), DeliveryOutcome::pasted)));
    menu->commands.run(MenuCommand::copyLatestTranscript);
    // Mixing Hangul and Latin text checks that non-ASCII characters survive the trip to another X
    // client.
    EXPECT_EQ(clipboardSeenByAnotherClient(), QStringLiteral("안녕 hello"));

    DictationRecoveryRecord saved;
    saved.id = QStringLiteral("r1");
    saved.rawText = QStringLiteral("saved words");
    saved.audioBytes = 48000;
    // The recovery is looked up by id: the "r1" passed to copyRecoveryText must match saved.id.
    menu->engineCommands.recoveries = {saved};
    menu->commands.run(MenuCommand::copyRecoveryText, QStringLiteral("r1"));
    EXPECT_EQ(clipboardSeenByAnotherClient(), QStringLiteral("saved words"));
    // Each of the two copies above is expected to have shown one HUD, hence a count of two.
    EXPECT_EQ(menu->huds.size(), 2);

    menu->commands.run(MenuCommand::pasteLast);
    EXPECT_EQ(menu->journal, (QStringList{"engine.pasteLast"})) << "paste-last asks the engine, which owns the paste";
}
