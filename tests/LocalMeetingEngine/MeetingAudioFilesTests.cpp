/*
 * Exercises MeetingAudioFiles on real files in a temporary folder. It covers decoding audio files
 * to 16 kHz mono float samples, laying a source's chunks onto one timeline, exporting a track as
 * private AAC, and splitting an imported file into engine-format chunks. The fixture helpers write
 * chunks with ChunkWriter into one shared capture folder, so a test that needs a fresh one clears
 * it first. Engine failures are checked by kind through kindThrownBy, system failures by
 * MeetingFileError, and bad chunk lengths by std::invalid_argument.
 */
#include "support/AudioFixtures.h"
#include "support/FaultyFileSystem.h"
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/MeetingAudioFiles.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

using namespace AudioFixtures;

namespace {

// Engine sample rate that track positions are measured in: one second is 16000 samples, so a start
// of 20 s lands at sample 320000.
constexpr int rate = 16000;

// Runs action and answers the kind of MeetingEngineError it throws. Any other exception, or none
// at all, records a test failure and answers busy, a kind no caller in this file compares against,
// so the caller's check fails as well.
MeetingEngineError::Kind kindThrownBy(const std::function<void()>& action)
{
    try {
        action();
    } catch (const MeetingEngineError& error) {
        return error.kind();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
        return MeetingEngineError::Kind::busy;
    }
    ADD_FAILURE() << "nothing was thrown";
    return MeetingEngineError::Kind::busy;
}

class MeetingAudioFilesTest : public ::testing::Test {
protected:
    // Absolute path of name inside the temporary directory.
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // Creates the capture folder on every call, so it exists again after a test has removed it
    // recursively.
    QString chunkFolder()
    {
        const QString folder = path(QStringLiteral("capture"));
        QDir().mkpath(folder);
        return folder;
    }

    // A chunk of one source holding `seconds` of the constant `level`.
    MeetingChunk chunkAt(MeetingAudioSource source, double startSeconds, double seconds, float level)
    {
        // No wall-clock time is passed, so the chunk is placed on the timeline only by
        // startSeconds.
        ChunkWriter writer(source, chunkFolder(), MeetingPcmFormat::engineFormat(), startSeconds, std::nullopt);
        // The sample count is rounded: 1.0 s gives 16000 samples, and 0 s gives an empty chunk,
        // which the unreadable-chunk test relies on.
        const std::vector<float> samples(size_t(std::llround(seconds * rate)), level);
        writer.append(MeetingPcmBuffer::monoFloat(samples.data(), qint64(samples.size())), std::nullopt);
        // finish returns the chunk's description (file url, start, duration, level), which
        // buildSourceTrack and the tests read.
        return writer.finish();
    }

    // Only files are listed, sorted by name, so each chunk's audio file and its .json sidecar are
    // both counted.
    QStringList chunkFiles() { return QDir(chunkFolder()).entryList(QDir::Files, QDir::Name); }

    // Removed with its contents when the fixture ends, so every test starts in an empty folder.
    QTemporaryDir m_dir;
};

} // namespace

// --- reading ---

TEST_F(MeetingAudioFilesTest, A44kStereoFileReadsAs16kMono)
{
    // Left a 440 Hz tone, right silent: one channel at half the tone's level.
    const std::vector<float> tone = sine(440, 44100, 2.0, 0.8f);
    // Builds interleaved frames, left sample then right: the tone on the left and zero on the
    // right.
    std::vector<float> stereo;
    for (float sample : tone) {
        stereo.push_back(sample);
        stereo.push_back(0.0f);
    }
    ASSERT_TRUE(writeWav(path(QStringLiteral("call.wav")), 44100, 2, stereo));

    // Two seconds at 44100 Hz, resampled to 16000 Hz, must give 2.0 × 16000 = 32000 mono samples.
    const std::vector<float> samples = MeetingAudioFiles().readAudioFileSamples(path(QStringLiteral("call.wav")));
    EXPECT_EQ(samples.size(), 32000u);
    // The tone's frequency must survive the resampling within 2 Hz.
    EXPECT_NEAR(crossingsPerSecond(samples, rate), 440.0, 2.0);
    // Away from the filter's edges the level is the tone's, halved by the mix.
    EXPECT_NEAR(rootMeanSquare(samples, 1600, 30400), 0.4 / std::sqrt(2.0), 0.01);
}

