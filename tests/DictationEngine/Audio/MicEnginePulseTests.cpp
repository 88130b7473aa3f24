// The microphone on a real PulseAudio server: the shared one of scripts/test for
// conversion, a private one for device changes (they move the default source).
#include "DictationEngine/MicEngine.h"
#include "Platform/Clock.h"
#include "Platform/QtScheduler.h"
#include "Platform/fake/TestLogSink.h"
#include "Platform/fake/WavFile.h"
#include "Platform/linux/PulseAudioInputDevice.h"
#include "support/PrivatePulseServer.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace {

// 440 Hz on the first channel, 1 kHz on the second: only the first may come through.
QString writeTwoTones(const QTemporaryDir& folder, int rate, int channels, double seconds)
{
    WavFile wav;
    wav.sampleRate = rate;
    wav.channelCount = channels;
    for (int i = 0; i < int(rate * seconds); ++i) {
        wav.samples.push_back(0.5f * float(std::sin(2 * std::numbers::pi * 440 * i / rate)));
        if (channels > 1)
            wav.samples.push_back(0.5f * float(std::sin(2 * std::numbers::pi * 1'000 * i / rate)));
    }
    const QString path = folder.filePath(QStringLiteral("tones-%1-%2.wav").arg(rate).arg(channels));
    return WavFile::write(path, wav) ? path : QString();
}

class Capture {
public:
    EngineMicrophone::Sink sink()
    {
        return [this](const QByteArray& chunk) {
            std::lock_guard guard(m_lock);
            m_chunks.append(chunk);
        };
    }

    QList<QByteArray> chunks() const
    {
        std::lock_guard guard(m_lock);
        return m_chunks;
    }

    // 24 kHz samples from the first one at least a quarter of full scale on.
    QList<int> loudPart() const
    {
        QList<int> samples;
        for (const QByteArray& chunk : chunks())
            for (qsizetype offset = 0; offset + 1 < chunk.size(); offset += 2)
                samples.append(qFromLittleEndian<qint16>(chunk.constData() + offset));
        const auto first = std::find_if(samples.begin(), samples.end(), [](int s) { return std::abs(s) > 8'192; });
        return first == samples.end() ? QList<int>() : QList<int>(first, samples.end());
    }

private:
    mutable std::mutex m_lock;
    QList<QByteArray> m_chunks;
};

// Power of one frequency in 24 kHz samples (Goertzel), per sample.
double powerAt(const QList<int>& samples, double frequency)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / 24'000.0);
    double previous = 0;
    double beforePrevious = 0;
    for (int sample : samples) {
        const double current = sample / 32'768.0 + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return samples.isEmpty() ? 0 : power / double(samples.size() * samples.size());
}

// The first channel's 440 Hz tone at 24 kHz: strong at 440 Hz, nothing of the second
// channel's 1 kHz, and nothing where a wrongly labelled rate would put the tone. Holds
// whatever else other tests play into the shared sink, unless they play these tones.
void expectFirstChannelToneAt24k(const QList<int>& loud, double sourceRate)
{
    const QList<int> window = loud.mid(0, 9'600);
    const double tone = powerAt(window, 440);
    EXPECT_GT(tone, 0.01); // a 0.5 amplitude sine gives about 0.0625
    EXPECT_LT(powerAt(window, 1'000), tone / 20);
    EXPECT_LT(powerAt(window, 440 * sourceRate / 24'000.0), tone / 20);
    EXPECT_LT(powerAt(window, 440 * 24'000 / sourceRate), tone / 20);
}

QProcess* play(const QString& file, const QString& sink, const QString& server = {})
{
    auto* player = new QProcess;
    QStringList arguments { QStringLiteral("-d"), sink, file };
    if (!server.isEmpty())
        arguments.prepend(QStringLiteral("--server=") + server);
    player->start(QStringLiteral("paplay"), arguments);
    return player;
}

void finish(QProcess* player)
{
    player->kill();
    player->waitForFinished();
    delete player;
}

} // namespace

TEST(MicEngineOnPulseAudio, PlayedAudioComesOutAs24kMonoChunksInBatchesOfFortyMilliseconds)
{
    if (!PrivatePulseServer::sharedServerAnswers())
        GTEST_SKIP() << "no PulseAudio server answers (scripts/test starts one)";
    QTemporaryDir folder;
    const QString tones = writeTwoTones(folder, 44'100, 2, 0.6);
    ASSERT_FALSE(tones.isEmpty());

    PulseAudioInputDevice device;
    QStringList failures;
    {
        MicEngine mic(device, QtScheduler::main());
        mic.setOnFailure([&](const QString& code) { failures.append(code); });
        Capture capture;
        mic.keepWarm(10);
        mic.beginCapture(QtScheduler::main().clock().uptime() + 100, 0, capture.sink());
        QProcess* player = play(tones, QStringLiteral("mic"));
        // About 0.4 s of the tone, after the monitor's start-up delay. On a loaded machine a
        // player can end without ever reaching the server: it is started again.
        const auto loudEnough = [&] { return capture.loudPart().size() > 9'600; };
        bool heard = false;
        for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
            heard = TestEnvironment::waitUntil([&] { return loudEnough() || player->state() == QProcess::NotRunning; }, 8'000)
                && loudEnough();
            if (!heard && player->state() == QProcess::NotRunning) {
                finish(player);
                player = play(tones, QStringLiteral("mic"));
            }
        }
        heard = heard || TestEnvironment::waitUntil(loudEnough, 2'000);
        finish(player);
        mic.endCapture(0);
        mic.stop();
        ASSERT_TRUE(heard) << "chunks: " << capture.chunks().size();

        const QList<QByteArray> chunks = capture.chunks();
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(chunks[i].size() % 2, 0);
            if (i > 0) { // after the first, whole batches of at least 40 ms (less the filter's rounding)
                EXPECT_GE(chunks[i].size(), qsizetype(0.039 * 48'000));
            }
        }
        expectFirstChannelToneAt24k(capture.loudPart(), 44'100);
        EXPECT_TRUE(mic.lastStartMs().has_value());
    }
    EXPECT_TRUE(failures.isEmpty());
}

class MicEnginePrivateServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        ASSERT_TRUE(server.addNullSink(QStringLiteral("mic2"), 16'000, 1));
        device = std::make_unique<PulseAudioInputDevice>(server.address());
        mic = std::make_unique<MicEngine>(*device, QtScheduler::main());
    }

    void TearDown() override
    {
        mic.reset();
        device.reset();
    }

    bool waitForDeviceChange(bool whileRunning)
    {
        const QString line = QStringLiteral("microphone_device_changed running=%1").arg(whileRunning ? "true" : "false");
        const bool seen = TestEnvironment::waitUntil([&] { return logs->contains(line, QStringLiteral("engine")); }, 5'000);
        mic->waitForControl();
        return seen;
    }

    std::shared_ptr<TestLogSink> logs = TestLogSink::install();
    PrivatePulseServer server;
    std::unique_ptr<PulseAudioInputDevice> device;
    std::unique_ptr<MicEngine> mic;
};

TEST_F(MicEnginePrivateServerTest, DeviceChangeDuringACaptureRestartsOnTheNewSourceInTheSameCapture)
{
    QTemporaryDir folder;
    const QString tones = writeTwoTones(folder, 16'000, 1, 0.6);
    Capture capture;
    mic->keepWarm(10);
    mic->beginCapture(QtScheduler::main().clock().uptime() + 100, 0, capture.sink());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !capture.chunks().isEmpty(); }, 5'000));
    EXPECT_EQ(device->recordingSourceName(), QStringLiteral("mic.monitor"));

    ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("mic2.monitor") }));
    ASSERT_TRUE(waitForDeviceChange(true));
    EXPECT_TRUE(mic->isRunning());
    EXPECT_EQ(device->recordingSourceName(), QStringLiteral("mic2.monitor"));

    // The same sink hears the new source, converted from its 16 kHz to 24 kHz.
    QProcess* player = play(tones, QStringLiteral("mic2"), server.address());
    const bool heard = TestEnvironment::waitUntil([&] { return capture.loudPart().size() > 9'600; }, 8'000);
    finish(player);
    mic->endCapture(0);
    ASSERT_TRUE(heard);
    expectFirstChannelToneAt24k(capture.loudPart(), 16'000);
}

TEST_F(MicEnginePrivateServerTest, DeviceChangeWhileIdlePastTheDeadlineStaysStopped)
{
    mic->keepWarm(0.05);
    mic->waitForControl(); // the idle timer runs on this thread's event loop, not yet
    ASSERT_TRUE(mic->isRunning());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !mic->isRunning(); }, 5'000)); // the idle stop

    ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("mic2.monitor") }));
    ASSERT_TRUE(waitForDeviceChange(false));
    EXPECT_FALSE(mic->isRunning());
    EXPECT_TRUE(device->recordingSourceName().isEmpty());

    // The next start builds for the new source.
    mic->keepWarm(5);
    mic->waitForControl();
    EXPECT_TRUE(mic->isRunning());
    EXPECT_EQ(device->recordingSourceName(), QStringLiteral("mic2.monitor"));
}
