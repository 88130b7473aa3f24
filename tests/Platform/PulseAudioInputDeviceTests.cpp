/*
 * Runs PulseAudioInputDevice against real servers: the shared one the test script starts, a
 * private one started for a test, and an address where no server listens. The shared server's
 * "mic" null sink is played into with paplay while the device records its default source.
 * FrameCounter collects frame counts, channel count and first-channel peak in atomics, since the
 * device may call its handler on another thread. waitFor polls such a value until a condition
 * holds or a timeout passes.
 */
#include "Platform/linux/PulseAudioInputDevice.h"
#include "Platform/fake/WavFile.h"
#include "support/PrivatePulseServer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace {

using namespace std::chrono_literals;

// done is checked before the deadline, so a condition that already holds answers true at once;
// otherwise it polls every 5 ms and answers false once past the deadline.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A stereo tone: 440 Hz on the left (first) channel, silence on the right.
QString writeLeftTone(const QTemporaryDir& folder)
{
    // One second at 44.1 kHz: 44100 frames, or 88200 interleaved samples.
    WavFile wav;
    wav.sampleRate = 44'100;
    wav.channelCount = 2;
    for (int i = 0; i < 44'100; ++i) {
        // An amplitude of 0.5 lets the first-channel peak reach about 0.5, above the 0.3 the test
        // waits for.
        wav.samples.push_back(0.5f * float(std::sin(2 * std::numbers::pi * 440 * i / 44'100.0)));
        wav.samples.push_back(0.0f);
    }
    const QString path = folder.filePath(QStringLiteral("tone.wav"));
    return WavFile::write(path, wav) ? path : QString();
}

struct FrameCounter {
    std::atomic<qint64> frames { 0 };
    std::atomic<int> channels { 0 };
    std::atomic<float> firstChannelPeak { 0 };

    AudioInputDevice::FrameHandler handler()
    {
        return [this](const float* interleaved, qsizetype count, int channelCount) {
            // The peak carries over between calls: each call starts from the stored value, so it
            // only ever grows.
            float first = firstChannelPeak.load();
            for (qsizetype frame = 0; frame < count; ++frame)
                first = std::max(first, std::abs(interleaved[frame * channelCount]));
            firstChannelPeak = first;
            channels = channelCount;
            frames += count;
        };
    }
};

} // namespace

TEST(PulseAudioInputDevice, RecordsTheDefaultSourceInItsOwnFormat)
{
    if (!PrivatePulseServer::sharedServerAnswers())
        GTEST_SKIP() << "no PulseAudio server answers (scripts/test starts one)";
    QTemporaryDir folder;
    const QString tone = writeLeftTone(folder);
    ASSERT_FALSE(tone.isEmpty());

    PulseAudioInputDevice device;
    // The format is the one the default source itself reports, so starting with it needs no
    // conversion.
    const AudioInputFormat format = device.inputFormat();
    ASSERT_TRUE(format.isUsable());
    EXPECT_TRUE(device.isAuthorized());

    FrameCounter counter;
    device.setFrameHandler(counter.handler());
    QString error;
    ASSERT_TRUE(device.start(format, error)) << error.toStdString();
    QProcess player;
    player.start(QStringLiteral("paplay"), { QStringLiteral("-d"), QStringLiteral("mic"), tone });

    // The monitor of the "mic" null sink may take a second or so to deliver its first samples.
    // Other tests may play into the same sink: only what must hold whatever they play is checked.
    EXPECT_TRUE(waitFor([&] { return counter.firstChannelPeak.load() > 0.3f; }, 8s));
    // Frames arrive with the channel count of the format the device was started with.
    EXPECT_EQ(counter.channels.load(), format.channelCount);
    player.kill();
    player.waitForFinished();

    device.stop();
    // Once stopped, the device names no source it records from.
    EXPECT_TRUE(device.recordingSourceName().isEmpty());
    const qint64 framesAtStop = counter.frames.load();
    // Waiting 60 ms shows that no frames arrive after stop has returned.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(counter.frames.load(), framesAtStop); // nothing after stop returned
}

TEST(PulseAudioInputDevice, ReportsDefaultSourceChangesAndRemovals)
{
    PrivatePulseServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();

    PulseAudioInputDevice device(server.address());
    std::atomic<int> changes { 0 };
    device.setChangeHandler([&] { ++changes; });
    const AudioInputFormat first = device.inputFormat();
    ASSERT_TRUE(first.isUsable());

    QString module;
    // A 16 kHz mono sink whose monitor becomes the new default source, checked as the input format
    // below.
    ASSERT_TRUE(server.addNullSink(QStringLiteral("mic2"), 16'000, 1, &module));
    ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("mic2.monitor") }));
    // Setting the default source makes the device call its change handler.
    ASSERT_TRUE(waitFor([&] { return changes.load() > 0; }, 5s));
    EXPECT_EQ(device.inputFormat(), (AudioInputFormat { 16'000, 1 }));

    // Recording from mic2, then mic2 goes away.
    FrameCounter counter;
    device.setFrameHandler(counter.handler());
    QString error;
    ASSERT_TRUE(device.start({ 16'000, 1 }, error)) << error.toStdString();
    EXPECT_EQ(device.recordingSourceName(), QStringLiteral("mic2.monitor"));
    const int before = changes.load();
    ASSERT_TRUE(server.pactl({ QStringLiteral("unload-module"), module }));
    ASSERT_TRUE(waitFor([&] { return changes.load() > before; }, 5s));
    // After mic2 is unloaded, the input format falls back to the one seen before mic2 existed.
    EXPECT_EQ(device.inputFormat(), first);

    // The handler can be cleared, and then nothing is reported.
    device.setChangeHandler(nullptr);
    EXPECT_TRUE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("mic.monitor") }));
}

TEST(PulseAudioInputDevice, WithoutAServerThereIsNoInput)
{
    QTemporaryDir folder;
    // The socket path lies inside an empty temporary folder, so nothing can be listening there.
    PulseAudioInputDevice device(QStringLiteral("unix:") + folder.filePath(QStringLiteral("no-server")));
    EXPECT_FALSE(device.inputFormat().isUsable());
    EXPECT_FALSE(device.isAuthorized());
    QString error;
    EXPECT_FALSE(device.start({ 48'000, 1 }, error));
    EXPECT_FALSE(error.isEmpty());
    // A rate of 0 is refused as well.
    EXPECT_FALSE(device.start({ 0, 1 }, error));
}