TEST_F(MeetingAudioFilesTest, AFileIn16kMonoFloatIsReadUnchanged)
{
    std::vector<float> samples = sine(300, rate, 1.5, 0.6f);
    samples[17] = 1e-7f; // no conversion may round this away
    const QString file = writeEngineCaf(m_dir.path(), QStringLiteral("exact.caf"), samples);
    // The comparison is exact, element by element, so a file already in the engine format must
    // pass through with no resampling or rounding.
    EXPECT_EQ(MeetingAudioFiles().readAudioFileSamples(file), samples);
}

TEST_F(MeetingAudioFilesTest, AnEmptyAudioFileReadsAsNoSamples)
{
    // An engine-format file and a WAV, each with a header and no frames, both read as no samples
    // rather than as an error.
    const QString file = writeEngineCaf(m_dir.path(), QStringLiteral("empty.caf"), {});
    EXPECT_TRUE(MeetingAudioFiles().readAudioFileSamples(file).empty());
    ASSERT_TRUE(writeWav(path(QStringLiteral("empty.wav")), 44100, 2, {}));
    EXPECT_TRUE(MeetingAudioFiles().readAudioFileSamples(path(QStringLiteral("empty.wav"))).empty());
}

// A chunk whose writer died keeps "size unknown" in its header and may end inside a frame.
TEST_F(MeetingAudioFilesTest, AChunkCutOffMidFrameReadsUpToItsLastWholeFrame)
{
    // One second at 16 kHz is 16000 float samples of 4 bytes each.
    const std::vector<float> samples = sine(200, rate, 1.0, 0.5f);
    const QString file = writeEngineCaf(m_dir.path(), QStringLiteral("cut.caf"), samples);
    QByteArray bytes = readBytes(file);
    // Position of the data tag; its 8-byte size field follows it directly.
    const qsizetype data = bytes.indexOf("data");
    ASSERT_GT(data, 0);
    // Writes -1 as a big-endian 64-bit value into that size field, the "size unknown" state a
    // writer that died leaves behind.
    qToBigEndian<qint64>(-1, bytes.data() + data + 4);
    bytes.chop(2); // half of the last sample
    writeBytes(file, bytes);

    const std::vector<float> read = MeetingAudioFiles().readAudioFileSamples(file);
    // Cutting 2 bytes off the last 4-byte sample leaves 15999 whole samples, which must equal the
    // original without its last sample.
    EXPECT_EQ(read, std::vector<float>(samples.begin(), samples.end() - 1));
}

TEST_F(MeetingAudioFilesTest, FilesThatAreNotAudioGiveAClearError)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // None of these is readable audio: plain text, an empty file with an audio extension, a WAV
    // header that stops before any format data, and 4096 repeated bytes under a .caf name.
    const std::vector<Case> cases = {
        {"notes.txt", "These are meeting notes, not audio.\n"},
        {"empty.m4a", ""},
        {"header-only.wav", QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16)},
        {"noise.caf", QByteArray(4096, '\x5a')},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeBytes(path(QString::fromLatin1(testCase.name)), testCase.bytes);
        // The extension decides nothing: every case, including the .m4a and .caf names, must end
        // as invalidFile.
        EXPECT_EQ(kindThrownBy([&] { MeetingAudioFiles().readAudioFileSamples(path(QString::fromLatin1(testCase.name))); }),
                  MeetingEngineError::Kind::invalidFile);
    }
}

