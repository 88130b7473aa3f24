// The dictation engine's on-device transcriber: the interface and forced languages it
// derives, and its calls into the dictation actor over real model folders.
#include "Pelmor_Voice/LocalDictationBridge.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/WhisperLocalDictation.h"
#include "Platform/CancellationError.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "support/RiggedModelFolder.h"
#include "tests/LocalMeetingEngine/support/AwaitTask.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Quiet noise: the rigged model answers whatever it hears.
QByteArray noisePcm(int samples24k)
{
    // Two bytes per sample, each written as a little-endian 16-bit value, so the uninitialized
    // buffer is fully overwritten; (i * 7919) % 2001 - 1000 keeps every sample between -1000 and
    // 1000, and i * 7919 stays within int for the 48'000 samples used here.
    QByteArray pcm(2 * samples24k, Qt::Uninitialized);
    for (int i = 0; i < samples24k; ++i)
        qToLittleEndian<qint16>(qint16((i * 7919) % 2001 - 1000), pcm.data() + 2 * i);
    return pcm;
}

// The members are declared in the order they must be built: settingsFolder exists before defaults
// names a file inside it, and models starts as an empty folder until a test writes a rigged model
// into it.
class LocalDictationBridgeTest : public ::testing::Test {
protected:
    LocalDictationBridge makeBridge(const QString& folder)
    {
        // The lambda captures this and returns preferred only when the bridge asks, so a test can
        // change preferred after building the bridge; the bridge must not outlive the fixture.
        return LocalDictationBridge(QtScheduler::main(), std::make_shared<WhisperLocalDictation>(folder), defaults,
                                    [this] { return preferred; });
    }

    QTemporaryDir settingsFolder;
    Defaults defaults { settingsFolder.filePath(QStringLiteral("settings.json")) };
    QStringList preferred;
    QTemporaryDir models;
};

TEST_F(LocalDictationBridgeTest, TheInterfaceLanguageFollowsTheSettingElseTheFirstPreferredLanguage)
{
    struct Case {
        std::optional<QString> setting;
        QStringList preferred;
        const char* expected;
    };
    // Unlike Localization::languageCode, which walks the list for the first language it has, these
    // rows show the bridge looking only at the first preferred language, so "fr-FR" before "ko-KR"
    // gives "en".
    const Case cases[] = {
        { QStringLiteral("system"), { "ko-KR", "en-US" }, "ko" },
        { QStringLiteral("system"), { "en-GB", "ko-KR" }, "en" },
        { std::nullopt, {}, "en" },
        { QStringLiteral("system"), {}, "en" },
        // Only the first preferred language counts, and an unknown setting is "system".
        { QStringLiteral("fr"), { "ko-KR", "en-US" }, "ko" },
        { QStringLiteral("fr"), { "fr-FR", "ko-KR" }, "en" },
        { QStringLiteral("ko"), { "en-US" }, "ko" },
        { QStringLiteral("en"), { "ko-KR" }, "en" },
    };
    // One bridge serves every row, so a right answer in each row shows that the setting and the
    // preferred list are read at call time, not when the bridge is built.
    LocalDictationBridge bridge = makeBridge(models.path());
    for (const Case& c : cases) {
        if (c.setting)
            defaults.setString(QStringLiteral("uiLanguage"), *c.setting);
        else
            defaults.remove(QStringLiteral("uiLanguage"));
        preferred = c.preferred;
        // Read anew on every call: no earlier row leaks into this one.
        EXPECT_EQ(bridge.currentInterfaceLanguage(), QString::fromLatin1(c.expected))
            << c.setting.value_or(QStringLiteral("(none)")).toStdString() << " "
            << c.preferred.join(',').toStdString();
    }
}

TEST_F(LocalDictationBridgeTest, EnglishTurnsForceEnglishAndBilingualTurnsForceNothing)
{
    EXPECT_EQ(LocalDictationBridge::forcedLanguage(DictationMode::english), std::optional<QString>(QStringLiteral("en")));
    EXPECT_EQ(LocalDictationBridge::forcedLanguage(DictationMode::bilingual), std::nullopt);
}

