/*
 * Runs MeetingPostProcessor end to end in a temporary folder. A saved recording has a session
 * folder under Meetings and a capture folder of chunks under MeetingCapture. transcribeSession
 * turns these into a committed transcript, optional kept audio and a removed capture folder.
 * FakeMeetingTranscriber gives canned recognition, can hold or fail it, and records its calls,
 * while FaultyFileSystem and ListingFaults make chosen file steps fail. The tests check attempt
 * counting on disk, parking after three failures and requeueing, recovery from a cut-short commit,
 * queue order, the level thresholds for transcribing a source, and the pruning of kept audio.
 */
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/FakeMeetingTranscriber.h"
#include "support/FaultyFileSystem.h"
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingPostProcessor.h"
#include "LocalMeetingEngine/MeetingTexts.h"
#include "LocalMeetingEngine/MeetingTranscriptBuilder.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "Platform/CancellationError.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

using namespace AudioFixtures;

namespace {

// Start time of the saved recordings; session folder names are derived from it in UTC.
const QDateTime nineOClock(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);

// Fails the listing of the folders a test picks; everything else goes to the faulty file system.
class ListingFaults final : public MeetingFileSystem {
public:
    // Receives every forwarded call; tests also reach it through the fixture's files reference.
    FaultyFileSystem inner;
    // Folders whose listing throws EACCES as a MeetingFileError.
    QSet<QString> unlistable;

    void createPrivateDirectory(const QString& path) override { inner.createPrivateDirectory(path); }
    void writePrivateFile(const QByteArray& bytes, const QString& path) override { inner.writePrivateFile(bytes, path); }
    std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes) override
    {
        return inner.readFile(path, maxBytes);
    }
    bool exists(const QString& path) override { return inner.exists(path); }
    QStringList listFolder(const QString& path) override
    {
        // The injected failure is checked first, so a folder marked unlistable can never look
        // empty.
        if (unlistable.contains(path))
            throw MeetingFileError(QStringLiteral("injected listing failure"), EACCES);
        return inner.listFolder(path);
    }
    void rename(const QString& from, const QString& to) override { inner.rename(from, to); }
    void removeRecursively(const QString& path) override { inner.removeRecursively(path); }
};

class MeetingPostProcessorTest : public ::testing::Test {
protected:
    MeetingPostProcessorTest()
    {
        // The clock's wall time is an hour after the recordings start, so finishedAt can be told
        // apart from startedAt.
        m_clock.setWallClockBase(nineOClock.addSecs(3600));
        engine = std::make_shared<FakeMeetingTranscriber>();
        processor = makeProcessor();
    }

    std::shared_ptr<MeetingPostProcessor> makeProcessor()
    {
        // Builds on files, the FaultyFileSystem inside listingFiles; ListingFaults itself is used
        // only where a test creates its own processor. Calling this again on the same folders acts
        // as a relaunch.
        return MeetingPostProcessor::create(root(), workRoot(), engine,
                                            {m_clock, files, QTimeZone::utc(), QStringLiteral("test-model"),
                                             QStringLiteral("test/speakers")});
    }

    QString root() const { return m_dir.path() + QStringLiteral("/Meetings"); }
    QString workRoot() const { return m_dir.path() + QStringLiteral("/MeetingCapture"); }
    QString sessionFolderOf(const QUuid& id, const QDateTime& startedAt) const
    {
        return root() + QLatin1Char('/') + MeetingFolders::sessionFolderName(startedAt, id, QTimeZone::utc());
    }

    // A saved recording waiting for its transcript; answers its capture folder.
    QString savedRecording(const QUuid& id, const QDateTime& startedAt = nineOClock, qint64 attempts = 0)
    {
        const RecordingFiles disk;
        const QString session = sessionFolderOf(id, startedAt);
        const QString capture = workRoot() + QLatin1Char('/') + MeetingFolders::captureFolderName(id);
        disk.createPrivateDirectory(session);
        disk.createPrivateDirectory(capture);
        MeetingDocument document;
        document.sessionID = id;
        document.startedAt = startedAt;
        // The document starts out complete; tests that expect it to be incomplete rely on the
        // processor to mark it so.
        document.incomplete = false;
        document.recordingEndedAt = startedAt.addSecs(600);
        disk.writeSessionFiles(document, session);
        // Session.json in the capture folder names the session folder and the number of attempts
        // already spent.
        disk.writePendingRecording({id, QFileInfo(session).fileName(), startedAt, attempts}, capture);
        return capture;
    }

