// The cue sounds: the files shipped in the resources, their decoding, and playing them
// through a PulseAudio server of the test's own.
#include "Platform/linux/PulseSoundPlayer.h"
#include "support/PrivatePulseServer.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Builds one RIFF chunk: a 4-byte id, the body's length in little endian, the body, and a pad byte
// for odd sizes. For example, "LIST" with "abc" gives 4 + 4 + 3 + 1 = 12 bytes with a size field
// of 3.
QByteArray chunk(const char* id, const QByteArray& body)
{
    QByteArray bytes(id, 4);
    quint32 size = qToLittleEndian<quint32>(quint32(body.size()));
    bytes.append(reinterpret_cast<const char*>(&size), 4);
    bytes.append(body);
    if (body.size() % 2)
        bytes.append('\0');
    return bytes;
}

// The 16-byte fmt body, in order: encoding tag (1 is integer PCM, 3 is float), channels, rate,
// byte rate, block align and bits. For 44100 Hz stereo 16-bit, the byte rate is 176400 and the
// block align is 4.
QByteArray format(quint16 encoding, quint16 channels, quint32 rate, quint16 bits)
{
    QByteArray body(16, '\0');
    auto* p = reinterpret_cast<uchar*>(body.data());
    qToLittleEndian<quint16>(encoding, p);
    qToLittleEndian<quint16>(channels, p + 2);
    qToLittleEndian<quint32>(rate, p + 4);
    qToLittleEndian<quint32>(rate * channels * bits / 8, p + 8);
    qToLittleEndian<quint16>(quint16(channels * bits / 8), p + 12);
    qToLittleEndian<quint16>(bits, p + 14);
    return body;
}

QByteArray riff(const QByteArray& chunks)
{
    QByteArray file("RIFF");
    // The RIFF size counts the "WAVE" tag plus all the chunks that follow it.
    quint32 size = qToLittleEndian<quint32>(quint32(4 + chunks.size()));
    file.append(reinterpret_cast<const char*>(&size), 4);
    return file + "WAVE" + chunks;
}

// Same polling as before, every 10 ms; the condition is checked before the deadline.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

TEST(PulseSoundPlayer, DecodesOnly16BitPcmWaveFiles)
{
    // Eight bytes of sample data: four 16-bit samples, which is four mono frames or two stereo
    // frames.
    const QByteArray samples = QByteArray::fromHex("01000200ffff0080");
    struct Case {
        const char* name;
        QByteArray file;
        bool decodes;
    };
    const Case cases[] = {
        { "mono", riff(chunk("fmt ", format(1, 1, 24000, 16)) + chunk("data", samples)), true },
        { "other chunks first", riff(chunk("LIST", "abc") + chunk("fmt ", format(1, 2, 44100, 16)) + chunk("data", samples)), true },
        { "8-bit", riff(chunk("fmt ", format(1, 1, 24000, 8)) + chunk("data", samples)), false },
        { "float", riff(chunk("fmt ", format(3, 1, 24000, 32)) + chunk("data", samples)), false },
        { "data before format", riff(chunk("data", samples) + chunk("fmt ", format(1, 1, 24000, 16))), false },
        { "no data", riff(chunk("fmt ", format(1, 1, 24000, 16))), false },
        { "empty data", riff(chunk("fmt ", format(1, 1, 24000, 16)) + chunk("data", {})), false },
        { "data longer than the file", riff(chunk("fmt ", format(1, 1, 24000, 16)) + chunk("data", samples)).chopped(3), false },
        { "absurd rate", riff(chunk("fmt ", format(1, 1, 7, 16)) + chunk("data", samples)), false },
        { "not a wave file", QByteArray("ID3 not a wave"), false },
        { "empty", QByteArray(), false },
    };
    for (const Case& c : cases) {
        const auto wave = PulseSoundPlayer::decodeWave(c.file);
        EXPECT_EQ(wave.has_value(), c.decodes) << c.name;
    }
    const auto stereo = PulseSoundPlayer::decodeWave(cases[1].file);
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->sampleRate, 44100);
    EXPECT_EQ(stereo->channelCount, 2);
    // With a block of 4 bytes per stereo frame, the 8 bytes are two whole frames, so none are
    // dropped.
    EXPECT_EQ(stereo->pcm, samples); // whole frames only
}

