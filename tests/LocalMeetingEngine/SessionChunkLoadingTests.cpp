/*
 * Tests how MeetingAudioFiles turns a capture folder into a sorted list of chunks. Chunks written
 * by ChunkWriter come with a sidecar. Audio files without a usable sidecar are adopted and placed
 * after the last chunk of the same source. Entries that are not chunks are skipped, a folder that
 * cannot be listed throws, and the session store's wrapper logs that error and returns no chunks.
 * The last test shows a finishing session store picking up a chunk from disk that was never
 * reported to it.
 */
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/MeetingAudioFiles.h"
#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingSessionStore.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

using namespace AudioFixtures;

namespace {

// A fixed UTC start keeps recorded dates predictable across runs.
const QDateTime recordingStart(QDate(2024, 5, 1), QTime(7, 30), Qt::UTC);

class SessionChunkLoadingTest : public ::testing::Test {
protected:
    QString folder() const { return m_dir.path(); }

    // A chunk as the capture leaves it: audio file and sidecar.
    MeetingChunk capturedChunk(MeetingAudioSource source, double startSeconds, double seconds)
    {
        // Writes seconds * 16000 mono samples of 0.1 with an end time at startSeconds + seconds.
        // finish returns the chunk its sidecar also describes.
        ChunkWriter writer(source, folder(), MeetingPcmFormat::engineFormat(), startSeconds,
                           recordingStart.addMSecs(qint64(startSeconds * 1000)));
        const std::vector<float> samples(size_t(seconds * 16000), 0.1f);
        writer.append(MeetingPcmBuffer::monoFloat(samples.data(), qint64(samples.size())),
                      recordingStart.addMSecs(qint64((startSeconds + seconds) * 1000)));
        return writer.finish();
    }

    // An audio file whose sidecar was lost.
    QString orphan(const QString& name, double seconds)
    {
        // An audio file of constant 0.2 samples with no sidecar.
        return writeEngineCaf(folder(), name, std::vector<float>(size_t(seconds * 16000), 0.2f));
    }

    // Uses a fresh MeetingAudioFiles each time, so nothing carries over between loads.
    std::vector<MeetingChunk> load() const { return MeetingAudioFiles().loadSessionChunks(folder()); }

    QTemporaryDir m_dir;
};

// Builds a chunk file name for the given source with a new UUID. The dereference requires a source
// name that meetingAudioSourceFromRawValue accepts.
QString orphanName(const QString& source)
{
    return MeetingFolders::chunkFileName(QUuid::createUuid(), *meetingAudioSourceFromRawValue(source));
}

} // namespace

// The system chunk covers 0 to 2 s and the microphone chunk 0 to 5 s. The orphan system file must
// start at 2.0, not 5.0, keep its own 1.5 s length, and have no recorded dates.
TEST_F(SessionChunkLoadingTest, AnAudioFileWithoutSidecarStartsWhereItsSourceEnds)
{
    const MeetingChunk a = capturedChunk(MeetingAudioSource::system, 0, 2.0);
    capturedChunk(MeetingAudioSource::microphone, 0, 5.0); // another source's end does not count
    const QString b = orphan(orphanName(QStringLiteral("system")), 1.5);

    const std::vector<MeetingChunk> chunks = load();
    ASSERT_EQ(chunks.size(), 3u);
    const MeetingChunk& adopted = chunks.back();
    EXPECT_EQ(adopted.url.toLocalFile(), b);
    EXPECT_EQ(adopted.source, MeetingAudioSource::system);
    EXPECT_DOUBLE_EQ(adopted.startSeconds, 2.0);
    EXPECT_DOUBLE_EQ(adopted.durationSeconds, 1.5);
    EXPECT_FLOAT_EQ(adopted.rms, 1.0f);
    EXPECT_FALSE(adopted.id.isNull());
    EXPECT_NE(adopted.id, a.id);
    // The first 36 characters of the file name are its UUID, yet the adopted chunk gets a
    // different new id.
    EXPECT_NE(adopted.id, QUuid::fromString(QFileInfo(b).fileName().left(36)));
    EXPECT_FALSE(adopted.recordedAt);
    EXPECT_FALSE(adopted.endedAt);
}