    MeetingChunk addChunk(const QString& capture, MeetingAudioSource source, double startSeconds, size_t samples,
                          float level = 0.1f)
    {
        // The wall-clock start is startSeconds after the base time. The end adds samples / 16 ms,
        // since 16 samples make one millisecond at 16 kHz: 16000 samples end 1000 ms later.
        ChunkWriter writer(source, capture, MeetingPcmFormat::engineFormat(), startSeconds,
                           nineOClock.addMSecs(qint64(startSeconds * 1000)));
        const std::vector<float> audio(samples, level);
        writer.append(MeetingPcmBuffer::monoFloat(audio.data(), qint64(audio.size())),
                      nineOClock.addMSecs(qint64(startSeconds * 1000 + samples / 16.0)));
        return writer.finish();
    }

    // Rewrites a chunk's sidecar with another level, to place it exactly at a threshold.
    void setLevel(MeetingChunk chunk, float rms)
    {
        // The chunk is a copy; only its sidecar on disk changes, so a threshold can be tested at
        // an exact level without producing audio at that level.
        chunk.rms = rms;
        ASSERT_TRUE(writeBytes(chunk.url.toLocalFile() + QStringLiteral(".json"), chunk.sidecarBytes()));
    }

    static PendingRecording pendingIn(const QString& capture)
    {
        // Parses Session.json back, to read the attempts and the session folder.
        return PendingRecording::fromFile(readBytes(capture + QStringLiteral("/Session.json")));
    }
    static MeetingDocument documentIn(const QString& session)
    {
        return MeetingDocument::fromFile(readBytes(session + QStringLiteral("/Transcript.json")));
    }
    static QStringList entriesOf(const QString& folder)
    {
        // Hidden entries are included, so dot-files and leftover temporaries show up; sorting
        // makes the lists comparable.
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    QString transcribe(const QString& capture, bool keepAudio = false, CancellationToken token = CancellationToken())
    {
        // Blocks until the attempt ends; progress reports go into progressReports.
        return awaitTask(processor->transcribeSession(capture, keepAudio, m_progress, token));
    }

    QTemporaryDir m_dir;
    FakeClock m_clock;
    ListingFaults listingFiles;
    // The same object as listingFiles.inner.
    FaultyFileSystem& files = listingFiles.inner;
    std::shared_ptr<FakeMeetingTranscriber> engine;
    std::shared_ptr<MeetingPostProcessor> processor;
    std::vector<MeetingTranscriptionProgress> progressReports;
    MeetingPostProcessor::ProgressHandler m_progress = [this](const MeetingTranscriptionProgress& progress) {
        progressReports.push_back(progress);
    };
};

// Works like kindThrownBy, except that other exceptions propagate. If nothing is thrown it records
// a failure and answers captureFailed, a kind none of these callers expects.
MeetingEngineError::Kind engineErrorOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const MeetingEngineError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no MeetingEngineError";
    return MeetingEngineError::Kind::captureFailed;
}

} // namespace

