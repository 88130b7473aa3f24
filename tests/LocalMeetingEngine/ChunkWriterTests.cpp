/*
 * Tests ChunkWriter, which writes one source's PCM buffers into a ".caf" audio file and, on
 * finish, a ".json" sidecar that describes the chunk. The cases cover level and length arithmetic
 * across sample types and layouts, file naming and permissions, end-time handling, refusal of
 * buffers that do not match, construction errors, and sidecar write failures. The last case kills
 * a forked writer mid-chunk to show that MeetingAudioFiles can adopt an audio file without a
 * sidecar from the frames it holds. Helpers build formats and raw buffers from typed sample
 * vectors.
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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace AudioFixtures;

namespace {

// A fixed UTC time used as the chunk's first-buffer time so sidecar times can be compared exactly.
const QDateTime firstBuffer(QDate(2024, 5, 1), QTime(7, 30, 0, 250), Qt::UTC);

MeetingPcmFormat formatOf(MeetingPcmFormat::SampleType type, int channels = 1, bool interleaved = true,
                          double rate = 16000)
{
    MeetingPcmFormat format;
    format.sampleRate = rate;
    format.channelCount = channels;
    format.sampleType = type;
    format.interleaved = interleaved;
    return format;
}

template<typename Sample>
QByteArray bytesOf(const std::vector<Sample>& samples)
{
    // Copies the samples' raw bytes in native byte order, which is the layout the buffer types
    // read.
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(Sample)));
}

MeetingPcmBuffer planarBuffer(const MeetingPcmFormat& format, const std::vector<std::vector<float>>& channels)
{
    MeetingPcmBuffer buffer;
    buffer.format = format;
    // The frame count comes from the first channel, so `channels` must not be empty and every
    // channel is expected to be the same length.
    buffer.frameLength = qint64(channels.front().size());
    for (const std::vector<float>& channel : channels)
        buffer.channelData.push_back(bytesOf(channel));
    return buffer;
}

class ChunkWriterTest : public ::testing::Test {
protected:
    QString folder() const { return m_dir.path(); }
    QTemporaryDir m_dir;
};

} // namespace

// The chunk's level is the root mean square of every sample written, 16-bit samples scaled
// so that full scale is 1.0, and its length the frames written at the format's rate.
TEST_F(ChunkWriterTest, LevelAndLengthFollowTheSamplesWritten)
{
    using Type = MeetingPcmFormat::SampleType;
    struct Case {
        const char* name;
        MeetingPcmFormat format;
        std::vector<MeetingPcmBuffer> buffers;
        float rms;
        double durationSeconds;
    };
    const MeetingPcmFormat int16Mono = formatOf(Type::int16);
    const MeetingPcmFormat floatMono = formatOf(Type::float32);
    const MeetingPcmFormat int16Stereo = formatOf(Type::int16, 2);
    const MeetingPcmFormat floatPlanar = formatOf(Type::float32, 2, false);
    const MeetingPcmFormat int32Mono = formatOf(Type::int32);
    const std::vector<Case> cases = {
        {"nothing written", floatMono, {}, 0.0f, 0.0},
        {"16-bit -32768 is full scale",
         int16Mono,
         {MeetingPcmBuffer::interleaved(int16Mono, bytesOf(std::vector<qint16>(1600, -32768)))},
         1.0f,
         0.1},
        {"constant 0.5 float",
         floatMono,
         {MeetingPcmBuffer::interleaved(floatMono, bytesOf(std::vector<float>(800, 0.5f))),
          MeetingPcmBuffer::interleaved(floatMono, bytesOf(std::vector<float>(800, -0.5f)))},
         0.5f,
         0.1},
        {"16-bit stereo interleaved",
         int16Stereo,
         {MeetingPcmBuffer::interleaved(int16Stereo, bytesOf(std::vector<qint16>(3200, 16384)))},
         0.5f,
         0.1},
        // Half the samples at 0.5 and half at 0: sqrt(0.125).
        {"float per channel",
         floatPlanar,
         {planarBuffer(floatPlanar, {std::vector<float>(1600, 0.5f), std::vector<float>(1600, 0.0f)})},
         float(std::sqrt(0.125)),
         0.1},
        // Counted towards the length, but carrying no level the engine measures.
        {"32-bit integer samples",
         int32Mono,
         {MeetingPcmBuffer::interleaved(int32Mono, bytesOf(std::vector<qint32>(1600, 1 << 30)))},
         0.0f,
         0.1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The writer gets start second 3.0 and the fixed first-buffer time, and each append claims
        // an end time 100 ms later.
        ChunkWriter writer(MeetingAudioSource::system, folder(), testCase.format, 3.0, firstBuffer);
        for (const MeetingPcmBuffer& buffer : testCase.buffers)
            writer.append(buffer, firstBuffer.addMSecs(100));
        const MeetingChunk chunk = writer.finish();
        EXPECT_FLOAT_EQ(chunk.rms, testCase.rms);
        EXPECT_DOUBLE_EQ(chunk.durationSeconds, testCase.durationSeconds);
        EXPECT_DOUBLE_EQ(chunk.startSeconds, 3.0);
    }
}

TEST_F(ChunkWriterTest, TwentySecondsOfFramesAreTwentySecondsOfAudio)
{
    ChunkWriter writer(MeetingAudioSource::microphone, folder(), MeetingPcmFormat::engineFormat(), 0, std::nullopt);
    // One second of a 440 Hz sine at 16 kHz, 16000 samples, appended 20 times gives 320000 frames.
    const std::vector<float> block = sine(440, 16000, 1.0, 0.25f);
    for (int second = 0; second < 20; ++second)
        writer.append(MeetingPcmBuffer::monoFloat(block.data(), qint64(block.size())), std::nullopt);
    EXPECT_DOUBLE_EQ(writer.writtenSeconds(), 20.0);
    const MeetingChunk chunk = writer.finish();

    EXPECT_DOUBLE_EQ(chunk.durationSeconds, 20.0);
    const std::vector<float> samples = MeetingAudioFiles().readAudioFileSamples(chunk.url.toLocalFile());
    ASSERT_EQ(samples.size(), 320000u);
    // The first second read back must match the block sample for sample, so the file keeps float
    // samples without changing them.
    EXPECT_EQ(std::vector<float>(samples.begin(), samples.begin() + 16000), block);
}

TEST_F(ChunkWriterTest, TheChunkIsNamedByItsIdAndSourceWithAPrivateSidecar)
{
    // With umask 022 a default file would be 0644, so the 0600 checked below must come from the
    // writer itself.
    const mode_t previous = ::umask(022);
    ChunkWriter writer(MeetingAudioSource::system, folder(), MeetingPcmFormat::engineFormat(), 42.5, firstBuffer);
    const std::vector<float> samples(1600, 0.1f);
    writer.append(MeetingPcmBuffer::monoFloat(samples.data(), 1600), firstBuffer.addMSecs(100));
    const MeetingChunk chunk = writer.finish();
    ::umask(previous);

    const QString fileName = QFileInfo(chunk.url.toLocalFile()).fileName();
    // An upper-case UUID followed by the source name. The first 36 characters are the chunk id.
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-system\\.caf")));
    EXPECT_TRUE(shape.match(fileName).hasMatch()) << fileName.toStdString();
    EXPECT_EQ(QUuid::fromString(fileName.left(36)), chunk.id);
    EXPECT_EQ(chunk.url.toLocalFile(), folder() + QLatin1Char('/') + fileName);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files, QDir::Name),
              (QStringList{fileName, fileName + QStringLiteral(".json")}));

    const QString audioPath = chunk.url.toLocalFile();
    EXPECT_EQ(modeOf(audioPath), 0600u);
    EXPECT_EQ(modeOf(audioPath + QStringLiteral(".json")), 0600u);

    const MeetingChunk sidecar = MeetingChunk::fromSidecar(readBytes(audioPath + QStringLiteral(".json")));
    EXPECT_EQ(sidecar.id, chunk.id);
    EXPECT_EQ(sidecar.source, MeetingAudioSource::system);
    EXPECT_DOUBLE_EQ(sidecar.startSeconds, 42.5);
    EXPECT_DOUBLE_EQ(sidecar.durationSeconds, 0.1);
    EXPECT_EQ(sidecar.url, chunk.url);
    // Every sample is 0.1, so the level is 0.1.
    EXPECT_FLOAT_EQ(sidecar.rms, 0.1f);
    EXPECT_EQ(sidecar.recordedAt, firstBuffer);
    // endedAt is the end time given with the last append.
    EXPECT_EQ(sidecar.endedAt, firstBuffer.addMSecs(100));
}

TEST_F(ChunkWriterTest, AnAppendWithoutAnEndTimeClearsTheEarlierOne)
{
    ChunkWriter writer(MeetingAudioSource::microphone, folder(), MeetingPcmFormat::engineFormat(), 0, firstBuffer);
    const std::vector<float> samples(160, 0.1f);
    writer.append(MeetingPcmBuffer::monoFloat(samples.data(), 160), firstBuffer.addMSecs(10));
    // An append without an end time leaves the chunk with no endedAt. recordedAt still comes from
    // the constructor.
    writer.append(MeetingPcmBuffer::monoFloat(samples.data(), 160), std::nullopt);
    const MeetingChunk chunk = writer.finish();

    EXPECT_FALSE(chunk.endedAt);
    EXPECT_EQ(chunk.recordedAt, firstBuffer);
    EXPECT_FALSE(MeetingChunk::fromSidecar(readBytes(chunk.url.toLocalFile() + QStringLiteral(".json"))).endedAt);
}

TEST_F(ChunkWriterTest, BuffersThatDoNotMatchTheChunkAreRefusedWithoutCounting)
{
    ChunkWriter writer(MeetingAudioSource::microphone, folder(), MeetingPcmFormat::engineFormat(), 0, std::nullopt);
    const std::vector<float> samples(1600, 0.5f);
    writer.append(MeetingPcmBuffer::monoFloat(samples.data(), 1600), std::nullopt);

    MeetingPcmBuffer otherRate = MeetingPcmBuffer::monoFloat(samples.data(), 1600, 48000);
    MeetingPcmBuffer shortData = MeetingPcmBuffer::monoFloat(samples.data(), 1600);
    // 1601 float frames need 6404 bytes, but the data holds only 6400.
    shortData.frameLength = 1601; // more frames than the bytes hold
    for (const MeetingPcmBuffer& refused : {otherRate, shortData}) {
        try {
            writer.append(refused, std::nullopt);
            ADD_FAILURE() << "the buffer was taken";
        } catch (const MeetingEngineError& error) {
            EXPECT_EQ(error.kind(), MeetingEngineError::Kind::audioFormat);
        }
    }
    // Refused buffers add no frames. Both the file and the level below reflect only the first 1600
    // frames.
    EXPECT_EQ(writer.frames(), 1600);
    const MeetingChunk chunk = writer.finish();
    EXPECT_FLOAT_EQ(chunk.rms, 0.5f);
    EXPECT_EQ(MeetingAudioFiles().readAudioFileSamples(chunk.url.toLocalFile()).size(), 1600u);
}

TEST_F(ChunkWriterTest, AChunkThatCannotBeCreatedIsReported)
{
    // The folder does not exist, so the audio file cannot be created and a file error is thrown
    // instead of a format error.
    EXPECT_THROW(ChunkWriter(MeetingAudioSource::system, folder() + QStringLiteral("/missing"),
                             MeetingPcmFormat::engineFormat(), 0, std::nullopt),
                 MeetingFileError);

    // A fractional rate, zero channels and a zero rate are each refused as audioFormat when the
    // writer is constructed.
    for (const MeetingPcmFormat& format : {formatOf(MeetingPcmFormat::SampleType::float32, 1, true, 44100.5),
                                           formatOf(MeetingPcmFormat::SampleType::float32, 0),
                                           formatOf(MeetingPcmFormat::SampleType::int16, 1, true, 0)}) {
        try {
            ChunkWriter writer(MeetingAudioSource::system, folder(), format, 0, std::nullopt);
            ADD_FAILURE() << "a writer was made";
        } catch (const MeetingEngineError& error) {
            EXPECT_EQ(error.kind(), MeetingEngineError::Kind::audioFormat);
        }
    }
}

// The sidecar write fails: the audio file stays alone and is adopted later with its frames.
TEST_F(ChunkWriterTest, ASidecarThatCannotBeWrittenLeavesTheAudioToBeAdopted)
{
    FaultyFileSystem files;
    // Only writes to the sidecar fail. The audio file is written normally.
    files.failWhen([](FaultyFileSystem::Operation operation, const QString& path) {
        return operation == FaultyFileSystem::Operation::write && path.endsWith(QStringLiteral(".caf.json"));
    });
    ChunkWriter writer(MeetingAudioSource::microphone, folder(), MeetingPcmFormat::engineFormat(), 0, firstBuffer,
                       files);
    const std::vector<float> samples(8000, 0.2f);
    writer.append(MeetingPcmBuffer::monoFloat(samples.data(), 8000), std::nullopt);
    EXPECT_THROW(writer.finish(), MeetingFileError);

    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QFileInfo(writer.path()).fileName()});
    const std::vector<MeetingChunk> chunks = MeetingAudioFiles().loadSessionChunks(folder());
    ASSERT_EQ(chunks.size(), 1u);
    // 8000 frames at 16 kHz is 0.5 s, recovered from the audio file alone. With no sidecar there
    // is no recordedAt.
    EXPECT_DOUBLE_EQ(chunks[0].durationSeconds, 0.5);
    EXPECT_FALSE(chunks[0].recordedAt);
}

// A writer killed in the middle of a chunk: the file holds every buffer appended before the
// kill and is adopted with exactly those frames, without a sidecar.
TEST_F(ChunkWriterTest, AWriterKilledMidChunkLeavesAFileThatIsAdopted)
{
    constexpr int buffers = 7;
    constexpr int framesPerBuffer = 1234; // not a multiple of anything the container rounds to
    int ready[2];
    // The child writes one byte into the pipe once every buffer has been appended, so the parent
    // kills it only after the writes are done.
    ASSERT_EQ(::pipe(ready), 0);
    const QByteArray folderPath = QFile::encodeName(folder());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child writes and waits to be killed; it never returns into the test runner.
        ::close(ready[0]);
        // The child ends with _exit so that neither a return nor a thrown exception runs the test
        // runner's code or destructors in the forked process.
        try {
            ChunkWriter writer(MeetingAudioSource::system, QFile::decodeName(folderPath),
                               MeetingPcmFormat::engineFormat(), 0, std::nullopt);
            const std::vector<float> samples(framesPerBuffer, 0.3f);
            for (int i = 0; i < buffers; ++i)
                writer.append(MeetingPcmBuffer::monoFloat(samples.data(), framesPerBuffer), std::nullopt);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(2);
            for (;;)
                ::pause();
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // The kill and wait come before the assertions so that the child never outlives the test, even
    // if it failed before signalling.
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, 1) << "the child failed before writing";
    ASSERT_TRUE(WIFSIGNALED(status));

    const QStringList files = QDir(folder()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << "no sidecar is written before finish";
    EXPECT_TRUE(files.front().endsWith(QStringLiteral("-system.caf")));

    const std::vector<MeetingChunk> chunks = MeetingAudioFiles().loadSessionChunks(folder());
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].source, MeetingAudioSource::system);
    // 7 × 1234 = 8638 frames, which is 0.539875 s at 16 kHz.
    EXPECT_DOUBLE_EQ(chunks[0].durationSeconds, double(buffers * framesPerBuffer) / 16000.0);
    EXPECT_DOUBLE_EQ(chunks[0].startSeconds, 0.0);
    const std::vector<float> samples = MeetingAudioFiles().readAudioFileSamples(chunks[0].url.toLocalFile());
    EXPECT_EQ(samples.size(), size_t(buffers * framesPerBuffer));
    EXPECT_EQ(samples.back(), 0.3f);
}