// A list that names other files is not audio: it must not make the reader open them.
TEST_F(MeetingAudioFilesTest, PlaylistsThatNameOtherFilesAreRefused)
{
    // A real, readable WAV, so a reader that followed the lists would find valid audio there.
    ASSERT_TRUE(writeWav(path(QStringLiteral("elsewhere.wav")), rate, 1, sine(440, rate, 1.0, 0.5f)));
    // encodeName gives the path in the file system's encoding, which is the form the list text
    // must use to name the file.
    const QByteArray target = QFile::encodeName(path(QStringLiteral("elsewhere.wav")));
    writeBytes(path(QStringLiteral("list.ffconcat")), "ffconcat version 1.0\nfile '" + target + "'\n");
    writeBytes(path(QStringLiteral("list.m3u8")), "#EXTM3U\n#EXTINF:1,\n" + target + "\n#EXT-X-ENDLIST\n");
    for (const QString& name : {QStringLiteral("list.ffconcat"), QStringLiteral("list.m3u8")}) {
        // Both list formats must be refused as invalidFile, even though the file they name is
        // valid.
        EXPECT_EQ(kindThrownBy([&] { MeetingAudioFiles().readAudioFileSamples(path(name)); }),
                  MeetingEngineError::Kind::invalidFile)
            << name.toStdString();
    }
}

TEST_F(MeetingAudioFilesTest, FilesThatCannotBeOpenedGiveTheSystemError)
{
    // A named pipe with no writer; opening it for reading would wait, so the reader must fail with
    // an error instead.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.wav"))).constData(), 0600), 0);
    QDir().mkdir(path(QStringLiteral("folder.wav")));
    // A missing file, a pipe and a folder, each with a WAV name, must throw the system-level
    // MeetingFileError rather than an engine kind.
    for (const QString& name : {QStringLiteral("missing.wav"), QStringLiteral("pipe.wav"), QStringLiteral("folder.wav")}) {
        EXPECT_THROW(MeetingAudioFiles().readAudioFileSamples(path(name)), MeetingFileError) << name.toStdString();
    }
}

TEST_F(MeetingAudioFilesTest, AudioBeyondTheLengthLimitIsRefused)
{
    // Exactly 3 s of audio, which is 48000 samples.
    const QString file = writeEngineCaf(m_dir.path(), QStringLiteral("long.caf"), std::vector<float>(3 * rate, 0.1f));
    // A limit equal to the file's length is allowed: with 3.0 s all 48000 samples are read.
    EXPECT_EQ(MeetingAudioFiles(MeetingFileSystem::standard(), 3.0).readAudioFileSamples(file).size(), size_t(3 * rate));
    // With a 2.0 s limit the same file is refused as fileTooLong.
    EXPECT_EQ(kindThrownBy([&] { MeetingAudioFiles(MeetingFileSystem::standard(), 2.0).readAudioFileSamples(file); }),
              MeetingEngineError::Kind::fileTooLong);
}

// --- tracks ---

TEST_F(MeetingAudioFilesTest, ChunksAreLaidOutOnTheTimeline)
{
    using Source = MeetingAudioSource;
    // One chunk to write: its timeline start, its length, and the sample at which it must begin in
    // the built track.
    struct Placed {
        double start;
        double seconds;
        size_t expectedAt; // first sample of the chunk in the track
    };
    struct Case {
        const char* name;
        std::vector<Placed> chunks;
        size_t length;
    };
    // At 16000 samples per second a 20 s chunk ends at 320000. A chunk at 20.1 s is pulled back to
    // 320000 because the 0.1 s gap is closed, so the track is 336000 long. A chunk at 25 s keeps
    // its 5 s gap of silence and starts at 400000. A start of 1.2500625 s is 20001 samples, just
    // past 0.25 s, so that chunk keeps its time. An overlapping chunk follows the first at 32000.
    const std::vector<Case> cases = {
        {"a gap of 0.1 s is closed", {{0, 20, 0}, {20.1, 1, 320000}}, 336000},
        {"a gap of 5 s is silence", {{0, 20, 0}, {25, 1, 400000}}, 416000},
        {"a gap of exactly 0.25 s is closed", {{0, 1, 0}, {1.25, 1, 16000}}, 32000},
        {"a gap just over 0.25 s is silence", {{0, 1, 0}, {1.2500625, 1, 20001}}, 36001},
        {"an overlapping chunk follows on", {{0, 2, 0}, {1, 2, 32000}}, 64000},
        {"a late first chunk starts at its time", {{3, 1, 48000}}, 64000},
        {"chunks are taken in start order", {{2, 1, 32000}, {0, 2, 0}}, 48000},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts from an empty folder, so no chunk files from earlier cases remain.
        QDir(chunkFolder()).removeRecursively();
        std::vector<MeetingChunk> chunks;
        for (size_t i = 0; i < testCase.chunks.size(); ++i)
            chunks.push_back(chunkAt(Source::system, testCase.chunks[i].start, testCase.chunks[i].seconds, 0.1f * float(i + 1)));
        // A 50 s microphone chunk sits among the system chunks; placing it would make the system
        // track at least 800000 samples long.
        chunks.push_back(chunkAt(Source::microphone, 0, 50, 0.9f)); // another source's chunk is not placed

        const MeetingAudioFiles::SourceTrack track = MeetingAudioFiles().buildSourceTrack(chunks, Source::system);
        EXPECT_EQ(track.unreadableChunks, 0);
        ASSERT_EQ(track.samples.size(), testCase.length);
        for (size_t i = 0; i < testCase.chunks.size(); ++i) {
            const size_t at = testCase.chunks[i].expectedAt;
            EXPECT_FLOAT_EQ(track.samples[at], 0.1f * float(i + 1)) << "chunk " << i;
            // The sample just before the expected start must differ, proving the chunk does not
            // begin early.
            if (at > 0) {
                EXPECT_NE(track.samples[at - 1], 0.1f * float(i + 1)) << "chunk " << i << " starts early";
            }
        }
    }
}