TEST_F(MeetingPostProcessorTest, AttemptCommitsTheTranscriptKeepsAudioAndRemovesTheCaptureFolder)
{
    const QUuid id = QUuid::createUuid();
    const QString capture = savedRecording(id);
    // 1 s of microphone audio and 2 s of system audio.
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    addChunk(capture, MeetingAudioSource::system, 0, 32000);

    const QString session = sessionFolderOf(id, nineOClock);
    // With keepAudio set, the answer is the path of the committed Transcript.txt.
    EXPECT_EQ(transcribe(capture, true), session + QStringLiteral("/Transcript.txt"));

    const MeetingDocument document = documentIn(session);
    EXPECT_TRUE(RecordingFiles::isTranscriptCommitted(document));
    ASSERT_EQ(document.segments.size(), 2u);
    EXPECT_EQ(document.segments[0].speaker, QStringLiteral("You"));
    // Microphone speech is labelled You, and the system's single voice Speaker 1.
    EXPECT_EQ(document.segments[1].speaker, QStringLiteral("Speaker 1"));
    ASSERT_TRUE(document.transcription);
    EXPECT_EQ(document.transcription->languages, QStringList{QStringLiteral("en")});
    EXPECT_EQ(document.transcription->speakerCount, 2);
    // audioSeconds is 2.0, the length of the longer track, not the 3 s sum of both.
    EXPECT_DOUBLE_EQ(document.transcription->audioSeconds, 2.0);
    EXPECT_TRUE(document.transcription->speakerModel.has_value());
    EXPECT_EQ(document.model, QStringLiteral("test-model"));
    // finishedAt comes from the fake clock.
    EXPECT_EQ(document.finishedAt, m_clock.now());
    EXPECT_EQ(document.audioFiles, (QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.m4a")}));
    // The kept audio files on disk match the list in the document.
    EXPECT_EQ(entriesOf(session + QStringLiteral("/Audio")), *document.audioFiles);
    EXPECT_FALSE(document.incomplete);
    EXPECT_TRUE(readBytes(session + QStringLiteral("/Transcript.txt")).contains("words from system"));
    // The commit's hidden staging file is gone once the commit is done.
    EXPECT_FALSE(QFile::exists(session + QStringLiteral("/.Transcript-final.txt")));
    // The capture folder is removed, leaving the work root empty.
    EXPECT_TRUE(entriesOf(workRoot()).isEmpty());
    ASSERT_FALSE(progressReports.empty());
    // Reports begin at fraction 0.
    EXPECT_EQ(progressReports.front().fraction(), 0.0);
}

TEST_F(MeetingPostProcessorTest, TheCommittedTranscriptDropsEchoNamesVoicesAndMergesLines)
{
    MeetingRecognition microphone;
    // The microphone's first line repeats the system's first line within the same time span; it is
    // dropped below as an echo.
    microphone.lines = {{0.2, 2.0, QStringLiteral("Thanks everyone for joining."), std::nullopt},
                        {20.0, 23.0, QStringLiteral("I have a question about the budget."), std::nullopt}};
    microphone.turns = {{0, 0.0, 30.0}};
    microphone.languages = {QStringLiteral("ko-KR")};
    MeetingRecognition system;
    system.lines = {{0.0, 2.5, QStringLiteral("Thanks everyone for joining today."), std::nullopt},
                    {3.0, 6.0, QStringLiteral("Let's look at the numbers."), std::nullopt},
                    {11.0, 15.0, QStringLiteral("Revenue grew this quarter."), std::nullopt},
                    {15.5, 19.0, QStringLiteral("Costs stayed flat."), std::nullopt}};
    // Speaker 1 takes 0 to 10 s and speaker 2 takes 10 to 20 s; the turns are listed in reverse
    // order but still apply by time.
    system.turns = {{2, 10.0, 20.0}, {1, 0.0, 10.0}};
    // Language tags are reduced and sorted: ko-KR and -en become ko and en, and fr does not appear
    // in the result.
    system.languages = {QStringLiteral("-en"), QStringLiteral("fr")};
    engine->answers = {{MeetingAudioSource::microphone, microphone}, {MeetingAudioSource::system, system}};

    const QUuid id = QUuid::createUuid();
    const QString capture = savedRecording(id);
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    addChunk(capture, MeetingAudioSource::system, 0, 16000);
    transcribe(capture);

    const QString session = sessionFolderOf(id, nineOClock);
    const MeetingDocument document = documentIn(session);
    // Consecutive system lines of one speaker merge, 0 to 6 s and 11 to 19 s; ids number the final
    // segments in order, prefixed by their source.
    EXPECT_EQ(document.segments,
              (std::vector<MeetingSegment>{
                  {QStringLiteral("system:0"), MeetingAudioSource::system, 0.0, 6.0,
                   QStringLiteral("Thanks everyone for joining today. Let's look at the numbers."), QStringLiteral("Speaker 1")},
                  {QStringLiteral("system:1"), MeetingAudioSource::system, 11.0, 19.0,
                   QStringLiteral("Revenue grew this quarter. Costs stayed flat."), QStringLiteral("Speaker 2")},
                  {QStringLiteral("microphone:2"), MeetingAudioSource::microphone, 20.0, 23.0,
                   QStringLiteral("I have a question about the budget."), QStringLiteral("You")}}));
    ASSERT_TRUE(document.transcription);
    EXPECT_EQ(document.transcription->languages, (QStringList{QStringLiteral("en"), QStringLiteral("ko")}));
    // You, plus two system voices.
    EXPECT_EQ(document.transcription->speakerCount, 3);

    const QString text = QString::fromUtf8(readBytes(session + QStringLiteral("/Transcript.txt")));
    EXPECT_EQ(text, MeetingTranscriptBuilder::transcriptText(document));
    // The first eight lines are the title, the recorded time, two explanation texts and a blank
    // line, then one line per segment starting with its [hh:mm:ss] time.
    EXPECT_EQ(text.split(QLatin1Char('\n')).mid(0, 8),
              (QStringList{QStringLiteral("Meeting transcript"), QStringLiteral("Recorded: 2024-05-01T09:00:00Z"),
                           MeetingTexts::recordedAndTranscribedHere(), MeetingTexts::voicesSeparatedExplanation(), QString(),
                           QStringLiteral("[00:00:00] Speaker 1: Thanks everyone for joining today. Let's look at the numbers."),
                           QStringLiteral("[00:00:11] Speaker 2: Revenue grew this quarter. Costs stayed flat."),
                           QStringLiteral("[00:00:20] You: I have a question about the budget.")}));
}

TEST_F(MeetingPostProcessorTest, AQueueEntryWithoutSessionFileIsInvalidAndLeftAlone)
{
    // A capture folder with chunks but no Session.json.
    const QString capture = workRoot() + QStringLiteral("/") + MeetingFolders::captureFolderName(QUuid::createUuid());
    QDir().mkpath(capture);
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);

    EXPECT_EQ(engineErrorOf([&] { transcribe(capture); }), MeetingEngineError::Kind::invalidFile);
    // The chunk's audio file and sidecar are both left in place.
    EXPECT_EQ(entriesOf(capture).size(), 2u);
}

TEST_F(MeetingPostProcessorTest, ASecondAttemptOnTheSameFolderIsBusyAndCountsNothing)
{
    const QString capture = savedRecording(QUuid::createUuid());
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    // Holding makes the fake engine wait until release.
    engine->holdTranscription();

    auto first = std::make_shared<std::optional<QString>>();
    // Runs as a coroutine, so the first attempt stays in flight while the second one is tried.
    auto runFirst = [this, capture, first]() -> QCoro::Task<void> {
        QCoro::Task<QString> attempt = processor->transcribeSession(capture, false, {}, CancellationToken());
        *first = co_await attempt;
    };
    QCoro::Task<void> firstTask = runFirst();
    // Waits until the first attempt has reached the engine.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !engine->calls.empty(); }, 10000));

    // The same folder again is refused as busy, and nothing is counted for it.
    EXPECT_EQ(engineErrorOf([&] { transcribe(capture); }), MeetingEngineError::Kind::busy);
    EXPECT_EQ(pendingIn(capture).attempts, 1); // only the running attempt, counted before it started

    engine->release();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return first->has_value(); }, 10000));
    // After release, no attempt remains in flight.
    EXPECT_TRUE(processor->inFlight().empty());
}

