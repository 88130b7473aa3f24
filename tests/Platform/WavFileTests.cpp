#include "Platform/fake/WavFile.h"
#include "Platform/fake/FakeAudioInputDevice.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(WavFile, ReadsWhatItWritesAndRefusesOtherFiles)
{
    QTemporaryDir folder;
    WavFile written;
    written.sampleRate = 16'000;
    written.channelCount = 2;
    written.samples = { 0.0f, 0.5f, -0.5f, -1.0f, 0.25f, 0.125f };
    const QString path = folder.filePath(QStringLiteral("fixture.wav"));
    ASSERT_TRUE(WavFile::write(path, written));

    const auto read = WavFile::read(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->sampleRate, 16'000);
    EXPECT_EQ(read->channelCount, 2);
    EXPECT_EQ(read->frameCount(), 3);
    EXPECT_EQ(read->samples, written.samples);

    QFile other(folder.filePath(QStringLiteral("other.wav")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("RIFF\x04\x00\x00\x00WAVX");
    other.close();
    QString error;
    EXPECT_FALSE(WavFile::read(other.fileName(), &error).has_value());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(WavFile::read(folder.filePath(QStringLiteral("missing.wav"))).has_value());
}

TEST(FakeAudioInputDevice, FeedsAWavFileInBlocksOfTheStartedFormat)
{
    QTemporaryDir folder;
    WavFile wav;
    wav.sampleRate = 24'000;
    wav.channelCount = 1;
    wav.samples.assign(600, 0.25f);
    const QString path = folder.filePath(QStringLiteral("fixture.wav"));
    ASSERT_TRUE(WavFile::write(path, wav));

    FakeAudioInputDevice device({ 24'000, 1 });
    QList<qsizetype> blocks;
    device.setFrameHandler([&](const float* frames, qsizetype count, int channels) {
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(frames[0], 0.25f);
        blocks.append(count);
    });
    EXPECT_FALSE(device.feedWav(path)); // not started
    QString error;
    ASSERT_TRUE(device.start({ 24'000, 1 }, error));
    ASSERT_TRUE(device.feedWav(path, 0.01));
    EXPECT_EQ(blocks, QList<qsizetype>({ 240, 240, 120 }));

    ASSERT_TRUE(device.start({ 48'000, 1 }, error));
    EXPECT_FALSE(device.feedWav(path, 0.01, &error)); // another rate than the stream's
}