TEST_F(MeetingAudioFilesTest, TheGapBeforeALaterChunkIsSilence)
{
    const std::vector<MeetingChunk> chunks = {chunkAt(MeetingAudioSource::system, 0, 20, 0.5f),
                                              chunkAt(MeetingAudioSource::system, 25, 1, 0.5f)};
    const MeetingAudioFiles::SourceTrack track = MeetingAudioFiles().buildSourceTrack(chunks, MeetingAudioSource::system);
    ASSERT_EQ(track.samples.size(), 416000u);
    // Samples 320000 to 400000 cover the 5 s between the end of the first chunk and the start of
    // the second, and must be exactly zero.
    EXPECT_EQ(rootMeanSquare(track.samples, 320000, 400000), 0.0);
    EXPECT_FLOAT_EQ(track.samples[400000], 0.5f);
}

TEST_F(MeetingAudioFilesTest, UnreadableChunksAreCountedAndTheirTimeIsSilence)
{
    // The chunks start at 0, 1, 2, 3 and 4 s; the one at 3 s has zero length.
    std::vector<MeetingChunk> chunks = {chunkAt(MeetingAudioSource::microphone, 0, 1, 0.3f),
                                        chunkAt(MeetingAudioSource::microphone, 1, 1, 0.4f),
                                        chunkAt(MeetingAudioSource::microphone, 2, 1, 0.5f),
                                        chunkAt(MeetingAudioSource::microphone, 3, 0, 0.6f),
                                        chunkAt(MeetingAudioSource::microphone, 4, 1, 0.7f)};
    QFile::remove(chunks[1].url.toLocalFile());                  // gone
    writeBytes(chunks[2].url.toLocalFile(), "damaged beyond use"); // not audio any more
    // chunks[3] holds no samples.

    const MeetingAudioFiles::SourceTrack track = MeetingAudioFiles().buildSourceTrack(chunks, MeetingAudioSource::microphone);
    // The missing, damaged and empty chunks each count as unreadable, three in all.
    EXPECT_EQ(track.unreadableChunks, 3);
    // The track still runs to the end of the last good chunk: its 4 s start plus 1 s is 5 × 16000
    // = 80000 samples.
    ASSERT_EQ(track.samples.size(), 80000u);
    // The first chunk survives up to its last sample, index 15999.
    EXPECT_FLOAT_EQ(track.samples[15999], 0.3f);
    // The span from 1 s to 4 s, the time of the three unreadable chunks, is silence.
    EXPECT_EQ(rootMeanSquare(track.samples, 16000, 64000), 0.0);
    EXPECT_FLOAT_EQ(track.samples[64000], 0.7f);
}