TEST_F(MeetingPostProcessorTest, ARunningAttemptIsAlreadyCountedOnDiskSoACrashStillCounts)
{
    const QUuid id = QUuid::createUuid();
    // Starts with 2 attempts already spent.
    const QString capture = savedRecording(id, nineOClock, 2);
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    engine->holdTranscription();
    CancellationToken token;
    QCoro::Task<QString> running = processor->transcribeSession(capture, false, {}, token);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !engine->calls.empty(); }, 10000));

    // What a crash here leaves behind: the third attempt is on disk, so it is not queued again.
    EXPECT_EQ(pendingIn(capture).attempts, 3);
    // A fresh processor over the same folders, as after a restart, sees 3 spent attempts and does
    // not queue the recording.
    auto afterRestart = makeProcessor();
    EXPECT_TRUE(awaitTask(afterRestart->pendingSessions(std::nullopt)).isEmpty());

    // Cancelling and then releasing ends the attempt with CancellationError.
    token.cancel();
    engine->release();
    EXPECT_THROW(awaitTask(std::move(running)), CancellationError);
    EXPECT_EQ(pendingIn(capture).attempts, 2); // a clean cancellation gives it back
}

TEST_F(MeetingPostProcessorTest, ACancellationIsNeverCounted)
{
    const QString capture = savedRecording(QUuid::createUuid());
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    const QStringList before = entriesOf(capture);
    // Each token is already cancelled; four tries would pass the three-failure limit if any of
    // them were counted.
    for (int attempt = 0; attempt < 4; ++attempt) {
        CancellationToken token;
        token.cancel();
        EXPECT_THROW(transcribe(capture, false, token), CancellationError);
    }
    EXPECT_EQ(pendingIn(capture).attempts, 0);
    // Nothing in the capture folder is moved or parked.
    EXPECT_EQ(entriesOf(capture), before);
}

TEST_F(MeetingPostProcessorTest, AMissingModelIsNotCounted)
{
    const QString capture = savedRecording(QUuid::createUuid());
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    // Model loading fails with modelMissing, and that failure is not counted as an attempt.
    engine->loadError = std::make_exception_ptr(MeetingEngineError(MeetingEngineError::Kind::modelMissing));
    EXPECT_EQ(engineErrorOf([&] { transcribe(capture); }), MeetingEngineError::Kind::modelMissing);
    EXPECT_EQ(pendingIn(capture).attempts, 0);
}

