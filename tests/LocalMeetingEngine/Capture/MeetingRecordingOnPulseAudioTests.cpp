// A meeting recorded end to end through the meeting service: the real capture on a sound
// server of the test's own, an interruption the capture recovers from, the session store,
// and the transcription queue with the real post-processor and meeting transcriber over a
// rigged (test-shaped) checkpoint that says one sentence, with timestamps, whatever it hears.
#include "LocalMeetingEngine/support/AwaitTask.h"
#include "LocalMeetingEngine/support/LocalModelFolder.h"
#include "LocalMeetingEngine/support/QStringPrinter.h"

#include "LocalMeetingEngine/LocalMeetingService.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/ScreenMeetingCapture.h"
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/fake/FakeSessionEvents.h"
#include "Platform/fake/TestLogSink.h"
#include "Platform/linux/PulseSystemAudioCapture.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "support/PrivatePulseServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The one sentence the rigged checkpoint writes for any audio; the transcript checks expect it
// both on the microphone's "You:" line and on the "Meeting audio:" line.
const QString riggedText = QStringLiteral("Thanks for joining the call.");

// Path of the spoken WAV fixture that say() plays with paplay, built from the source directory at
// compile time.
QString spokenTurn() { return QStringLiteral(PV_TESTS_SOURCE_DIR "/DictationEngine/EndToEnd/fixtures/spoken-turn.wav"); }

// Gives each test its own sound server with a 48 kHz stereo "speakers" null sink as the default
// output, plus a model folder whose random checkpoint is rigged to say riggedText.
class MeetingRecordingOnPulseAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        // A machine that cannot run the private server skips the test instead of failing, and
        // whyNot carries the reason into the skip message.
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        ASSERT_TRUE(server.addNullSink(QStringLiteral("speakers"), 48'000, 2));
        ASSERT_TRUE(server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")}));

        models.install();
        WhisperConfig config = *WhisperConfig::preset(QStringLiteral("test"));
        // The checkpoint's vocabulary is sized to the random model's tokenizer, so the rigged
        // token ids fall inside it.
        config.vocabSize = RandomWhisperModel::tokenizerSize();
        RandomWhisperModel::write(models.modelFolder(), config, 5, RandomWhisperModel::Precision::F16,
                                  RandomWhisperModel::rigToSayTimed(riggedText, QStringLiteral("en"), config, 1.0));
        transcriber = std::make_shared<WhisperMeetingTranscriber>(models.path());
    }

    void TearDown() override
    {
        // Kills any paplay still playing and waits for it, so no player process outlives the test.
        for (auto& player : players) {
            player->kill();
            player->waitForFinished();
        }
    }

    // Plays the spoken fixture into a sink.
    void say(const QString& sink)
    {
        // The process is started but not awaited. Playback runs on while the test waits in pass(),
        // and players keeps the process for TearDown.
        auto player = std::make_unique<QProcess>();
        player->start(QStringLiteral("paplay"), {QStringLiteral("--server=") + server.address(), QStringLiteral("-d"), sink, spokenTurn()});
        players.push_back(std::move(player));
    }

    // The predicate never holds, so this always waits out the full time.
    static void pass(int milliseconds) { TestEnvironment::waitUntil([] { return false; }, milliseconds); }

    // The module that made the null sink `name`.
    QString moduleOf(const QString& name) const
    {
        QString modules;
        // pactl's short module list puts the module index in the first column, so a line like "7
        // <module> sink_name=mic ..." returns "7". A failed pactl or no matching line gives an
        // empty string, which the test asserts against.
        server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, &modules);
        for (const QString& line : modules.split(QLatin1Char('\n'))) {
            // Splitting on runs of whitespace lets tabs and spaces both separate fields. The match
            // is on a whole field, so "sink_name=mic" does not match "sink_name=mic2".
            const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            if (fields.contains(QStringLiteral("sink_name=") + name))
                return fields.first();
        }
        return {};
    }

    PrivatePulseServer server;
    LocalModelFolder models;
    QTemporaryDir folder;
    std::shared_ptr<WhisperMeetingTranscriber> transcriber;
    std::vector<std::unique_ptr<QProcess>> players;
    // Installed at construction, before SetUp, so log lines from the whole test are kept.
    std::shared_ptr<TestLogSink> log = TestLogSink::install();
};

} // namespace

