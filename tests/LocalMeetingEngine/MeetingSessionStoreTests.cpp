/*
 * Tests for a meeting session store: creating it for a session writes a queue entry (Session.json)
 * under the work root and a placeholder document, metadata and transcript under the transcripts
 * root, and each later record, gap note or finish rewrites those files. The fixture feeds every
 * store a fake clock, the Berlin zone, a file system that may inject faults, and a chunk loader
 * that reports which folder it read and whether it ran on the main thread. Each test builds its
 * store through makeStore and blocks on every asynchronous call with awaitTask.
 */
#include "support/AwaitTask.h"
#include "support/FaultyFileSystem.h"
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingSessionStore.h"
#include "LocalMeetingEngine/PendingRecording.h"
#include "Platform/fake/FakeScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

namespace {

// Its first eight hex digits end the session folder name and the whole string names the capture
// folder.
const QUuid sessionID = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
// In May Berlin is two hours ahead of UTC, so startedAt at 07:30 UTC yields the local folder name
// 2024-05-01_09-30-00 and a utcOffsetMinutes of 120.
const QTimeZone berlin("Europe/Berlin");
// 09:30:00 in Berlin on 1 May 2024.
const QDateTime startedAt(QDate(2024, 5, 1), QTime(7, 30), Qt::UTC);

// An unopenable or missing file yields an empty array rather than an error, so the parsers below
// receive empty input.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stat result is ignored; on failure the zeroed struct gives mode 0, which fails every
// permission check. The mask drops the file-type bits.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// recordedAt is startedAt plus startSeconds, so a chunk at 40 s is stamped 07:30:40 UTC; the URL
// is never opened.
MeetingChunk capturedChunk(MeetingAudioSource source, double startSeconds, double duration)
{
    MeetingChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.source = source;
    chunk.startSeconds = startSeconds;
    chunk.durationSeconds = duration;
    chunk.rms = 0.2f;
    chunk.recordedAt = startedAt.addMSecs(qint64(startSeconds * 1000));
    chunk.url = QUrl::fromLocalFile(QStringLiteral("/unused.caf"));
    return chunk;
}

class MeetingSessionStoreTest : public ::testing::Test {
protected:
    QString transcriptsRoot() const { return m_root.path() + QStringLiteral("/Meetings"); }
    QString workRoot() const { return m_root.path() + QStringLiteral("/MeetingCapture"); }

    // The loader returns the chunks in m_chunksOnDisk as they are when finish calls it, so a test
    // can set them after creating the store.
    MeetingSessionStore::Environment environment(MeetingFileSystem& files = MeetingFileSystem::standard())
    {
        return {m_clock, [this](const QString& folder) {
                    // Written from whichever thread runs the loader, hence the atomic flag below.
                    m_loaderRanOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
                    m_loadedFrom = folder;
                    return m_chunksOnDisk;
                },
                files, berlin};
    }

    std::shared_ptr<MeetingSessionStore> makeStore(MeetingFileSystem& files = MeetingFileSystem::standard())
    {
        // awaitTask rethrows anything create throws, which is how the creation-failure test sees
        // MeetingFileError.
        return awaitTask(MeetingSessionStore::create(sessionID, startedAt, transcriptsRoot(), workRoot(),
                                                          RecordingMeetingContext{QStringLiteral("Zoom"),
                                                                                  QStringLiteral("zoom"), std::nullopt},
                                                          QStringLiteral("mac"), environment(files)));
    }

    MeetingDocument documentOnDisk(const MeetingSessionStore& store) const
    {
        // Reads the JSON on disk, which can differ from store.document() in memory after a failed
        // write.
        return MeetingDocument::fromFile(readAll(store.sessionDirectory() + QStringLiteral("/Transcript.json")));
    }

    QTemporaryDir m_root;
    FakeClock m_clock;
    std::vector<MeetingChunk> m_chunksOnDisk;
    // Starts true so that a false value proves the loader ran off the main thread.
    std::atomic<bool> m_loaderRanOnMainThread{true};
    QString m_loadedFrom;
};

} // namespace