TEST_F(MeetingPostProcessorTest, TheThirdFailureParksTheAudioAndRequeueBringsItBack)
{
    // Captures log output, to check for the parking event.
    auto sink = TestLogSink::install();
    const QUuid id = QUuid::createUuid();
    const QString capture = savedRecording(id);
    const QString session = sessionFolderOf(id, nineOClock);
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    addChunk(capture, MeetingAudioSource::microphone, 1, 16000);
    addChunk(capture, MeetingAudioSource::system, 0, 16000);
    addChunk(capture, MeetingAudioSource::system, 1, 16000);
    // The chunk files without Session.json: 4 chunks, each with audio and a sidecar, make 8.
    const QStringList chunkFiles = [&] {
        QStringList names = entriesOf(capture);
        names.removeAll(QStringLiteral("Session.json"));
        return names;
    }();
    ASSERT_EQ(chunkFiles.size(), 8);
    engine->transcriptionError = std::make_exception_ptr(MeetingEngineError(MeetingEngineError::Kind::transcriptionFailed));

    // Failures one and two are counted and leave the capture folder in place.
    for (qint64 attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(engineErrorOf([&] { transcribe(capture); }), MeetingEngineError::Kind::transcriptionFailed);
        EXPECT_EQ(pendingIn(capture).attempts, attempt);
    }
    // The third failure parks the recording.
    EXPECT_EQ(engineErrorOf([&] { transcribe(capture); }), MeetingEngineError::Kind::transcriptionFailed);

    // The capture folder is gone, and its chunk files now sit under Recovery Audio.
    EXPECT_FALSE(QFile::exists(capture));
    EXPECT_EQ(entriesOf(session + QStringLiteral("/Recovery Audio")), chunkFiles);
    MeetingDocument parked = documentIn(session);
    // recoveredChunkCount counts chunks, 4, not their 8 files.
    EXPECT_EQ(parked.recoveredChunkCount, 4);
    EXPECT_TRUE(parked.incomplete);
    EXPECT_TRUE(parked.finishedAt.has_value());
    EXPECT_EQ(parked.notes.last(), QStringLiteral("This recording could not be transcribed after 3 attempts. "
                                                  "Its audio is kept in Recovery Audio."));
    // A parked document has finishedAt set but is not committed.
    EXPECT_FALSE(RecordingFiles::isTranscriptCommitted(parked));
    EXPECT_TRUE(sink->contains(QStringLiteral("meeting_transcribe_parked")));

    // Requeueing moves the files back into a capture folder at the same path.
    const std::optional<QString> requeued = awaitTask(processor->requeueRecoveryAudio(session));
    ASSERT_EQ(requeued, capture);
    QStringList expected = chunkFiles;
    expected << QStringLiteral("Session.json");
    expected.sort();
    EXPECT_EQ(entriesOf(capture), expected);
    // The new Session.json starts at zero attempts and points to the same session folder.
    EXPECT_EQ(pendingIn(capture).attempts, 0);
    EXPECT_EQ(pendingIn(capture).sessionFolder, QFileInfo(session).fileName());
    const MeetingDocument back = documentIn(session);
    // finishedAt and the recovered count are cleared, while the notes, including the parking note,
    // stay.
    EXPECT_FALSE(back.finishedAt.has_value());
    EXPECT_EQ(back.recoveredChunkCount, 0);
    EXPECT_EQ(back.notes, parked.notes);
    EXPECT_FALSE(QFile::exists(session + QStringLiteral("/Recovery Audio")));
    // The recording is queued again.
    EXPECT_EQ(awaitTask(processor->pendingSessions(std::nullopt)), QStringList{capture});
}

TEST_F(MeetingPostProcessorTest, AFolderThatCannotBeListedIsNeverRemoved)
{
    // Uses ListingFaults, so listing the capture folder can be made to fail.
    processor = MeetingPostProcessor::create(root(), workRoot(), engine, {m_clock, listingFiles, QTimeZone::utc()});
    const QUuid id = QUuid::createUuid();
    const QString capture = savedRecording(id, nineOClock, 2);
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    const QStringList before = entriesOf(capture);
    // Listing the capture folder fails from here on.
    listingFiles.unlistable.insert(capture);

    // The attempt fails (counted) instead of taking the folder for an empty one; parking stops.
    EXPECT_THROW(transcribe(capture), MeetingFileError);
    EXPECT_EQ(entriesOf(capture), before);
    // The 2 spent attempts plus this one make 3, the limit, yet nothing was parked.
    EXPECT_EQ(pendingIn(capture).attempts, 3);
    const MeetingDocument document = documentIn(sessionFolderOf(id, nineOClock));
    EXPECT_FALSE(document.finishedAt.has_value());
    EXPECT_EQ(document.recoveredChunkCount, 0);

    // Parking on its own also leaves it all in place.
    MeetingDocument parkedCopy = document;
    EXPECT_THROW(MeetingPostProcessor::parkInRecoveryAudio(RecordingFiles(listingFiles), capture, parkedCopy,
                                                           sessionFolderOf(id, nineOClock), m_clock.now()),
                 MeetingFileError);
    EXPECT_EQ(entriesOf(capture), before);
}