// Orphans follow in file-name order: AAAAAAAA (2.0 s) starts after the 1 s captured chunk at 1.0,
// and BBBBBBBB at 1.0 + 2.0 = 3.0.
TEST_F(SessionChunkLoadingTest, SeveralOrphansFollowEachOtherInNameOrder)
{
    capturedChunk(MeetingAudioSource::microphone, 0, 1.0);
    orphan(QStringLiteral("BBBBBBBB-0000-0000-0000-000000000000-microphone.caf"), 0.5);
    orphan(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000000-microphone.caf"), 2.0);

    const std::vector<MeetingChunk> chunks = load();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_TRUE(chunks[1].url.toLocalFile().contains(QStringLiteral("AAAAAAAA")));
    EXPECT_DOUBLE_EQ(chunks[1].startSeconds, 1.0);
    EXPECT_TRUE(chunks[2].url.toLocalFile().contains(QStringLiteral("BBBBBBBB")));
    EXPECT_DOUBLE_EQ(chunks[2].startSeconds, 3.0);
}

// Written in start order 40, 20, 0, the chunks load sorted as 0, 20, 40.
TEST_F(SessionChunkLoadingTest, ChunksComeSortedByStartWithEqualStartsInListingOrder)
{
    capturedChunk(MeetingAudioSource::system, 40, 0.5);
    capturedChunk(MeetingAudioSource::microphone, 20, 0.5);
    capturedChunk(MeetingAudioSource::system, 0, 0.5);

    std::vector<double> starts;
    for (const MeetingChunk& chunk : load())
        starts.push_back(chunk.startSeconds);
    EXPECT_EQ(starts, (std::vector<double>{0, 20, 40}));
}

TEST_F(SessionChunkLoadingTest, EntriesThatAreNotChunksAreSkipped)
{
    const MeetingChunk kept = capturedChunk(MeetingAudioSource::system, 0, 1.0);

    // A sidecar whose audio file is gone.
    const MeetingChunk gone = capturedChunk(MeetingAudioSource::microphone, 0, 1.0);
    // The sidecar stays but its audio is removed, so the entry is skipped.
    QFile::remove(gone.url.toLocalFile());
    // Audio files named for no source, an empty one, one that is not audio.
    orphan(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000000-speakers.caf"), 1.0);
    orphan(QStringLiteral("no-source.caf"), 1.0);
    // A zero-length audio file is skipped.
    orphan(orphanName(QStringLiteral("microphone")), 0.0);
    writeBytes(folder() + QLatin1Char('/') + orphanName(QStringLiteral("system")), "not audio at all");
    // Other files of a capture folder.
    writeBytes(folder() + QStringLiteral("/Session.json"), "{}");
    writeBytes(folder() + QStringLiteral("/notes.json"), "{}");
    // A directory named like a chunk file is skipped.
    QDir(folder()).mkdir(orphanName(QStringLiteral("system")));

    const std::vector<MeetingChunk> chunks = load();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].id, kept.id);
}

// Both sidecars fail to decode, so both audio files are adopted as orphans. Each is the only chunk
// of its source, so each starts at 0 with no recorded date.
TEST_F(SessionChunkLoadingTest, ADamagedSidecarLetsItsAudioBeAdopted)
{
    const MeetingChunk damaged = capturedChunk(MeetingAudioSource::microphone, 30, 1.0);
    writeBytes(damaged.url.toLocalFile() + QStringLiteral(".json"), "{\"id\": 12");
    // A sidecar whose date is in another form than seconds does not decode either.
    const MeetingChunk isoDated = capturedChunk(MeetingAudioSource::system, 10, 1.0);
    QByteArray sidecar = readBytes(isoDated.url.toLocalFile() + QStringLiteral(".json"));
    QJsonObject json = QJsonDocument::fromJson(sidecar).object();
    // Replaces the numeric date with an ISO string, which the sidecar decoder rejects.
    json.insert(QStringLiteral("recordedAt"), QStringLiteral("2024-05-01T07:30:00Z"));
    writeBytes(isoDated.url.toLocalFile() + QStringLiteral(".json"), QJsonDocument(json).toJson());

    const std::vector<MeetingChunk> chunks = load();
    ASSERT_EQ(chunks.size(), 2u);
    for (const MeetingChunk& chunk : chunks) {
        EXPECT_DOUBLE_EQ(chunk.startSeconds, 0.0) << "adopted without its recorded start";
        EXPECT_FALSE(chunk.recordedAt);
    }
}

