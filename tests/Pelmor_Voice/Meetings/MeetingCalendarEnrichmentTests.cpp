// Matching finished meeting transcripts with Google Calendar over real recording folders:
// a reported transcript at once, the rest after each calendar sync, the file work on workers.
#include "Pelmor_Voice/Meetings/MeetingControlFixture.h"

#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "LocalMeetingEngine/RecordingMetadataStore.h"
#include "Platform/fake/TestLogSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUuid>

#include <mutex>
#include <stdexcept>

namespace {

// The real file system, noting every call's path and whether it came from the main thread;
// writes can be made to fail.
class ThreadNotingFileSystem final : public MeetingFileSystem {
public:
    // Each override notes the path and then forwards to the standard file system. Apart from the
    // noting and the injected write failure, behaviour matches real disk access.
    void createPrivateDirectory(const QString& path) override
    {
        note(path);
        standard().createPrivateDirectory(path);
    }
    void writePrivateFile(const QByteArray& bytes, const QString& path) override
    {
        note(path);
        // A write whose path starts with a non-empty failWritesUnder throws MeetingFileError
        // before touching disk. One recording folder can fail while the others save.
        if (failWritesUnder.isEmpty() == false && path.startsWith(failWritesUnder))
            throw MeetingFileError(QStringLiteral("disk full"), 28);
        standard().writePrivateFile(bytes, path);
    }
    std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes) override
    {
        note(path);
        return standard().readFile(path, maxBytes);
    }
    bool exists(const QString& path) override
    {
        note(path);
        return standard().exists(path);
    }
    QStringList listFolder(const QString& path) override
    {
        note(path);
        return standard().listFolder(path);
    }
    void rename(const QString& from, const QString& to) override
    {
        note(from);
        standard().rename(from, to);
    }
    void removeRecursively(const QString& path) override
    {
        note(path);
        standard().removeRecursively(path);
    }

    // Returns copies taken under the lock, because notes arrive from worker threads while the test
    // reads.
    QStringList paths() const
    {
        std::lock_guard guard(m_lock);
        return m_paths;
    }
    int mainThreadCalls() const
    {
        std::lock_guard guard(m_lock);
        return m_mainThreadCalls;
    }

    QString failWritesUnder;

private:
    void note(const QString& path)
    {
        std::lock_guard guard(m_lock);
        m_paths << path;
        // A call counts as main-thread when made on the application object's thread. The fixture's
        // destructor expects none of these.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++m_mainThreadCalls;
    }

    mutable std::mutex m_lock;
    QStringList m_paths;
    int m_mainThreadCalls = 0;
};

// Builds a result with status matched and one entry made from the given text. A stored match can
// then be compared against the recording id that produced it.
RecordingCalendarMatch matchTitled(const QString& title)
{
    return RecordingCalendarMatch(QStringLiteral("matched"),
                                  {{QStringLiteral("primary"), QStringLiteral("e-") + title, title, {},
                                    QStringLiteral("2026-03-04T10:00:00.000Z"), QStringLiteral("2026-03-04T11:00:00.000Z"),
                                    1800}},
                                  QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC));
}

// What a recording folder holds.
struct Recording {
    // The defaults describe a folder the sweep accepts. Turning a flag off removes the finished
    // time, the Transcript.json record or the end time, and setting match marks the folder as
    // already matched.
    bool finished = true;
    bool transcriptRecord = true;
    bool endTime = true;
    std::optional<RecordingCalendarMatch> match;
};

class MeetingCalendarEnrichment : public MeetingControlFixture {
protected:
    MeetingCalendarEnrichment()
    {
        QDir().mkpath(service.transcriptDirectory());
        // The matcher notes every recording id it is asked about and throws for ids in failFor.
        // Otherwise it answers with a match built from the id.
        google.matcher = [this](RecordingMetadata metadata) -> QCoro::Task<RecordingCalendarMatch> {
            asked << metadata.recordingID;
            if (failFor.contains(metadata.recordingID))
                throw std::runtime_error("Google Calendar cannot be used");
            co_return matchTitled(metadata.recordingID);
        };
    }