TEST_F(MeetingAudioFilesTest, ASourceWithoutChunksHasAnEmptyTrack)
{
    const std::vector<MeetingChunk> chunks = {chunkAt(MeetingAudioSource::microphone, 0, 1, 0.3f)};
    // System is requested while only a microphone chunk exists.
    const MeetingAudioFiles::SourceTrack track = MeetingAudioFiles().buildSourceTrack(chunks, MeetingAudioSource::system);
    EXPECT_TRUE(track.samples.empty());
    EXPECT_EQ(track.unreadableChunks, 0);
}

// A start from a damaged sidecar would otherwise size the silence before it.
TEST_F(MeetingAudioFilesTest, AChunkBeyondTheLengthLimitIsLeftOutNotFilledUpTo)
{
    // Measured against the 10 s limit used below: the first chunk fits, the second starts at
    // 500000 s, and the third runs from 9.5 s to 10.5 s.
    std::vector<MeetingChunk> chunks = {chunkAt(MeetingAudioSource::system, 0, 1, 0.3f),
                                        chunkAt(MeetingAudioSource::system, 500000, 1, 0.4f),
                                        chunkAt(MeetingAudioSource::system, 9.5, 1, 0.5f)};
    MeetingChunk notANumber = chunks[0];
    // A NaN start, such as a damaged sidecar could give, must not be placed on the timeline.
    notANumber.startSeconds = std::nan("");
    chunks.push_back(notANumber);

    const MeetingAudioFiles::SourceTrack track =
        MeetingAudioFiles(MeetingFileSystem::standard(), 10.0).buildSourceTrack(chunks, MeetingAudioSource::system);
    EXPECT_EQ(track.unreadableChunks, 3) << "far beyond, partly beyond, and not a number";
    // Only the first chunk's 1 s, 16000 samples, is laid out.
    EXPECT_EQ(track.samples.size(), size_t(rate));
    // The capacity bound shows that no buffer was sized for the far start, or for the limit and
    // more.
    EXPECT_LT(track.samples.capacity(), size_t(11 * rate));
}

// --- kept audio ---

TEST_F(MeetingAudioFilesTest, AnExportedTrackIsPrivateAacOfTheTrackLength)
{
    // 60 s of tone, which is 960000 samples.
    const std::vector<float> track = sine(440, rate, 60.0, 0.5f);
    const QString file = path(QStringLiteral("system.m4a"));
    // With umask 022, a file created with mode 0666 would get 0644; the check below needs exactly
    // 0600, so the exporter must set owner-only permissions itself.
    const mode_t previous = ::umask(022);
    MeetingAudioFiles().exportCompressedAudio(track, file);
    ::umask(previous);

    EXPECT_EQ(modeOf(file), 0600u);
    const QByteArray bytes = readBytes(file);
    // Bytes 4 to 11 of an MPEG-4 file hold the ftyp box type and its major brand, here M4A.
    EXPECT_EQ(bytes.mid(4, 8), QByteArray("ftypM4A "));
    // 32 kbit/s for 60 s is 240,000 bytes, give or take the container and rate control.
    EXPECT_GT(bytes.size(), 150000);
    EXPECT_LT(bytes.size(), 330000);

    // Decoding the export through the same reader checks that it round-trips.
    const std::vector<float> decoded = MeetingAudioFiles().readAudioFileSamples(file);
    // The encoder's priming and padding are not part of the file's audio.
    EXPECT_EQ(decoded.size(), track.size());
    EXPECT_NEAR(crossingsPerSecond(decoded, rate), 440.0, 2.0);
    // The RMS is measured from 1 s to 59 s, leaving out the first and last second; a sine of
    // amplitude 0.5 has an RMS of about 0.354.
    EXPECT_NEAR(rootMeanSquare(decoded, rate, 59 * rate), 0.5 / std::sqrt(2.0), 0.05);
    // Hidden files are listed too, so no temporary file may remain beside the export.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("system.m4a")});
}

TEST_F(MeetingAudioFilesTest, AnEmptyTrackExportsAValidFileWithoutAudio)
{
    const QString file = path(QStringLiteral("microphone.m4a"));
    // Even an empty track must yield an M4A file with private mode that decodes to no samples.
    MeetingAudioFiles().exportCompressedAudio({}, file);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readBytes(file).mid(4, 8), QByteArray("ftypM4A "));
    EXPECT_TRUE(MeetingAudioFiles().readAudioFileSamples(file).empty());
}