// Every changing file step of an attempt fails in turn; the sweep and the next attempt
// then always reach one committed transcript and no capture folder, counting at most once.
TEST_F(MeetingPostProcessorTest, AnAttemptCutShortAtAnyFileStepIsFinishedByTheSweepOrTheNextAttempt)
{
    // A clean attempt with step recording on gives the number of changing file steps an attempt
    // takes.
    files.resetSteps();
    {
        const QString capture = savedRecording(QUuid::createUuid());
        addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
        transcribe(capture);
    }
    const int stepCount = int(files.steps().size());
    // There must be at least seven steps to cut at.
    ASSERT_GE(stepCount, 7);

    for (int failing = 0; failing < stepCount; ++failing) {
        SCOPED_TRACE(failing);
        const QUuid id = QUuid::createUuid();
        const QString capture = savedRecording(id);
        const QString session = sessionFolderOf(id, nineOClock);
        addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
        files.resetSteps();
        // In this run, only the step numbered failing fails.
        files.failStep(failing);
        // Which error the attempt throws does not matter here; only what the next launch makes of
        // the leftovers.
        try {
            transcribe(capture);
        } catch (const std::exception&) {
        }
        // -1 turns injection off for the relaunch.
        files.failStep(-1);
        // If the capture folder survived, the cut attempt was counted at most once.
        if (QFile::exists(capture + QStringLiteral("/Session.json"))) {
            EXPECT_LE(pendingIn(capture).attempts, 1);
        }

        // The next launch.
        auto relaunched = makeProcessor();
        // Finishes any half-done commit first, then transcribes whatever is still queued.
        awaitTask(relaunched->finishInterruptedCommits());
        for (const QString& pending : awaitTask(relaunched->pendingSessions(std::nullopt)))
            awaitTask(relaunched->transcribeSession(pending, false, {}, CancellationToken()));

        const MeetingDocument document = documentIn(session);
        EXPECT_TRUE(RecordingFiles::isTranscriptCommitted(document));
        EXPECT_TRUE(readBytes(session + QStringLiteral("/Transcript.txt")).contains("words from microphone"));
        EXPECT_FALSE(QFile::exists(session + QStringLiteral("/.Transcript-final.txt")));
        // Whichever step failed, no capture folder or leftover folder remains.
        EXPECT_TRUE(entriesOf(workRoot()).isEmpty()) << entriesOf(workRoot()).join(QLatin1Char(',')).toStdString();
    }
}

TEST_F(MeetingPostProcessorTest, AnInterruptedCommitIsFinishedWithoutTranscribing)
{
    const QUuid id = QUuid::createUuid();
    const QString capture = savedRecording(id);
    const QString session = sessionFolderOf(id, nineOClock);
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    // Cut after "Transcript.json": the final text waits beside the placeholder.
    files.failWhen([](FaultyFileSystem::Operation operation, const QString&) {
        return operation == FaultyFileSystem::Operation::rename;
    });
    EXPECT_THROW(transcribe(capture), MeetingFileError);
    // An empty predicate turns the injection off.
    files.failWhen({});
    // The final text waits hidden, beside the placeholder.
    ASSERT_TRUE(QFile::exists(session + QStringLiteral("/.Transcript-final.txt")));
    // A recording whose commit is underway is not queued for transcription.
    EXPECT_TRUE(awaitTask(processor->pendingSessions(std::nullopt)).isEmpty());

    const size_t calls = engine->calls.size();
    // Transcribing it again only finishes the commit: the engine is not called again, and the
    // capture folder goes.
    EXPECT_EQ(transcribe(capture), session + QStringLiteral("/Transcript.txt"));
    EXPECT_EQ(engine->calls.size(), calls);
    EXPECT_FALSE(QFile::exists(capture));
    EXPECT_TRUE(readBytes(session + QStringLiteral("/Transcript.txt")).contains("words from microphone"));
}