TEST(PulseSoundPlayer, ShipsThreeShortAudibleCues)
{
    for (const char* name : { "tick", "pop", "buzz" }) {
        QFile file(QStringLiteral(":/sounds/%1.wav").arg(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = file.readAll();
        EXPECT_LT(bytes.size(), 50 * 1024) << name;
        const auto wave = PulseSoundPlayer::decodeWave(bytes);
        ASSERT_TRUE(wave) << name;
        // The duration is the PCM byte count divided by 2 bytes per sample, times channels, times
        // rate.
        const double seconds = double(wave->pcm.size()) / (2.0 * wave->channelCount * wave->sampleRate);
        EXPECT_GT(seconds, 0.02) << name;
        EXPECT_LT(seconds, 1.0) << name;
        int peak = 0;
        for (qsizetype i = 0; i + 1 < wave->pcm.size(); i += 2)
            peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(wave->pcm.constData() + i))));
        EXPECT_GT(peak, 3000) << name; // clearly audible, not silence
    }
}

TEST(PulseSoundPlayer, LooksUpOnlyCuesThatExist)
{
    PulseSoundPlayer player(QStringLiteral("unix:/nonexistent/pv-native"));
    // Looking up a cue needs no server, since the address here is unreachable.
    EXPECT_TRUE(player.cue(QStringLiteral("tick"), 0.9f));
    EXPECT_FALSE(player.cue(QStringLiteral("Basso"), 0.4f));
    // Names that look like paths to other resources are refused, as are unknown names and the
    // empty name.
    EXPECT_FALSE(player.cue(QStringLiteral("../strings/en"), 1.0f));
    EXPECT_FALSE(player.cue(QString(), 1.0f));
}

TEST(PulseSoundPlayer, IsSilentWithoutASoundServer)
{
    PulseSoundPlayer player(QStringLiteral("unix:/nonexistent/pv-native"));
    const auto cue = player.cue(QStringLiteral("pop"), 0.45f);
    ASSERT_TRUE(cue);
    const auto start = std::chrono::steady_clock::now();
    cue->play();
    cue->play();
    cue->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms); // playing never waits for a server
    // With no server reachable, waiting half a second answers false.
    EXPECT_FALSE(player.waitForServer(0.5));
    EXPECT_EQ(player.finishedPlays(), 0);
}

TEST(PulseSoundPlayer, PlaysCuesToTheEndAndRestartsOrCutsThem)
{
    PrivatePulseServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    PulseSoundPlayer player(server.address());
    // Playback is only tested once the player has connected to the private server.
    ASSERT_TRUE(player.waitForServer(5.0));
    const auto tick = player.cue(QStringLiteral("tick"), 0.9f);
    ASSERT_TRUE(tick);
    tick->play();
    EXPECT_TRUE(waitFor([&] { return player.finishedPlays() == 1; }, 5s));

    // A second play while the first still sounds starts it again: one play finishes.
    const auto buzz = player.cue(QStringLiteral("buzz"), 0.4f);
    buzz->play();
    // The second play comes while the first is still sounding.
    buzz->play();
    EXPECT_TRUE(waitFor([&] { return player.finishedPlays() == 2; }, 5s));
    std::this_thread::sleep_for(500ms);
    // Half a second later the count is still 2, so the restarted buzz finished only once.
    EXPECT_EQ(player.finishedPlays(), 2);

    // A stopped cue never finishes.
    buzz->play();
    // Stopped right after it started, the cue does not add to the count even 600 ms later.
    buzz->stop();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(player.finishedPlays(), 2);
}