    // Checked at teardown, so every test, passing or not, also asserts that no file work ran on
    // the main thread.
    ~MeetingCalendarEnrichment() override
    {
        // Whatever the test did, no file was touched from the main thread.
        EXPECT_EQ(files.mainThreadCalls(), 0);
    }

    // Built on first use, with the Google source and the noting file system wired in. Folders
    // written and matchers installed before the first call are already in place when the
    // coordinator is constructed.
    MeetingCoordinator& meetings()
    {
        if (!m_meetings) {
            MeetingCoordinator::Collaborators c{service, defaults, permissions, scheduler, &detector, &calendar, &google};
            c.files = &files;
            m_meetings = std::make_unique<MeetingCoordinator>(std::move(c));
        }
        return *m_meetings;
    }

    // A recording folder named after `startedAt` whose recording identifier is `id`;
    // answers its transcript's location.
    QString writeRecording(const QString& id, const QDateTime& startedAt, const Recording& shape = Recording())
    {
        // Each document gets a fresh session UUID and a 30-minute span from startedAt. Its folder
        // is named from that start and UUID inside the service's transcript directory.
        MeetingDocument document;
        document.sessionID = QUuid::createUuid();
        document.startedAt = startedAt;
        if (shape.finished)
            document.finishedAt = startedAt.addSecs(1800);
        document.model = QStringLiteral("m");
        document.incomplete = false;
        document.transcription = MeetingTranscriptionInfo{QStringLiteral("m"), std::nullopt, {}, 1, 1, 0};
        document.recording = RecordingMetadata(id, RecordingMetadata::sourceDeviceComputer(), std::nullopt, std::nullopt);
        document.recording->recordedAt = startedAt.toString(Qt::ISODateWithMs);
        if (shape.endTime)
            document.recording->endedAt = startedAt.addSecs(1800).toString(Qt::ISODateWithMs);
        document.recording->calendarMatch = shape.match;
        const QString folder = QDir(service.transcriptDirectory())
                                   .filePath(MeetingFolders::sessionFolderName(startedAt, document.sessionID));
        QDir().mkpath(folder);
        RecordingFiles().writeSessionFiles(document, folder);
        // Deleting Transcript.json after the write leaves the folder without its transcript
        // record.
        if (!shape.transcriptRecord)
            QFile::remove(folder + QStringLiteral("/Transcript.json"));
        return folder + QStringLiteral("/Transcript.txt");
    }

    // Minutes after a fixed instant. Tests space recordings by whole hours, so newer recordings
    // get later starts.
    static QDateTime at(int minutes) { return QDateTime(QDate(2026, 3, 4), QTime(9, 0), Qt::UTC).addSecs(minutes * 60); }

    // Any load failure reads as no match, such as a missing or unreadable metadata file. Tests can
    // then assert absence without handling exceptions.
    static std::optional<RecordingCalendarMatch> storedMatch(const QString& transcript)
    {
        try {
            return RecordingMetadataStore::load(transcript).calendarMatch;
        } catch (...) {
            return std::nullopt;
        }
    }

    // True once the enrichment stops running within the time settle allows.
    bool finished() { return settle([&] { return !meetings().enrichmentRunning(); }); }

    ThreadNotingFileSystem files;
    QStringList asked;
    QStringList failFor;

private:
    std::unique_ptr<MeetingCoordinator> m_meetings;
};