TEST_F(MeetingPostProcessorTest, TheQueueSkipsSpentRecordedAndCommittedFoldersOldestFirst)
{
    // Started an hour later with 2 attempts spent, so it is still queued.
    const QString tenOClock = savedRecording(QUuid::createUuid(), nineOClock.addSecs(3600), 2);
    const QString nine = savedRecording(QUuid::createUuid(), nineOClock, 0);
    // 3 attempts spent, so it is skipped.
    savedRecording(QUuid::createUuid(), nineOClock.addSecs(60), 3);
    const QUuid recordingNow = QUuid::createUuid();
    // Being recorded now, so the argument below excludes it.
    savedRecording(recordingNow, nineOClock.addSecs(120));
    const QUuid committedID = QUuid::createUuid();
    savedRecording(committedID, nineOClock.addSecs(180));
    MeetingDocument committed = documentIn(sessionFolderOf(committedID, nineOClock.addSecs(180)));
    // Setting finishedAt and the model makes this recording count as committed.
    committed.finishedAt = nineOClock;
    committed.model = QStringLiteral("test-model");
    RecordingFiles().writeSessionFiles(committed, sessionFolderOf(committedID, nineOClock.addSecs(180)));
    // A plain file in the work root is not a capture folder and is ignored.
    QFile plain(workRoot() + QStringLiteral("/stray.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));

    // Oldest first: the nine o'clock recording, then the later one.
    EXPECT_EQ(awaitTask(processor->pendingSessions(recordingNow)), (QStringList{nine, tenOClock}));
}

TEST_F(MeetingPostProcessorTest, TheSweepRemovesLeftoverCommittedFoldersNamedByAUuidOnly)
{
    // A capture folder name with the committed suffix, as a cut-short commit leaves it.
    const QString leftover = workRoot() + QLatin1Char('/') + MeetingFolders::captureFolderName(QUuid::createUuid())
        + QStringLiteral(".transcript-committed");
    // The same suffix, but on a name that is not a capture UUID, so it must be kept.
    const QString foreign = workRoot() + QStringLiteral("/notes.transcript-committed");
    // Nested content does not prevent removal.
    QDir().mkpath(leftover + QStringLiteral("/inner"));
    QDir().mkpath(foreign);
    awaitTask(processor->finishInterruptedCommits());
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(QFile::exists(foreign));
}

// One microphone chunk: its sample count, its stored level, and whether it should reach the
// engine.
struct LevelCase {
    const char* name;
    size_t microphoneSamples;
    float microphoneLevel;
    bool microphoneTranscribed;
};

// Prints each parameter by its case name in test output.
void PrintTo(const LevelCase& level, std::ostream* out)
{
    *out << level.name;
}

class MeetingPostProcessorLevelTest : public MeetingPostProcessorTest,
                                      public ::testing::WithParamInterface<LevelCase> {};

TEST_P(MeetingPostProcessorLevelTest, OnlyLongAndAudibleEnoughSourcesAreTranscribed)
{
    const LevelCase& level = GetParam();
    const QUuid id = QUuid::createUuid();
    const QString capture = savedRecording(id);
    // The level is written into the sidecar, so the threshold decision reads exactly this value.
    setLevel(addChunk(capture, MeetingAudioSource::microphone, 0, level.microphoneSamples), level.microphoneLevel);
    transcribe(capture);

    const MeetingDocument document = documentIn(sessionFolderOf(id, nineOClock));
    ASSERT_TRUE(document.transcription);
    // audioSeconds counts the audio whether or not it is transcribed: 4000 samples is 0.25 s, and
    // 3999 is 0.2499375 s.
    EXPECT_DOUBLE_EQ(document.transcription->audioSeconds, double(level.microphoneSamples) / 16000);
    if (level.microphoneTranscribed) {
        ASSERT_EQ(engine->calls.size(), 1u);
        EXPECT_EQ(engine->calls[0].sampleCounts, std::vector<size_t>{level.microphoneSamples});
        EXPECT_EQ(document.segments.size(), 1u);
    } else {
        // A skipped source leaves no segments and no speaker model, yet the transcript still
        // commits and progress ends at 1 with nothing remaining.
        EXPECT_TRUE(engine->calls.empty());
        EXPECT_TRUE(document.segments.empty());
        EXPECT_FALSE(document.transcription->speakerModel.has_value());
        EXPECT_EQ(document.transcription->speakerCount, 0);
        EXPECT_TRUE(RecordingFiles::isTranscriptCommitted(document));
        ASSERT_FALSE(progressReports.empty());
        EXPECT_EQ(progressReports.back().fraction(), 1.0);
        EXPECT_EQ(progressReports.back().estimatedRemainingSeconds(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, MeetingPostProcessorLevelTest,
                         ::testing::Values(LevelCase{"TooShort", 3999, 0.1f, false},
                                           LevelCase{"JustLongEnough", 4000, 0.1f, true},
                                           LevelCase{"AtTheAudibleLevel", 4000, 0.0015f, true},
                                           LevelCase{"BelowTheAudibleLevel", 4000, 0.00149f, false}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST_F(MeetingPostProcessorTest, AMissingDocumentGetsAFreshOneNotingTheUnfinishedRecording)
{
    const QUuid id = QUuid::createUuid();
    const QString capture = savedRecording(id);
    const QString session = sessionFolderOf(id, nineOClock);
    // Without Transcript.json, the processor must build a new document.
    QFile::remove(session + QStringLiteral("/Transcript.json"));
    addChunk(capture, MeetingAudioSource::microphone, 0, 16000);
    transcribe(capture);

    const MeetingDocument document = documentIn(session);
    // The fresh document is marked incomplete and carries a note about the unfinished recording.
    EXPECT_TRUE(document.incomplete);
    EXPECT_TRUE(document.notes.contains(QStringLiteral(
        "Pelmor Roduv closed before this recording was stopped. Everything captured up to that moment was transcribed.")));
    ASSERT_TRUE(document.recording);
    EXPECT_EQ(document.recording->sourceDevice, QStringLiteral("mac"));
    EXPECT_TRUE(document.recording->durationSeconds.has_value()); // derived from the chunks
}

TEST_F(MeetingPostProcessorTest, RequeueWithNothingToRequeueChangesNothing)
{
    const QUuid id = QUuid::createUuid();
    savedRecording(id);
    const QString session = sessionFolderOf(id, nineOClock);
    EXPECT_FALSE(awaitTask(processor->requeueRecoveryAudio(session)).has_value()); // no "Recovery Audio"

    QDir().mkpath(session + QStringLiteral("/Recovery Audio"));
    // A Recovery Audio folder that holds no chunk audio.
    ASSERT_TRUE(writeBytes(session + QStringLiteral("/Recovery Audio/readme.txt"), "x"));
    EXPECT_FALSE(awaitTask(processor->requeueRecoveryAudio(session)).has_value()); // no audio in it

    // A .caf file under a microphone name, but in a session whose document is committed.
    ASSERT_TRUE(writeBytes(session + QStringLiteral("/Recovery Audio/a-microphone.caf"), "x"));
    MeetingDocument committed = documentIn(session);
    committed.finishedAt = nineOClock;
    committed.model = QStringLiteral("test-model");
    RecordingFiles().writeSessionFiles(committed, session);
    EXPECT_FALSE(awaitTask(processor->requeueRecoveryAudio(session)).has_value()); // committed
    // Both files stay in place.
    EXPECT_EQ(entriesOf(session + QStringLiteral("/Recovery Audio")).size(), 2);
    EXPECT_TRUE(entriesOf(workRoot()).size() == 1); // only the original capture folder
}

TEST_F(MeetingPostProcessorTest, KeptAudioIsPrunedOnlyAfterTheRetentionPeriod)
{
    struct Case {
        qint64 finishedSecondsAgo; // -1: no finishedAt
        bool audioKept;
    };
    // Pruning runs 60 days after the recordings.
    const QDateTime now = nineOClock.addDays(60);
    // With 30 days of retention, a session finished exactly 30 days ago keeps its audio, one
    // finished a second earlier loses it, and one never finished keeps it.
    const std::vector<Case> cases{{30 * 86400, true}, {30 * 86400 + 1, false}, {-1, true}};
    std::vector<QString> sessions;
    for (const Case& entry : cases) {
        const QUuid id = QUuid::createUuid();
        const QDateTime startedAt = nineOClock.addSecs(qint64(sessions.size()) * 60);
        savedRecording(id, startedAt);
        const QString session = sessionFolderOf(id, startedAt);
        MeetingDocument document = documentIn(session);
        if (entry.finishedSecondsAgo >= 0)
            document.finishedAt = now.addSecs(-entry.finishedSecondsAgo);
        // Each document lists system.m4a, and that file exists under Audio.
        document.audioFiles = QStringList{QStringLiteral("system.m4a")};
        RecordingFiles().writeSessionFiles(document, session);
        QDir().mkpath(session + QStringLiteral("/Audio"));
        ASSERT_TRUE(writeBytes(session + QStringLiteral("/Audio/system.m4a"), "aac"));
        sessions.push_back(session);
    }

    awaitTask(processor->pruneKeptAudio(30, now));

    for (size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        // Pruning removes the Audio folder and clears audioFiles together.
        EXPECT_EQ(QFile::exists(sessions[index] + QStringLiteral("/Audio")), cases[index].audioKept);
        EXPECT_EQ(documentIn(sessions[index]).audioFiles.has_value(), cases[index].audioKept);
    }
}