TEST_F(MeetingSessionStoreTest, ANewStoreQueuesTheRecordingWithAPlaceholder)
{
    // With umask 022 default modes would be 0755 and 0644, so the 0700 and 0600 checks below show
    // the store sets permissions itself; the old mask is restored straight after.
    const mode_t previous = ::umask(022);
    const std::shared_ptr<MeetingSessionStore> store = makeStore();
    ::umask(previous);

    EXPECT_EQ(store->sessionDirectory(), transcriptsRoot() + QStringLiteral("/2024-05-01_09-30-00_6F9619FF"));
    EXPECT_EQ(store->captureDirectory(), workRoot() + QStringLiteral("/6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(store->transcriptPath(), store->sessionDirectory() + QStringLiteral("/Transcript.txt"));

    const PendingRecording pending = PendingRecording::fromFile(readAll(store->captureDirectory() + QStringLiteral("/Session.json")));
    EXPECT_EQ(pending, (PendingRecording{sessionID, QStringLiteral("2024-05-01_09-30-00_6F9619FF"), startedAt, 0}));

    const MeetingDocument document = documentOnDisk(*store);
    EXPECT_EQ(document.version, 3);
    EXPECT_TRUE(document.incomplete);
    EXPECT_FALSE(document.finishedAt);
    EXPECT_FALSE(document.recordingEndedAt);
    EXPECT_TRUE(document.model.isEmpty());
    ASSERT_TRUE(document.recording);
    EXPECT_EQ(document.recording->recordingID, QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(document.recording->timeZone, QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(document.recording->meeting->appName, QStringLiteral("Zoom"));
    EXPECT_EQ(document.recording->timestampProvenance.value(QStringLiteral("start")), QStringLiteral("unknown"));
    EXPECT_EQ(RecordingMetadata::fromFile(readAll(store->sessionDirectory() + QStringLiteral("/RecordingMetadata.json"))),
              *document.recording);
    // The fifth line of the transcript text carries the placeholder.
    EXPECT_EQ(QString::fromUtf8(readAll(store->transcriptPath())).split(QLatin1Char('\n')).value(4),
              QStringLiteral("Transcript pending."));

    for (const QString& folder : {transcriptsRoot(), workRoot(), store->sessionDirectory(), store->captureDirectory()})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
    for (const QString& file : QDir(store->sessionDirectory()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_EQ(modeOf(store->sessionDirectory() + QLatin1Char('/') + file), 0600u) << file.toStdString();
    EXPECT_EQ(modeOf(store->captureDirectory() + QStringLiteral("/Session.json")), 0600u);
}

TEST_F(MeetingSessionStoreTest, ChunksAndGapsReachTheFiles)
{
    const std::shared_ptr<MeetingSessionStore> store = makeStore();
    awaitTask(store->record(capturedChunk(MeetingAudioSource::microphone, 0, 20)));
    awaitTask(store->record(capturedChunk(MeetingAudioSource::system, 0, 20)));
    // Gap bounds are shown to one decimal, so 12.34 to 15.06 becomes 12.3 to 15.1 joined by an en
    // dash.
    awaitTask(store->addGapNote(12.34, 15.06));

    const MeetingDocument document = documentOnDisk(*store);
    EXPECT_EQ(document.recording->recordedAt, QStringLiteral("2024-05-01T07:30:00.000Z"));
    EXPECT_EQ(document.recording->endedAt, QStringLiteral("2024-05-01T07:30:20.000Z"));
    EXPECT_EQ(document.recording->utcOffsetMinutes, 120);
    // Both sources cover 0 to 20 s, so the duration is 20 s, not the 40 s a plain sum would give.
    EXPECT_EQ(document.recording->durationSeconds, 20.0);
    EXPECT_EQ(document.notes,
              QStringList{QStringLiteral("Audio capture gap: 12.3\u201315.1 seconds. Capture resumed automatically.")});
    EXPECT_TRUE(QString::fromUtf8(readAll(store->transcriptPath())).endsWith(document.recording->textBlock()));
    EXPECT_EQ(RecordingMetadata::fromFile(readAll(store->sessionDirectory() + QStringLiteral("/RecordingMetadata.json"))),
              *document.recording);
}

TEST_F(MeetingSessionStoreTest, FinishDerivesFromTheChunksOnDisk)
{
    const std::shared_ptr<MeetingSessionStore> store = makeStore();
    const MeetingChunk recordedThenLost = capturedChunk(MeetingAudioSource::microphone, 0, 20);
    awaitTask(store->record(recordedThenLost));

    // On disk: a chunk the capture never handed over, and an adopted file without times.
    MeetingChunk adopted = capturedChunk(MeetingAudioSource::system, 40, 5);
    adopted.recordedAt.reset();
    // With the unreported microphone chunk at 20 to 40 s, the expected duration is 40 s and the
    // end 07:30:40; the adopted chunk at 40 to 45 s without recordedAt does not move the end.
    m_chunksOnDisk = {capturedChunk(MeetingAudioSource::microphone, 20, 20), adopted};
    // The clock is moved to 08:00 UTC so recordingEndedAt can be checked against it.
    m_clock.setWallClockBase(QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC));

    // The first argument shows up as the document's incomplete flag here and in the next test; an
    // empty note string adds no note.
    const QString transcript = awaitTask(store->finish(false, QString()));
    EXPECT_EQ(transcript, store->transcriptPath());
    EXPECT_EQ(m_loadedFrom, store->captureDirectory());
    EXPECT_FALSE(m_loaderRanOnMainThread);

    const MeetingDocument document = documentOnDisk(*store);
    EXPECT_FALSE(document.incomplete);
    EXPECT_TRUE(document.notes.isEmpty()) << "an empty note adds nothing";
    // The expected end time is the clock time with its milliseconds dropped.
    EXPECT_EQ(document.recordingEndedAt, m_clock.now().addMSecs(-m_clock.now().time().msec()));
    EXPECT_EQ(document.recording->durationSeconds, 40.0) << "the lost chunk stays, the new one is added";
    EXPECT_EQ(document.recording->endedAt, QStringLiteral("2024-05-01T07:30:40.000Z"));
    EXPECT_FALSE(document.finishedAt);
    EXPECT_EQ(QString::fromUtf8(readAll(store->transcriptPath())).split(QLatin1Char('\n')).value(4),
              QStringLiteral("Transcript pending."));
    // Finishing leaves the queue entry in place.
    EXPECT_TRUE(QFile::exists(store->captureDirectory() + QStringLiteral("/Session.json")));
}

TEST_F(MeetingSessionStoreTest, FinishWithoutChunksStillMarksTheEnd)
{
    const std::shared_ptr<MeetingSessionStore> store = makeStore();
    const QString note = QStringLiteral("Audio capture was interrupted 2 time(s) and automatically resumed. Gaps may be "
                                        "missing from this transcript.");
    awaitTask(store->finish(true, note));
    const MeetingDocument document = documentOnDisk(*store);
    EXPECT_TRUE(document.recordingEndedAt);
    EXPECT_TRUE(document.incomplete);
    EXPECT_EQ(document.notes, QStringList{note});
    // With no chunks the start stays unset while the end is still recorded.
    EXPECT_FALSE(document.recording->recordedAt);
}

TEST_F(MeetingSessionStoreTest, AFailedWriteKeepsTheChangeForTheNextWrite)
{
    FaultyFileSystem faulty;
    const std::shared_ptr<MeetingSessionStore> store = makeStore(faulty);

    // Every file operation fails from here on.
    faulty.failWhen([](FaultyFileSystem::Operation, const QString&) { return true; });
    EXPECT_THROW(awaitTask(store->addGapNote(1, 2)), MeetingFileError);
    EXPECT_TRUE(documentOnDisk(*store).notes.isEmpty());
    // The note stays in memory although the disk copy lacks it.
    EXPECT_EQ(store->document().notes.size(), 1);

    // An empty predicate turns fault injection off.
    faulty.failWhen({});
    // This successful write carries the earlier note along with the new chunk.
    awaitTask(store->record(capturedChunk(MeetingAudioSource::microphone, 0, 20)));
    const MeetingDocument document = documentOnDisk(*store);
    EXPECT_EQ(document.notes.size(), 1);
    EXPECT_EQ(document.recording->durationSeconds, 20.0);
}

TEST_F(MeetingSessionStoreTest, CreationFailsWhenTheQueueEntryCannotBeWritten)
{
    FaultyFileSystem faulty;
    // Only writes of the queue entry fail.
    faulty.failWhen([](FaultyFileSystem::Operation operation, const QString& path) {
        return operation == FaultyFileSystem::Operation::write && path.endsWith(QStringLiteral("Session.json"));
    });
    EXPECT_THROW(makeStore(faulty), MeetingFileError);
    // The capture folder is created before the queue entry is written, and no Transcript.json
    // exists, so creation stops before the document is written.
    EXPECT_TRUE(QDir(workRoot() + QStringLiteral("/6F9619FF-8B86-D011-B42D-00C04FC964FF")).exists());
    EXPECT_FALSE(QFile::exists(transcriptsRoot() + QStringLiteral("/2024-05-01_09-30-00_6F9619FF/Transcript.json")));
}

TEST_F(MeetingSessionStoreTest, WritesLandInCallOrder)
{
    const std::shared_ptr<MeetingSessionStore> store = makeStore();
    // Calls made without waiting for each other: the last state reaches the disk last.
    std::vector<QCoro::Task<void>> calls;
    // All twenty calls start before any is awaited; the disk must end with twenty notes, the last
    // being the 19 to 20 s gap.
    for (int i = 0; i < 20; ++i)
        calls.push_back(store->addGapNote(i, i + 1));
    for (QCoro::Task<void>& call : calls)
        awaitTask(std::move(call));
    EXPECT_EQ(documentOnDisk(*store).notes.size(), 20);
    EXPECT_EQ(documentOnDisk(*store).notes.last(), MeetingSessionStore::gapNote(19, 20));
}