// Returns empty bytes when the file cannot be opened, so the contains checks fail instead of
// throwing.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(MeetingCalendarEnrichment, AReportedTranscriptsMatchLandsInAllThreeFiles)
{
    const QString transcript = writeRecording(QStringLiteral("standup"), at(0));
    meetings();
    // Reporting the transcript is enough to start its enrichment.
    service.setLastTranscriptURL(transcript);
    ASSERT_TRUE(finished());

    EXPECT_EQ(asked, QStringList{"standup"});
    EXPECT_EQ(storedMatch(transcript), matchTitled(QStringLiteral("standup")));
    const QString folder = QFileInfo(transcript).path();
    // The match is written into Transcript.json, RecordingMetadata.json and the readable
    // Transcript.txt.
    EXPECT_TRUE(readAll(folder + "/Transcript.json").contains("\"calendar_match\""));
    EXPECT_TRUE(readAll(folder + "/RecordingMetadata.json").contains("\"calendar_match\""));
    EXPECT_TRUE(readAll(transcript).contains("Calendar: matched"));
    EXPECT_TRUE(readAll(transcript).contains(": standup; invitees: "));
    EXPECT_TRUE(meetings().enrichedTranscripts().contains(transcript));

    // Reported again: not handed over a second time.
    service.setLastTranscriptURL(std::nullopt);
    // Clearing the report first makes the second report a change. The transcript is already in
    // enrichedTranscripts, so Google is not asked again.
    service.setLastTranscriptURL(transcript);
    ASSERT_TRUE(finished());
    EXPECT_EQ(asked, QStringList{"standup"});
}

TEST_F(MeetingCalendarEnrichment, ATranscriptReportedDuringAnEnrichmentWaitsForTheNextSweep)
{
    const QString first = writeRecording(QStringLiteral("first"), at(0));
    const QString second = writeRecording(QStringLiteral("second"), at(60));
    OneShot<void> release(scheduler);
    // This matcher suspends until release is set, keeping the first enrichment open while the
    // second transcript is reported.
    google.matcher = [&](RecordingMetadata metadata) -> QCoro::Task<RecordingCalendarMatch> {
        asked << metadata.recordingID;
        co_await release;
        co_return matchTitled(metadata.recordingID);
    };
    meetings();
    service.setLastTranscriptURL(first);
    ASSERT_TRUE(settle([&] { return asked.size() == 1; }));
    service.setLastTranscriptURL(second);
    // The second transcript is marked at once but not matched during the running enrichment. Only
    // the next sync's sweep picks it up.
    EXPECT_TRUE(meetings().enrichedTranscripts().contains(second));
    release.setValue();
    ASSERT_TRUE(finished());
    EXPECT_EQ(asked, QStringList{"first"});
    EXPECT_FALSE(storedMatch(second));

    // The sweep after a sync takes the one left; the matched one is not asked again.
    google.onSynchronized();
    ASSERT_TRUE(finished());
    EXPECT_EQ(asked, QStringList({"first", "second"}));
    EXPECT_EQ(storedMatch(second), matchTitled(QStringLiteral("second")));
}