TEST_F(MeetingAudioFilesTest, AnExportReplacesAnEarlierFileOnlyWhenComplete)
{
    const QString file = path(QStringLiteral("system.m4a"));
    // A non-audio file already sits where the export goes.
    writeBytes(file, "earlier export");
    MeetingAudioFiles().exportCompressedAudio(sine(440, rate, 1.0, 0.5f), file);
    // The first export replaced that file: its 1 s decodes to 16000 samples.
    EXPECT_EQ(MeetingAudioFiles().readAudioFileSamples(file).size(), size_t(rate));

    FaultyFileSystem files;
    // Every rename fails, and rename is the step that would put the new file in place.
    files.failWhen([](FaultyFileSystem::Operation operation, const QString&) {
        return operation == FaultyFileSystem::Operation::rename;
    });
    const QByteArray before = readBytes(file);
    EXPECT_THROW(MeetingAudioFiles(files).exportCompressedAudio(sine(880, rate, 2.0, 0.5f), file), MeetingFileError);
    // After the failed replacement, the earlier export is unchanged byte for byte.
    EXPECT_EQ(readBytes(file), before);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("system.m4a")})
        << "no partial file is left behind";

    // A destination inside a missing folder fails with MeetingFileError, even for an empty track.
    EXPECT_THROW(MeetingAudioFiles().exportCompressedAudio({}, path(QStringLiteral("missing/system.m4a"))), MeetingFileError);
}

// --- import ---

TEST_F(MeetingAudioFilesTest, FiftySecondsImportAsChunksOfTwentyTwentyAndTen)
{
    // 50 s of a 250 Hz tone, written as a 16 kHz mono WAV.
    const std::vector<float> audio = sine(250, rate, 50.0, 0.5f);
    ASSERT_TRUE(writeWav(path(QStringLiteral("lecture.wav")), rate, 1, audio));
    // umask 022 again, so the 0600 mode of the chunk files must come from the importer.
    const mode_t previous = ::umask(022);
    // With a chunk length of 20 s, the 50 s file splits into 20 s, 20 s and a 10 s remainder.
    const double seconds = MeetingAudioFiles().importAudioFileAsChunks(path(QStringLiteral("lecture.wav")), chunkFolder(),
                                                                       MeetingAudioSource::system, 20);
    ::umask(previous);
    EXPECT_DOUBLE_EQ(seconds, 50.0);

    const QStringList files = chunkFiles();
    // Three chunks, each an audio file plus its .json sidecar.
    ASSERT_EQ(files.size(), 6);
    for (const QString& name : files) {
        EXPECT_TRUE(name.endsWith(QStringLiteral("-system.caf")) || name.endsWith(QStringLiteral("-system.caf.json")))
            << name.toStdString();
        EXPECT_EQ(modeOf(chunkFolder() + QLatin1Char('/') + name), 0600u) << name.toStdString();
    }

    const std::vector<MeetingChunk> chunks = MeetingAudioFiles().loadSessionChunks(chunkFolder());
    // The chunks come back in start order, which the index loop below relies on.
    ASSERT_EQ(chunks.size(), 3u);
    const std::vector<std::pair<double, double>> expected = {{0, 20}, {20, 20}, {40, 10}};
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_DOUBLE_EQ(chunks[i].startSeconds, expected[i].first);
        EXPECT_DOUBLE_EQ(chunks[i].durationSeconds, expected[i].second);
        // Each chunk's stored level is the RMS of a 0.5 sine, about 0.354.
        EXPECT_NEAR(chunks[i].rms, 0.5 / std::sqrt(2.0), 0.001);
        // Imported chunks carry no wall-clock times, only timeline positions.
        EXPECT_FALSE(chunks[i].recordedAt);
        EXPECT_FALSE(chunks[i].endedAt);
    }
    // Laid end to end the chunks give back the file's audio (16-bit quantisation aside).
    const MeetingAudioFiles::SourceTrack track = MeetingAudioFiles().buildSourceTrack(chunks, MeetingAudioSource::system);
    ASSERT_EQ(track.samples.size(), audio.size());
    // Every 997th sample is compared, within one 16-bit step of 1/32768.
    for (size_t i = 0; i < audio.size(); i += 997)
        EXPECT_NEAR(track.samples[i], audio[i], 1.0 / 32768) << i;
}

