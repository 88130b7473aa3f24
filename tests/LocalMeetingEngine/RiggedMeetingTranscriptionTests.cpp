#include "support/AwaitTask.h"
#include "support/AudioFixtures.h"
#include "support/LocalModelFolder.h"
#include "support/QStringPrinter.h"
#include "support/TestEnvironment.h"

#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingPostProcessor.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "Platform/fake/FakeScheduler.h"
#include "WhisperInference/RandomWhisperModel.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <random>

// The real post-processor and meeting transcriber over a real (rigged, test-shaped)
// checkpoint that says one sentence, with timestamps, whatever it hears.
namespace {

const QString riggedText = QStringLiteral("Thanks for joining the call.");
const QDateTime nineOClock(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);

class RiggedMeetingTranscription : public ::testing::Test {
protected:
    RiggedMeetingTranscription()
    {
        folder.install();
        WhisperConfig config = *WhisperConfig::preset(QStringLiteral("test"));
        config.vocabSize = RandomWhisperModel::tokenizerSize();
        RandomWhisperModel::write(folder.modelFolder(), config, 5, RandomWhisperModel::Precision::F16,
                                  RandomWhisperModel::rigToSayTimed(riggedText, QStringLiteral("en"), config, 1.0));
        transcriber = std::make_shared<WhisperMeetingTranscriber>(folder.path());
        processor = MeetingPostProcessor::create(root(), workRoot(), transcriber,
                                                 {clock, MeetingFileSystem::standard(), QTimeZone::utc(),
                                                  QStringLiteral("test-model"), QStringLiteral("test/speakers")});
    }

    QString root() const { return m_dir.path() + QStringLiteral("/Meetings"); }
    QString workRoot() const { return m_dir.path() + QStringLiteral("/MeetingCapture"); }

    // A saved recording waiting for its transcript; answers its capture folder.
    QString savedRecording(const QUuid& id)
    {
        const RecordingFiles disk;
        session = root() + QLatin1Char('/') + MeetingFolders::sessionFolderName(nineOClock, id, QTimeZone::utc());
        const QString capture = workRoot() + QLatin1Char('/') + MeetingFolders::captureFolderName(id);
        disk.createPrivateDirectory(session);
        disk.createPrivateDirectory(capture);
        MeetingDocument document;
        document.sessionID = id;
        document.startedAt = nineOClock;
        document.incomplete = false;
        document.recordingEndedAt = nineOClock.addSecs(30);
        disk.writeSessionFiles(document, session);
        disk.writePendingRecording({id, QFileInfo(session).fileName(), nineOClock, 0}, capture);
        return capture;
    }

    // Quiet noise: the rigged checkpoint ignores what it hears.
    void addChunk(const QString& capture, MeetingAudioSource source, double startSeconds, size_t samples)
    {
        ChunkWriter writer(source, capture, MeetingPcmFormat::engineFormat(), startSeconds,
                           nineOClock.addMSecs(qint64(startSeconds * 1000)));
        std::mt19937 random{unsigned(samples)};
        std::uniform_real_distribution<float> value(-0.2f, 0.2f);
        std::vector<float> audio(samples);
        for (float& sample : audio)
            sample = value(random);
        writer.append(MeetingPcmBuffer::monoFloat(audio.data(), qint64(audio.size())),
                      nineOClock.addMSecs(qint64(startSeconds * 1000 + double(samples) / 16.0)));
        writer.finish();
    }

    QTemporaryDir m_dir;
    FakeClock clock;
    LocalModelFolder folder;
    std::shared_ptr<WhisperMeetingTranscriber> transcriber;
    std::shared_ptr<MeetingPostProcessor> processor;
    QString session;
};

TEST_F(RiggedMeetingTranscription, CaptureChunksBecomeATranscriptEvenWhenTheModelsAreUnloadedMeanwhile)
{
    const QString capture = savedRecording(QUuid::createUuid());
    // 30 s of microphone: two regions, the second far enough from the meeting audio's line
    // not to count as its echo.
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000 * 30);
    addChunk(capture, MeetingAudioSource::system, 0, 16000 * 3);

    std::atomic<bool> decoding = false;
    std::vector<double> fractions;
    auto progress = [&](const MeetingTranscriptionProgress& report) {
        fractions.push_back(report.fraction());
        // The transcriber's first report: it holds its engine and starts decoding next.
        if (report.fraction() > 0)
            decoding = true;
    };
    auto attempt = processor->transcribeSession(capture, false, progress);
    // Generous limits: the test is also run under the sanitizers.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return decoding.load(); }, 600'000));
    awaitTask(transcriber->unloadModels(), 600'000);
    EXPECT_FALSE(transcriber->isEngineLoaded());
    const QString transcriptPath = awaitTask(std::move(attempt), 600'000);

    EXPECT_EQ(transcriptPath, session + QStringLiteral("/Transcript.txt"));
    const QString text = QString::fromUtf8(AudioFixtures::readBytes(transcriptPath));
    EXPECT_TRUE(text.contains(QStringLiteral("[00:00:00] Meeting audio: ") + riggedText)) << text.toStdString();
    // The second microphone region starts at the quietest moment 21 to 28 s in.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\[00:00:2[1-8]\\] You: ") + QRegularExpression::escape(riggedText))))
        << text.toStdString();
    // The microphone's first line repeats the meeting audio at the same moment: echo.
    EXPECT_EQ(text.count(riggedText), 2) << text.toStdString();
    EXPECT_EQ(fractions.back(), 1.0);
}

} // namespace