TEST_F(MeetingCalendarEnrichment, TheSweepPicksOnlyFinishedRecordingsWithAnEndTimeAndNoMatch)
{
    int synchronizedHooks = 0;
    MeetingCoordinating::Hooks hooks;
    // Runs once per sync and checks that the sweep has already begun when the application hears of
    // it.
    hooks.onCalendarSynchronized = [&] {
        ++synchronizedHooks;
        // The sweep has begun before the application hears of the sync.
        EXPECT_TRUE(meetings().enrichmentRunning());
    };
    meetings().setHooks(hooks);
    const QString wanted = writeRecording(QStringLiteral("wanted"), at(0));
    writeRecording(QStringLiteral("unfinished"), at(1), {.finished = false});
    writeRecording(QStringLiteral("no-record"), at(2), {.transcriptRecord = false});
    writeRecording(QStringLiteral("no-end"), at(3), {.endTime = false});
    // A stored match counts even with status unknown_time, so this folder is skipped.
    RecordingCalendarMatch unknownTime = matchTitled(QStringLiteral("x"));
    unknownTime.status = QStringLiteral("unknown_time");
    writeRecording(QStringLiteral("matched"), at(4), {.match = unknownTime});
    // Not recording folders at all.
    QFile stray(QDir(service.transcriptDirectory()).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    // A stray file and a dot-folder sit beside the recordings, and the sweep must ignore both.
    QDir(service.transcriptDirectory()).mkpath(QStringLiteral(".hidden"));

    google.onSynchronized();
    EXPECT_EQ(synchronizedHooks, 1);
    ASSERT_TRUE(finished());
    EXPECT_EQ(asked, QStringList{"wanted"});
    EXPECT_EQ(storedMatch(wanted), matchTitled(QStringLiteral("wanted")));
}

TEST_F(MeetingCalendarEnrichment, OfManyFoldersOnlyTheHundredNewestAreRead)
{
    QStringList expected;
    // 150 recordings an hour apart. Only the newest 100, i from 50 up, should be asked. Prepending
    // lists them newest first, which is the order Google must be asked in.
    for (int i = 0; i < 150; ++i) {
        const QString id = QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0'));
        writeRecording(id, at(i * 60));
        if (i >= 50)
            expected.prepend(id);
    }
    meetings();
    google.onSynchronized();
    ASSERT_TRUE(finished());
    EXPECT_EQ(asked, expected);

    // The older folders were never opened.
    const QStringList touched = files.paths();
    // The folder name for i = 49, built with a null UUID. The test relies on the first 19
    // characters ordering folders by start.
    const QString oldest = MeetingFolders::sessionFolderName(at(49 * 60), QUuid()).left(19);
    for (const QString& path : touched) {
        // Takes the folder holding each touched path. If that folder is a session folder, it must
        // be newer than i = 49.
        const QString name = QFileInfo(QFileInfo(path).path()).fileName();
        if (MeetingFolders::isSessionFolderName(name)) {
            EXPECT_GT(name.left(19), oldest) << path.toStdString();
        }
    }
}

TEST_F(MeetingCalendarEnrichment, AFailingMatchOrSaveSkipsThatRecordingSilently)
{
    const QString unmatched = writeRecording(QStringLiteral("no-google"), at(0));
    const QString unsaved = writeRecording(QStringLiteral("disk-full"), at(60));
    const QString fine = writeRecording(QStringLiteral("fine"), at(120));
    failFor << QStringLiteral("no-google");
    // Every write inside the disk-full recording's folder throws.
    files.failWritesUnder = QFileInfo(unsaved).path();
    meetings();
    auto log = TestLogSink::install();

    // The three are enriched in the given order. A throwing matcher or a failing save leaves that
    // recording unmatched and writes nothing to the meetings log, and the third recording still
    // saves.
    meetings().enrichRecording({unmatched, unsaved, fine});
    ASSERT_TRUE(finished());
    EXPECT_EQ(asked, QStringList({"no-google", "disk-full", "fine"}));
    EXPECT_FALSE(storedMatch(unmatched));
    EXPECT_FALSE(storedMatch(unsaved));
    EXPECT_EQ(storedMatch(fine), matchTitled(QStringLiteral("fine")));
    EXPECT_TRUE(log->lines(QStringLiteral("meetings")).isEmpty()) << log->lines().join('\n').toStdString();

    // A later sweep tries the two again.
    failFor.clear();
    // With both failures removed, the next sweep finds the two unmatched recordings again and
    // saves their matches.
    files.failWritesUnder.clear();
    google.onSynchronized();
    ASSERT_TRUE(finished());
    EXPECT_EQ(storedMatch(unmatched), matchTitled(QStringLiteral("no-google")));
    EXPECT_EQ(storedMatch(unsaved), matchTitled(QStringLiteral("disk-full")));
}

TEST_F(MeetingCalendarEnrichment, WithoutAGoogleSourceEveryRecordingIsSkipped)
{
    const QString transcript = writeRecording(QStringLiteral("alone"), at(0));
    // No detector, calendar or Google source is passed. Both enrichment entry points finish
    // without asking anyone or storing a match.
    MeetingCoordinator::Collaborators c{service, defaults, permissions, scheduler};
    c.files = &files;
    MeetingCoordinator alone(std::move(c));
    alone.enrichRecording({transcript});
    ASSERT_TRUE(settle([&] { return !alone.enrichmentRunning(); }));
    alone.enrichPendingRecordings();
    ASSERT_TRUE(settle([&] { return !alone.enrichmentRunning(); }));
    EXPECT_FALSE(storedMatch(transcript));
    EXPECT_TRUE(asked.isEmpty());
}

} // namespace