// Walks one recording through a lost and replaced microphone, then checks the saved transcript for
// a marked gap, the interruption count, the late words under "You:" and the played audio under
// "Meeting audio:".
TEST_F(MeetingRecordingOnPulseAudio, ARecordingSurvivesALostMicrophoneAndIsTranscribedWithItsGapMarked)
{
    QtScheduler& scheduler = QtScheduler::main();
    const QString address = server.address();
    int capturesMade = 0;
    int runsBegun = 0;
    LocalMeetingService::Environment environment{
        .scheduler = scheduler,
        .transcriber = transcriber,
        .captureFactory = [&scheduler, address, &capturesMade]() -> std::unique_ptr<MeetingCapturing> {
            // Each call counts itself and builds a fresh capture over a new
            // PulseSystemAudioCapture on the test's server; the recovery calls it a second time,
            // which the count of 2 checks.
            ++capturesMade;
            // The idle output delivers nothing for longer than a real one would.
            return std::make_unique<ScreenMeetingCapture>(std::make_unique<PulseSystemAudioCapture>(address), scheduler,
                                                          SystemClock::shared(),
                                                          ScreenMeetingCapture::Timing{.stallLimit = 60});
        },
        .beginTranscriptionActivity = [&runsBegun]() -> std::function<void()> {
            // Counts transcription runs; the returned end callback does nothing.
            ++runsBegun;
            return [] {};
        }};
    environment.sessionEvents = std::make_shared<FakeSessionEvents>();
    LocalMeetingService service(environment, folder.filePath(QStringLiteral("Meetings")),
                                folder.filePath(QStringLiteral("MeetingModels")),
                                folder.filePath(QStringLiteral("MeetingCapture")));
    QStringList ready;
    service.setOnTranscriptReady([&](const QString& path) { ready.append(path); });
    std::vector<MeetingPhase> phases;
    // Records every phase the service passes through, so the test can check afterwards that
    // finalizing was entered exactly once.
    QObject::connect(&service, &MeetingServiceProviding::phaseChanged, &service, [&] { phases.push_back(service.phase()); });

    awaitTask(service.startRecording());
    ASSERT_EQ(service.phase(), MeetingPhase::recording);
    ASSERT_TRUE(service.activeSession().has_value());
    // Computed while the session is still active, because the folder is later asserted to be gone
    // once the transcript is written.
    const QString capture = folder.filePath(QStringLiteral("MeetingCapture/")
                                            + MeetingFolders::captureFolderName(*service.activeSession()));
    pass(1500);
    // Meeting audio comes first, into the default output. The microphone turn follows 3 seconds
    // later, so the two are not heard at once.
    say(QStringLiteral("speakers"));
    pass(3000);
    say(QStringLiteral("mic"));
    pass(2000);
    // The meeting's output goes idle (the sound server suspends it): the meeting audio ends
    // here, so the user's later words are a line of their own, not taken for its echo.
    ASSERT_TRUE(server.pactl({QStringLiteral("suspend-sink"), QStringLiteral("speakers"), QStringLiteral("1")}));
    pass(3500);

    // The microphone goes away; a new one arrives before the capture reopens.
    const QString micModule = moduleOf(QStringLiteral("mic"));
    ASSERT_FALSE(micModule.isEmpty());
    ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), micModule}));
    // Re-creates a sink named "mic" at 16 kHz mono and makes its monitor the default input, so the
    // reopened capture records from the new device.
    ASSERT_TRUE(server.addNullSink(QStringLiteral("mic"), 16'000, 1));
    ASSERT_TRUE(server.pactl({QStringLiteral("set-default-source"), QStringLiteral("mic.monitor")}));
    // The service must report recovering within 8 seconds and recording again within 15, and the
    // warning and status texts are checked in each phase.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.phase() == MeetingPhase::recovering; }, 8'000));
    EXPECT_EQ(service.captureWarning(),
              QStringLiteral("Audio interrupted \u2014 reconnecting automatically. Keep this meeting open."));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.phase() == MeetingPhase::recording; }, 15'000));
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Recording resumed \u2014 the gap is marked in your transcript."));
    // One capture for the start and one for the reopen.
    EXPECT_EQ(capturesMade, 2);

    pass(11000);
    say(QStringLiteral("mic"));
    // After this wait the passes alone add up to 1.5 + 3 + 2 + 3.5 + 11 + 8 = 29 seconds. The
    // recovery waits add more, so the elapsed time must exceed 29.
    pass(8000);
    // Long enough that the microphone's track is cut in two regions, the second with the
    // words said late.
    EXPECT_GT(service.elapsedSeconds(), 29);

    awaitTask(service.stopRecording(), 30'000);
    EXPECT_EQ(service.phase(), MeetingPhase::idle);
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Recording saved. The transcript is being written on this computer."));
    ASSERT_TRUE(service.lastSavedURL().has_value());
    const QString transcriptPath = *service.lastSavedURL();

    // Real transcription through the queue can take long, hence the 600-second limit.
    awaitTask(service.waitForTranscription(), 600'000);
    // Exactly one transcript is announced, and it is the file the stop reported as saved.
    ASSERT_EQ(ready, QStringList{transcriptPath});
    EXPECT_EQ(runsBegun, 1) << "the queue ran once";
    EXPECT_EQ(service.transcription(), MeetingTranscriptionState::idle());
    EXPECT_FALSE(QFileInfo::exists(capture)) << "the capture folder goes once the transcript is committed";

    QFile file(transcriptPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Matches a gap line such as "Audio capture gap: 12.3–15.8 seconds. Capture resumed
    // automatically."
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral("Audio capture gap: \\d+\\.\\d\u2013\\d+\\.\\d seconds\\. Capture resumed automatically\\."))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Audio capture was interrupted 1 time(s) and automatically resumed.")))
        << text.toStdString();
    // The late turn starts after 1.5 + 3 + 2 + 3.5 + 11 = 21 seconds of passes plus the recovery
    // time, so its timestamp falls between 00:00:20 and 00:00:39.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\[00:00:[23]\\d\\] You: ") + QRegularExpression::escape(riggedText))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Meeting audio: ") + riggedText)) << text.toStdString();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), MeetingPhase::finalizing), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("capture_resumed"), QStringLiteral("meeting-recovery")));
}