TEST_F(MeetingAudioFilesTest, AnImportIsConvertedToTheEngineFormat)
{
    // 3 s of stereo at 48 kHz, with the same tone in both channels.
    std::vector<float> stereo;
    for (float sample : sine(440, 48000, 3.0, 0.5f)) {
        stereo.push_back(sample);
        stereo.push_back(sample);
    }
    ASSERT_TRUE(writeWav(path(QStringLiteral("call.wav")), 48000, 2, stereo));
    // With 2 s chunks, the 3 s import gives one 2 s chunk and one 1 s chunk.
    const double seconds = MeetingAudioFiles().importAudioFileAsChunks(path(QStringLiteral("call.wav")), chunkFolder(),
                                                                       MeetingAudioSource::microphone, 2);
    EXPECT_DOUBLE_EQ(seconds, 3.0);
    const std::vector<MeetingChunk> chunks = MeetingAudioFiles().loadSessionChunks(chunkFolder());
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_DOUBLE_EQ(chunks[0].durationSeconds, 2.0);
    // The chunk file itself reads as 16 kHz audio that still carries the 440 Hz tone.
    const std::vector<float> first = MeetingAudioFiles().readAudioFileSamples(chunks[0].url.toLocalFile());
    EXPECT_NEAR(crossingsPerSecond(first, rate), 440.0, 2.0);
}

TEST_F(MeetingAudioFilesTest, AFileWithoutAudioImportsNothing)
{
    // An empty WAV, and text under an audio name, must both give invalidFile.
    ASSERT_TRUE(writeWav(path(QStringLiteral("silent.wav")), rate, 1, {}));
    writeBytes(path(QStringLiteral("notes.m4a")), "These are notes.");
    for (const QString& name : {QStringLiteral("silent.wav"), QStringLiteral("notes.m4a")}) {
        EXPECT_EQ(kindThrownBy([&] {
                      MeetingAudioFiles().importAudioFileAsChunks(path(name), chunkFolder(), MeetingAudioSource::system, 20);
                  }),
                  MeetingEngineError::Kind::invalidFile)
            << name.toStdString();
    }
    // Neither case writes a single chunk file.
    EXPECT_TRUE(chunkFiles().isEmpty());
}

TEST_F(MeetingAudioFilesTest, AnImportLongerThanTheLimitIsRefusedBeforeWriting)
{
    // 50 s of audio against a 30 s limit.
    ASSERT_TRUE(writeWav(path(QStringLiteral("long.wav")), rate, 1, std::vector<float>(50 * rate, 0.1f)));
    EXPECT_EQ(kindThrownBy([&] {
                  MeetingAudioFiles(MeetingFileSystem::standard(), 30.0)
                      .importAudioFileAsChunks(path(QStringLiteral("long.wav")), chunkFolder(), MeetingAudioSource::system, 20);
              }),
              MeetingEngineError::Kind::fileTooLong);
    // The limit is enforced before any chunk is written.
    EXPECT_TRUE(chunkFiles().isEmpty());
}

TEST_F(MeetingAudioFilesTest, AChunkLengthWithoutAWholeFrameIsRefused)
{
    ASSERT_TRUE(writeWav(path(QStringLiteral("a.wav")), rate, 1, std::vector<float>(rate, 0.1f)));
    // 0 s and -1 s hold no frame, 1/32000 s is half a sample at 16 kHz, and NaN and infinity give
    // no frame count; each must throw std::invalid_argument.
    for (double seconds : {0.0, -1.0, 1.0 / 32000, std::nan(""), HUGE_VAL}) {
        EXPECT_THROW(MeetingAudioFiles().importAudioFileAsChunks(path(QStringLiteral("a.wav")), chunkFolder(),
                                                                 MeetingAudioSource::system, seconds),
                     std::invalid_argument)
            << seconds;
    }
}