TEST_F(LocalDictationBridgeTest, WithoutAModelItIsNotReadyAndTranscribingFailsWithModelMissing)
{
    LocalDictationBridge bridge = makeBridge(models.path());
    EXPECT_FALSE(bridge.isReady());
    // The backend ID is fixed and reported even when no model is installed.
    EXPECT_EQ(bridge.backendID(), QStringLiteral("pelmor-whisper-large-v3-turbo"));
    try {
        awaitTask(bridge.transcribe(noisePcm(48'000), DictationMode::bilingual, {}, CancellationToken()));
        FAIL() << "transcribed without a model";
    } catch (const MeetingEngineError& error) {
        EXPECT_EQ(error, MeetingEngineError(MeetingEngineError::Kind::modelMissing));
    }
    // Warming and unloading without a model are quiet.
    awaitTask(bridge.prewarm());
    awaitTask(bridge.unload());
}

TEST_F(LocalDictationBridgeTest, ItTranscribesWithTheInstalledModelInBothModes)
{
    // The rigged folder makes the model answer "hello there" whatever it hears.
    ASSERT_TRUE(writeRiggedModelFolder(models.path(), QStringLiteral("hello there")));
    LocalDictationBridge bridge = makeBridge(models.path());
    ASSERT_TRUE(bridge.isReady());
    // The interface language is set to "ko" to show it has no effect on the text: both modes still
    // return the model's English answer.
    defaults.setString(QStringLiteral("uiLanguage"), QStringLiteral("ko"));
    // No vocabulary terms: a prompt would move the rigged rows.
    EXPECT_EQ(awaitTask(bridge.transcribe(noisePcm(48'000), DictationMode::english, {}, CancellationToken()), 120'000),
              QStringLiteral("hello there"));
    EXPECT_EQ(awaitTask(bridge.transcribe(noisePcm(48'000), DictationMode::bilingual, {}, CancellationToken()), 120'000),
              QStringLiteral("hello there"));
}

TEST_F(LocalDictationBridgeTest, ACancelledTurnStopsWaitingAtOnce)
{
    ASSERT_TRUE(writeRiggedModelFolder(models.path(), QStringLiteral("hello there")));
    // The test keeps its own handle on the actor so it can watch isLoading and isLoaded while the
    // bridge works.
    auto whisper = std::make_shared<WhisperLocalDictation>(models.path());
    LocalDictationBridge bridge(QtScheduler::main(), whisper, defaults, [] { return QStringList(); });

    CancellationToken cancelled;
    // The token is cancelled before transcribe is called, so the call must throw without starting
    // a load.
    cancelled.cancel();
    EXPECT_THROW(awaitTask(bridge.transcribe(noisePcm(48'000), DictationMode::english, {}, cancelled)),
                 CancellationError);
    EXPECT_FALSE(whisper->isLoading()) << "a call cancelled before it began starts no work";

    // Cancelled while the model loads: the call ends without waiting for the decode.
    CancellationToken token;
    QCoro::Task<QString> turn = bridge.transcribe(noisePcm(48'000), DictationMode::english, {}, token);
    // Waiting for the load to start, or to have finished already, makes the later cancel land
    // while work is in hand rather than before it.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return whisper->isLoading() || whisper->isLoaded(); }, 120'000));
    token.cancel();
    EXPECT_THROW(awaitTask(std::move(turn)), CancellationError);
    // The work in hand ends on its own, and the actor stays usable.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !whisper->isLoading(); }, 120'000));
    EXPECT_EQ(awaitTask(bridge.transcribe(noisePcm(48'000), DictationMode::english, {}, CancellationToken()), 120'000),
              QStringLiteral("hello there"));
}

TEST_F(LocalDictationBridgeTest, TheDefaultFolderIsTheMeetingEnginesModelFolder)
{
    // Dictation and the meeting engine share one model folder, so a model installed for one is
    // found by the other.
    EXPECT_EQ(LocalDictationBridge::defaultModelDirectory(), MeetingFolders::defaultModelsRoot());
}

} // namespace