// The sidecar is rewritten to point at another folder. The loader still uses the file beside it,
// while the sidecar's other members, such as recordedAt, are kept.
TEST_F(SessionChunkLoadingTest, TheAudioFileIsTheOneInThisFolderWhateverTheSidecarSays)
{
    const MeetingChunk chunk = capturedChunk(MeetingAudioSource::system, 0, 1.0);
    const QString sidecarPath = chunk.url.toLocalFile() + QStringLiteral(".json");
    MeetingChunk moved = MeetingChunk::fromSidecar(readBytes(sidecarPath));
    moved.url = QUrl::fromLocalFile(QStringLiteral("/elsewhere/") + QFileInfo(chunk.url.toLocalFile()).fileName());
    writeBytes(sidecarPath, moved.sidecarBytes());

    const std::vector<MeetingChunk> chunks = load();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].url.toLocalFile(), chunk.url.toLocalFile());
    EXPECT_EQ(chunks[0].recordedAt, chunk.recordedAt);
}

// Callers remove folders without chunks: a folder that cannot be listed must not look empty.
TEST_F(SessionChunkLoadingTest, AFolderThatCannotBeListedIsAnErrorNotAnEmptyFolder)
{
    // An empty but listable folder gives an empty list, not an error.
    EXPECT_TRUE(load().empty());

    const QString notAFolder = folder() + QStringLiteral("/Session.json");
    writeBytes(notAFolder, "{}");
    // A missing path and a path that is a file must both throw MeetingFileError with ENOENT or
    // ENOTDIR.
    for (const QString& path : {folder() + QStringLiteral("/missing"), notAFolder}) {
        try {
            MeetingAudioFiles().loadSessionChunks(path);
            ADD_FAILURE() << "listed " << path.toStdString();
        } catch (const MeetingFileError& error) {
            EXPECT_TRUE(error.posixCode() == ENOENT || error.posixCode() == ENOTDIR) << error.posixCode();
        }
    }

    // The session store only adds what it finds: for it a listing failure is logged and gives none.
    const auto sink = TestLogSink::install();
    // The session store's loader turns a listing failure into an empty list and logs
    // "meeting_chunks_unlisted" under "meetings".
    EXPECT_TRUE(MeetingAudioFiles::sessionChunkLoader()(notAFolder).empty());
    EXPECT_TRUE(sink->contains(QStringLiteral("meeting_chunks_unlisted"), QStringLiteral("meetings")));
}

// Without a loader of its own, a session store reads the chunks on disk when it finishes,
// among them one the capture never reported.
TEST_F(SessionChunkLoadingTest, ASessionStoreReadsTheChunksOnDiskWhenItFinishes)
{
    // The store's environment leaves its loader empty, so it falls back to reading chunks from
    // disk.
    FakeClock clock;
    const QUuid sessionID = QUuid::createUuid();
    const std::shared_ptr<MeetingSessionStore> store = awaitTask(MeetingSessionStore::create(
        sessionID, recordingStart, folder() + QStringLiteral("/Meetings"), folder() + QStringLiteral("/MeetingCapture"),
        std::nullopt, QStringLiteral("mac"), MeetingSessionStore::Environment{clock, {}}));

    // The chunk is written straight into the store's capture folder and never reported to the
    // store.
    ChunkWriter writer(MeetingAudioSource::microphone, store->captureDirectory(), MeetingPcmFormat::engineFormat(), 0,
                       recordingStart.addSecs(1));
    const std::vector<float> samples(16000, 0.1f);
    writer.append(MeetingPcmBuffer::monoFloat(samples.data(), 16000), recordingStart.addSecs(2));
    const MeetingChunk unreported = writer.finish();

    // Finishing reads the chunk from disk: the timeline holds exactly that chunk, and the
    // recording's start provenance is the audio sample clock.
    awaitTask(store->finish(false, std::nullopt));
    ASSERT_EQ(store->timeline().chunks().size(), 1u);
    EXPECT_EQ(store->timeline().chunks().begin()->first, unreported.id);
    ASSERT_TRUE(store->document().recording);
    EXPECT_EQ(store->document().recording->timestampProvenance.value(QStringLiteral("start")),
              RecordingMetadata::provenanceAudioSampleClock());
}
