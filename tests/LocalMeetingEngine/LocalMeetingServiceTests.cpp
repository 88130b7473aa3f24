// The meeting service over real folders: model setup with a scripted transcriber, and the
// transcription queue driving the real post-processor in the fake scheduler's time.
#include "support/FakeMeetingTranscriber.h"
#include "support/MeetingServiceFixture.h"
#include "support/QStringPrinter.h"
#include "support/TestEnvironment.h"

#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/LocalMeetingService.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingTexts.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "Platform/CancellationError.h"
#include "Platform/OneShot.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSleepInhibitor.h"
#include "Platform/fake/TestLogSink.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// A fixed UTC start keeps session folder names and their order stable; tests shift it by whole
// seconds (60, 3600, 7200) to make recordings later or earlier than one another.
const QDateTime nineOClock(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);

using State = MeetingTranscriptionState;

// Builds the service on the fixture's folders with a scripted transcriber. It records every
// ready-transcript path and every published transcription state in order, and counts how often a
// transcription activity begins and ends, so tests can check one begin and one end per run.
class LocalMeetingServiceTest : public MeetingServiceFixture {
protected:
    // The transcriber exists before make() so a test, or a derived fixture's constructor, can set
    // its model flags and hooks before the service reads them.
    LocalMeetingServiceTest() { transcriber = std::make_shared<FakeMeetingTranscriber>(); }

    // Teardown runs only when a test built a service through make() or directly. It stops any run
    // and lets a held transcription go, then waits for the queue, so no service coroutine is left
    // running against the fixture. Any exception from that wait is swallowed so teardown itself
    // never throws.
    ~LocalMeetingServiceTest() override
    {
        if (!service)
            return;
        service->cancelTranscription();
        // Releasing after the cancel lets a transcription held by the fake finish, so the wait
        // below can complete.
        transcriber->release();
        try {
            waitForQueue();
        } catch (...) {
        }
    }

    // The activity hook counts a begin when the service starts one and hands back the callback the
    // service calls to end it. The ready callback and the signal connection are in place before
    // the service is returned, so nothing published after construction is missed.
    LocalMeetingService& make()
    {
        LocalMeetingService::Environment environment{.scheduler = scheduler,
                                                     .transcriber = transcriber,
                                                     .beginTranscriptionActivity = [this]() -> std::function<void()> {
                                                         ++activitiesBegun;
                                                         return [this] { ++activitiesEnded; };
                                                     }};
        service = std::make_unique<LocalMeetingService>(environment, root(), models(), workRoot());
        service->setOnTranscriptReady([this](const QString& path) { readyTranscripts.append(path); });
        // The service is the connection's context, so the connection goes away with it. Each
        // change appends the state current at that moment, and pendingAtEachAttempt reads that
        // history.
        QObject::connect(service.get(), &MeetingServiceProviding::transcriptionChanged, service.get(),
                         [this] { states.push_back(service->transcription()); });
        return *service;
    }

    // The work-root capture folder for a session id, the same path savedRecording writes to.
    QString captureOf(const QUuid& id) const { return workRoot() + QLatin1Char('/') + MeetingFolders::captureFolderName(id); }

    // A saved recording waiting for its transcript, with one second of audible microphone
    // audio unless `silent`; answers its capture folder.
    QString savedRecording(const QUuid& id, const QDateTime& startedAt, bool silent = false)
    {
        const RecordingFiles disk;
        // The session folder lives under the transcript root, named from the start time and id, so
        // folder names sort the same way the start times do.
        const QString session = root() + QLatin1Char('/') + MeetingFolders::sessionFolderName(startedAt, id);
        const QString capture = captureOf(id);
        // Both folders must exist before the session files and the pending entry are written into
        // them.
        disk.createPrivateDirectory(session);
        disk.createPrivateDirectory(capture);
        MeetingDocument document;
        document.sessionID = id;
        document.startedAt = startedAt;
        // A finished, complete session ending 600 s after it began, the state a saved recording is
        // in while it waits for its transcript.
        document.incomplete = false;
        document.recordingEndedAt = startedAt.addSecs(600);
        disk.writeSessionFiles(document, session);
        // The pending entry ties the capture folder to its session folder by name, which is how a
        // transcript lands in that session folder and how sessionNameOf can identify it later.
        disk.writePendingRecording({id, QFileInfo(session).fileName(), startedAt, 0}, capture);
        if (!silent) {
            // Only the microphone track is written, in the engine's own format, with the chunk
            // stamped one second after the start to match the buffer length.
            ChunkWriter writer(MeetingAudioSource::microphone, capture, MeetingPcmFormat::engineFormat(), 0, startedAt);
            const std::vector<float> audio(16000, 0.1f);
            writer.append(MeetingPcmBuffer::monoFloat(audio.data(), qint64(audio.size())), startedAt.addSecs(1));
            writer.finish();
        }
        return capture;
    }

    // Drives the service's wait task through the fixture's await. Tests call it to let every
    // queued run finish before they check the results.
    void waitForQueue()
    {
        QCoro::Task<void> waiting = service->waitForTranscription();
        await(std::move(waiting));
    }

    // Picks out only the Running states whose progress detail is all zeros with no estimate, which
    // is the state published when an attempt begins. It returns their pending counts, so three
    // queued recordings give 3, 2, 1.
    std::vector<qint64> pendingAtEachAttempt() const
    {
        std::vector<qint64> counts;
        for (const State& state : states)
            if (const auto* running = std::get_if<State::Running>(&state.value);
                running && running->detail == MeetingTranscriptionProgress(0, 0, 0, std::nullopt))
                counts.push_back(running->pending);
        return counts;
    }

    // A transcript is written inside its session folder, so the parent folder's name tells which
    // recording it came from.
    static QString sessionNameOf(const QString& transcriptPath) { return QFileInfo(transcriptPath).dir().dirName(); }

    std::shared_ptr<FakeMeetingTranscriber> transcriber;
    std::unique_ptr<LocalMeetingService> service;
    int activitiesBegun = 0;
    int activitiesEnded = 0;
    // Paths in the order the service reported them, which is the order the recordings were
    // transcribed.
    QStringList readyTranscripts;
    std::vector<State> states;
};

// MARK: - A new service

TEST_F(LocalMeetingServiceTest, ANewServiceIsIdleWithTheModelFlagsOfTheFilesAndItsFoldersAsGiven)
{
    // With speech missing and the speaker model present, only the speech flag should keep setup
    // needed.
    transcriber->speechInstalled = false;
    transcriber->speakerInstalled = true;
    LocalMeetingService& s = make();
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Meeting audio stays on this computer."));
    EXPECT_EQ(s.transcription(), State::idle());
    EXPECT_FALSE(s.keepsAudio());
    EXPECT_EQ(s.audioRetentionDays(), 30);
    EXPECT_FALSE(s.modelReady());
    EXPECT_TRUE(s.speakerModelReady());
    EXPECT_TRUE(s.needsModelSetup());
    EXPECT_EQ(s.transcriptDirectory(), root());
    EXPECT_EQ(s.modelDirectory(), models());
    EXPECT_EQ(s.workRoot(), workRoot());
    // Nothing is created or started.
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_FALSE(QFileInfo::exists(workRoot()));
    EXPECT_EQ(activitiesBegun, 0);
}

TEST_F(LocalMeetingServiceTest, TheOnDeviceTranscriberReadsItsReadinessFromTheModelFolder)
{
    // No transcriber is given here, so the service's own transcriber judges readiness from the
    // model folder, which the test leaves without models.
    LocalMeetingService::Environment environment{.scheduler = scheduler};
    LocalMeetingService s(environment, root(), models(), workRoot());
    EXPECT_FALSE(s.modelReady());
    EXPECT_FALSE(s.speakerModelReady());
    EXPECT_EQ(s.modelDirectory(), models());
}

TEST(LocalMeetingServiceFolders, TheSupportFolderFollowsTheIdentifier)
{
    // The folder gets a suffix only when the identifier ends in exactly ".dev". One ending in
    // ".devel", the plain identifier and no identifier at all all map to the plain folder.
    const struct {
        std::optional<QString> identifier;
        QString folder;
    } cases[] = {
        {QStringLiteral("ca.pelmorable.pelmor-voice.dev"), QStringLiteral("/data/PelmorVoice.dev")},
        {QStringLiteral("ca.pelmorable.pelmor-voice.devel"), QStringLiteral("/data/PelmorVoice")},
        {QStringLiteral("ca.pelmorable.pelmor-voice"), QStringLiteral("/data/PelmorVoice")},
        {std::nullopt, QStringLiteral("/data/PelmorVoice")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalMeetingService::meetingSupportDirectoryIn(QStringLiteral("/data"), c.identifier), c.folder)
            << c.identifier.value_or(QStringLiteral("(none)")).toStdString();
}

// MARK: - Model setup

class ServiceModelSetupTest : public LocalMeetingServiceTest {
protected:
    // Each setup stores the progress handler so the test can report through it, then waits on the
    // gate before installing anything. The models are marked installed before setupError is
    // thrown, so a failed setup can still leave a partial install for the service to read back.
    ServiceModelSetupTest()
    {
        transcriber->speechInstalled = false;
        transcriber->speakerInstalled = false;
        transcriber->onPrepare = [this](MeetingTranscribing::ProgressHandler progress) -> QCoro::Task<void> {
            report = progress;
            // The gate is copied into the coroutine frame, so it stays alive across the suspension
            // even when a test reassigns the member.
            OneShot<void> gate = setupGate;
            co_await gate;
            if (installsSpeech)
                transcriber->speechInstalled = true;
            transcriber->speakerInstalled = true;
            if (setupError)
                std::rethrow_exception(setupError);
        };
    }

    // Starts a setup that waits for `setupGate`; answers its outcome holder.
    std::shared_ptr<std::optional<AwaitTask::Outcome<void>>> startSetup()
    {
        // settle fills the holder with index 0 on success or index 1 with the exception. The task
        // is kept in pending so it lives until the test ends.
        auto outcome = std::make_shared<std::optional<AwaitTask::Outcome<void>>>();
        pending.push_back(AwaitTask::settle(service->prepareModels(), outcome));
        return outcome;
    }

    MeetingTranscribing::ProgressHandler report;
    OneShot<void> setupGate{scheduler};
    bool installsSpeech = true;
    std::exception_ptr setupError;
    std::vector<QCoro::Task<void>> pending;
};

// The percentage is truncated, not rounded: 0.375 shows 37%, not 38%, and 0.939 shows 93%. From
// 0.94 up, the preparing text replaces the percentage. NaN and infinity show as 0 and 0%.
TEST_F(ServiceModelSetupTest, ProgressShowsTheTruncatedPercentageBelowNinetyFourPercentAndThenThePreparingText)
{
    LocalMeetingService& s = make();
    auto outcome = startSetup();
    EXPECT_EQ(s.phase(), MeetingPhase::preparing);
    // Before any report arrives, progress is 0 and the status reads as the download start.
    EXPECT_EQ(s.setupProgress(), 0);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Downloading the local speech models\u2026"));
    // The handler is only captured once the transcriber's prepare has run, so the test waits for
    // it before reporting.
    ASSERT_TRUE(settle([&] { return bool(report); }));

    const struct {
        double progress;
        double shown;
        QString text;
    } cases[] = {
        {0.375, 0.375, QStringLiteral("Downloading local model \u2014 37%")},
        {0.939, 0.939, QStringLiteral("Downloading local model \u2014 93%")},
        {0.94, 0.94, QStringLiteral("Preparing the model on this computer\u2026")},
        {0.999, 0.999, QStringLiteral("Preparing the model on this computer\u2026")},
        {std::numeric_limits<double>::quiet_NaN(), 0, QStringLiteral("Downloading local model \u2014 0%")},
        {std::numeric_limits<double>::infinity(), 0, QStringLiteral("Downloading local model \u2014 0%")},
    };
    for (const auto& c : cases) {
        report(c.progress);
        // Reports take effect through the fake scheduler, so its pending work runs before each
        // check.
        scheduler.runPending();
        EXPECT_EQ(s.setupProgress(), c.shown) << c.progress;
        EXPECT_EQ(s.statusMessage(), c.text) << c.progress;
    }
    setupGate.setValue();
    ASSERT_TRUE(settle([&] { return outcome->has_value(); }));
}

TEST_F(ServiceModelSetupTest, SetupIsRefusedWhileBusyAndLeavesProgressAndStatusAlone)
{
    LocalMeetingService& s = make();
    auto first = startSetup();
    ASSERT_TRUE(settle([&] { return bool(report); }));
    report(0.5);
    scheduler.runPending();

    // The second request settles at once with an error while the first is still held at the gate.
    auto second = startSetup();
    ASSERT_TRUE(settle([&] { return second->has_value(); }));
    ASSERT_EQ((*second)->index(), 1u);
    try {
        // Rethrowing the stored exception exposes its type; anything other than MeetingEngineError
        // escapes the catch and fails the test.
        std::rethrow_exception(std::get<1>(**second));
    } catch (const MeetingEngineError& error) {
        EXPECT_EQ(error.kind(), MeetingEngineError::Kind::busy);
        EXPECT_EQ(error.description(), QStringLiteral("A meeting operation is already in progress."));
    }
    EXPECT_EQ(s.setupProgress(), 0.5);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Downloading local model \u2014 50%"));
    // The refused request never reached the transcriber.
    EXPECT_EQ(transcriber->prepareCount, 1);
    setupGate.setValue();
    ASSERT_TRUE(settle([&] { return first->has_value(); }));
}

TEST_F(ServiceModelSetupTest, ASuccessfulSetupEndsIdleAndReadyAndTranscribesTheRecordingsThatWaited)
{
    LocalMeetingService& s = make();
    savedRecording(QUuid::createUuid(), nineOClock);
    s.drainPendingRecordings();
    // The queue sees the recording but holds it, counting one, until a speech model exists.
    ASSERT_TRUE(settle([&] { return s.transcription() == State::waitingForModel(1); }));

    auto outcome = startSetup();
    setupGate.setValue();
    ASSERT_TRUE(settle([&] { return outcome->has_value(); }));
    EXPECT_EQ((*outcome)->index(), 0u);
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    // A successful setup ends at full progress, not at the last reported value.
    EXPECT_EQ(s.setupProgress(), 1);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Speech models ready. Recordings are transcribed on this computer."));
    EXPECT_TRUE(s.modelReady());
    EXPECT_TRUE(s.speakerModelReady());

    // The recording that waited is transcribed once setup succeeds, without another drain.
    waitForQueue();
    EXPECT_EQ(readyTranscripts.size(), 1);
    EXPECT_EQ(s.transcription(), State::idle());
}

TEST_F(ServiceModelSetupTest, AFailedSetupShowsTheErrorsTextRereadsTheFlagsAndCanBeTriedAgain)
{
    LocalMeetingService& s = make();
    const struct {
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {std::make_exception_ptr(MeetingEngineError(MeetingEngineError::Kind::modelDownload)),
         QStringLiteral("The local model download did not finish. Run setup again when connected.")},
        {std::make_exception_ptr(std::runtime_error("disk full")),
         QStringLiteral("Local model setup did not finish. Try setup again.")},
    };
    // Only the speaker model is installed in each round, so a re-read after a failure shows speech
    // missing and speaker present.
    installsSpeech = false; // a partial install: only the speaker models landed
    for (const auto& c : cases) {
        // Clearing the speaker flag each round proves the service reads it again rather than
        // keeping the earlier value.
        transcriber->speakerInstalled = false;
        // The previous gate has already fired, so each round needs a fresh one to hold its setup.
        setupGate = OneShot<void>(scheduler);
        setupError = c.error;
        auto outcome = startSetup(); // the second round starts from failed
        setupGate.setValue();
        ASSERT_TRUE(settle([&] { return outcome->has_value(); }));
        EXPECT_EQ((*outcome)->index(), 1u);
        EXPECT_EQ(s.phase(), MeetingPhase::failed);
        EXPECT_EQ(s.statusMessage(), c.text);
        EXPECT_FALSE(s.modelReady());
        EXPECT_TRUE(s.speakerModelReady());
    }
    // A failed phase does not block a new setup: both rounds reached the transcriber.
    EXPECT_EQ(transcriber->prepareCount, 2);
}

// Stopping while setup waits puts the service in finalizing, refuses a new recording, and ignores
// the setup's later progress and success. After the gate opens, the phases are finalizing then
// idle, the idle text returns, progress is never set to 1, and the setup's caller gets a
// CancellationError.
TEST_F(ServiceModelSetupTest, AStopRetiresTheSetupSoItsLateProgressAndSuccessChangeNothing)
{
    LocalMeetingService& s = make();
    auto outcome = startSetup();
    ASSERT_TRUE(settle([&] { return bool(report); }));

    std::vector<MeetingPhase> phases;
    QObject::connect(&s, &MeetingServiceProviding::phaseChanged, &s, [&] { phases.push_back(s.phase()); });
    auto stopped = std::make_shared<std::optional<AwaitTask::Outcome<void>>>();
    pending.push_back(AwaitTask::settle(s.stopRecording(), stopped));
    EXPECT_EQ(s.phase(), MeetingPhase::finalizing);
    // A recording cannot start while the stop runs.
    auto start = std::make_shared<std::optional<AwaitTask::Outcome<void>>>();
    pending.push_back(AwaitTask::settle(s.startRecording(), start));
    ASSERT_TRUE(settle([&] { return start->has_value(); }));
    EXPECT_EQ((*start)->index(), 1u);

    report(0.5);
    scheduler.runPending();
    EXPECT_EQ(s.setupProgress(), 0);
    setupGate.setValue();
    ASSERT_TRUE(settle([&] { return stopped->has_value() && outcome->has_value(); }));
    EXPECT_EQ(phases, (std::vector<MeetingPhase>{MeetingPhase::finalizing, MeetingPhase::idle}));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Meeting audio stays on this computer."));
    EXPECT_NE(s.setupProgress(), 1);
    // The fake marks both models installed before the setup ends, and the service picks that up
    // even though the setup counted as cancelled.
    EXPECT_TRUE(s.modelReady()); // read again once the setup ended
    ASSERT_EQ((*outcome)->index(), 1u);
    EXPECT_THROW(std::rethrow_exception(std::get<1>(**outcome)), CancellationError);
}

// MARK: - Transcription queue

TEST_F(LocalMeetingServiceTest, RecordingsAreTranscribedOldestFirstInOneRun)
{
    LocalMeetingService& s = make();
    const QUuid late = QUuid::createUuid(), early = QUuid::createUuid(), middle = QUuid::createUuid();
    savedRecording(late, nineOClock.addSecs(7200));
    savedRecording(early, nineOClock, true);
    savedRecording(middle, nineOClock.addSecs(3600));

    s.drainPendingRecordings();
    waitForQueue();

    ASSERT_EQ(readyTranscripts.size(), 3);
    EXPECT_EQ(sessionNameOf(readyTranscripts[0]), MeetingFolders::sessionFolderName(nineOClock, early));
    EXPECT_EQ(sessionNameOf(readyTranscripts[1]), MeetingFolders::sessionFolderName(nineOClock.addSecs(3600), middle));
    EXPECT_EQ(sessionNameOf(readyTranscripts[2]), MeetingFolders::sessionFolderName(nineOClock.addSecs(7200), late));
    EXPECT_EQ(pendingAtEachAttempt(), (std::vector<qint64>{3, 2, 1}));
    // The run's first state counts all three recordings as pending, at zero progress.
    EXPECT_EQ(states.front(), State::running(0, 3));
    EXPECT_EQ(s.transcription(), State::idle());
    EXPECT_EQ(s.lastTranscriptURL(), readyTranscripts[2]);
    EXPECT_EQ(s.lastSavedURL(), readyTranscripts[2]);
    EXPECT_FALSE(s.segments().empty());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Transcript ready on this computer."));
    EXPECT_FALSE(QFileInfo::exists(captureOf(late)));
    EXPECT_EQ(activitiesBegun, 1);
    EXPECT_EQ(activitiesEnded, 1);
    EXPECT_EQ(transcriber->unloadCount, 1);
}

TEST_F(LocalMeetingServiceTest, TheRunHoldsOffIdleSleepWithItsReasonUntilItEnds)
{
    auto inhibitor = std::make_shared<FakeSleepInhibitor>();
    // The real activity factory holds the sleep inhibitor for the run and names a reason for it.
    LocalMeetingService::Environment environment{
        .scheduler = scheduler,
        .transcriber = transcriber,
        .beginTranscriptionActivity = LocalMeetingService::transcriptionActivity(inhibitor)};
    service = std::make_unique<LocalMeetingService>(environment, root(), models(), workRoot());
    savedRecording(QUuid::createUuid(), nineOClock);
    int heldWhileUnloading = -1;
    transcriber->onUnload = [&] { heldWhileUnloading = inhibitor->held(); };
    service->drainPendingRecordings();
    waitForQueue();
    // The hold is still in place while the models unload and is dropped only afterwards.
    EXPECT_EQ(heldWhileUnloading, 1);
    EXPECT_EQ(inhibitor->held(), 0);
    EXPECT_EQ(inhibitor->reasons, QStringList{QStringLiteral("Transcribing saved meeting audio")});
}

TEST_F(LocalMeetingServiceTest, ATranscriptWithoutSpeechSaysSo)
{
    LocalMeetingService& s = make();
    // A silent recording still yields a transcript. It has no segments and a status saying no
    // speech was found.
    savedRecording(QUuid::createUuid(), nineOClock, true);
    // Resuming starts the queue the same way a drain does.
    s.resumePendingTranscriptions();
    waitForQueue();
    ASSERT_EQ(readyTranscripts.size(), 1);
    EXPECT_TRUE(s.segments().empty());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Transcript saved. No speech was detected."));
}

TEST_F(LocalMeetingServiceTest, ARecordingSavedDuringARunJoinsIt)
{
    LocalMeetingService& s = make();
    savedRecording(QUuid::createUuid(), nineOClock);
    // Holding the transcription keeps the first attempt in progress while a second recording is
    // saved.
    transcriber->holdTranscription();
    s.drainPendingRecordings();
    ASSERT_TRUE(settle([&] { return transcriber->calls.size() == 1; }));
    savedRecording(QUuid::createUuid(), nineOClock.addSecs(60));
    s.drainPendingRecordings(); // returns at once: the run finds it
    transcriber->release();
    waitForQueue();
    EXPECT_EQ(readyTranscripts.size(), 2);
    // The second recording joined the running queue, so the run still began one activity and
    // unloaded once.
    EXPECT_EQ(activitiesBegun, 1);
    EXPECT_EQ(transcriber->unloadCount, 1);
    EXPECT_EQ(s.transcription(), State::idle());
}

TEST_F(LocalMeetingServiceTest, ARecordingSavedWhileTheModelsUnloadStartsANewRun)
{
    LocalMeetingService& s = make();
    savedRecording(QUuid::createUuid(), nineOClock);
    // The first unload saves a new recording after the run has stopped looking for more. The guard
    // adds only one, so the second run's unload ends the chain.
    transcriber->onUnload = [this] {
        if (transcriber->unloadCount == 1)
            savedRecording(QUuid::createUuid(), nineOClock.addSecs(60));
    };
    s.drainPendingRecordings();
    // The wait is for both transcripts and both activity ends, since the second run starts from
    // the first run's unload.
    ASSERT_TRUE(settle([&] { return readyTranscripts.size() == 2 && activitiesEnded == 2; }));
    waitForQueue();
    EXPECT_EQ(activitiesBegun, 2);
    EXPECT_EQ(transcriber->unloadCount, 2);
    EXPECT_EQ(s.transcription(), State::idle());
}

TEST_F(LocalMeetingServiceTest, WithoutASpeechModelTheQueueWaitsAndNothingStarts)
{
    transcriber->speechInstalled = false;
    LocalMeetingService& s = make();
    savedRecording(QUuid::createUuid(), nineOClock);
    savedRecording(QUuid::createUuid(), nineOClock.addSecs(60));
    s.drainPendingRecordings();
    waitForQueue();
    // Both recordings are counted while waiting for the model, yet the transcriber is never called
    // and no activity begins.
    EXPECT_EQ(s.transcription(), State::waitingForModel(2));
    EXPECT_TRUE(transcriber->calls.empty());
    EXPECT_EQ(activitiesBegun, 0);
}

TEST_F(LocalMeetingServiceTest, NothingPendingTurnsWaitingIntoIdleButKeepsAFailure)
{
    transcriber->speechInstalled = false;
    LocalMeetingService& s = make();
    const QString capture = savedRecording(QUuid::createUuid(), nineOClock);
    s.drainPendingRecordings();
    waitForQueue();
    ASSERT_EQ(s.transcription(), State::waitingForModel(1));
    // Deleting the capture folder takes the recording out of the queue.
    QDir(capture).removeRecursively();
    s.drainPendingRecordings();
    waitForQueue();
    // With nothing left, the waiting state becomes idle.
    EXPECT_EQ(s.transcription(), State::idle());

    transcriber->speechInstalled = true;
    transcriber->transcriptionError = std::make_exception_ptr(std::runtime_error("decoder fault"));
    savedRecording(QUuid::createUuid(), nineOClock.addSecs(60));
    s.drainPendingRecordings();
    waitForQueue();
    ASSERT_EQ(s.transcription(), State::failed(1));
    // A failed recording is set aside, so the next drain finds nothing, and the failed state stays
    // rather than turning idle.
    s.drainPendingRecordings(); // the failed one is set aside: nothing pending
    waitForQueue();
    EXPECT_EQ(s.transcription(), State::failed(1));
}

TEST_F(LocalMeetingServiceTest, TheRecordingInProgressIsNeverTaken)
{
    LocalMeetingService& s = make();
    const QUuid recording = QUuid::createUuid();
    savedRecording(recording, nineOClock);
    savedRecording(QUuid::createUuid(), nineOClock.addSecs(60));
    // The recording marked active is skipped, so only the other one is transcribed and the pending
    // count never includes it.
    s.setActiveSession(recording);
    s.drainPendingRecordings();
    waitForQueue();
    EXPECT_EQ(readyTranscripts.size(), 1);
    // The skipped recording's capture folder still holds its session file.
    EXPECT_TRUE(QFileInfo::exists(captureOf(recording) + QStringLiteral("/Session.json")));
    EXPECT_EQ(pendingAtEachAttempt(), (std::vector<qint64>{1}));
}

TEST_F(LocalMeetingServiceTest, AFailingRecordingIsLoggedOnceSetAsideAndTheRunEndsFailed)
{
    // A log sink installed before the service is built captures every line it writes.
    auto sink = TestLogSink::install();
    LocalMeetingService& s = make();
    const QString capture = savedRecording(QUuid::createUuid(), nineOClock);
    transcriber->transcriptionError = std::make_exception_ptr(MeetingEngineError(MeetingEngineError::Kind::transcriptionFailed));
    s.drainPendingRecordings();
    waitForQueue();

    EXPECT_EQ(s.transcription(), State::failed(1));
    EXPECT_EQ(s.statusMessage(),
              QStringLiteral("The recording is saved, but the transcript could not be written. It will be tried again."));
    // The failure line carries the error's type name and how many recordings were set aside.
    QStringList failures = sink->lines(QStringLiteral("meetings")).filter(QStringLiteral("meeting_drain_failed"));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("meeting_drain_failed err=MeetingEngineError deferred_count=1")))
        << failures[0].toStdString();
    EXPECT_EQ(transcriber->calls.size(), 1u);
    // The capture is kept so the recording can be tried again, and the run still ends its
    // activity.
    EXPECT_TRUE(QFileInfo::exists(capture));
    EXPECT_EQ(activitiesEnded, 1);
    EXPECT_EQ(await(s.pendingRecordingCount()), 1); // set aside, still counted

    // Set-aside recordings come back only when asked for.
    transcriber->transcriptionError.reset();
    // A plain drain leaves set-aside recordings alone; only retryDeferredRecordings brings them
    // back.
    s.drainPendingRecordings();
    waitForQueue();
    EXPECT_TRUE(readyTranscripts.isEmpty());
    s.retryDeferredRecordings();
    waitForQueue();
    EXPECT_EQ(readyTranscripts.size(), 1);
    EXPECT_EQ(s.transcription(), State::idle());
}

TEST_F(LocalMeetingServiceTest, CancellingStopsTheRunAtOnceAndLeavesTheRecordingPending)
{
    LocalMeetingService& s = make();
    const QString capture = savedRecording(QUuid::createUuid(), nineOClock);
    transcriber->holdTranscription();
    s.drainPendingRecordings();
    ASSERT_TRUE(settle([&] { return transcriber->calls.size() == 1; }));
    ASSERT_TRUE(std::holds_alternative<State::Running>(s.transcription().value));

    // Cancelling publishes idle at once, without waiting for the held attempt to return.
    s.cancelTranscription();
    EXPECT_EQ(s.transcription(), State::idle());
    // A report that comes after the cancellation revives nothing.
    transcriber->lastProgress(MeetingTranscriptionProgress(0.5, 1, 2, std::nullopt));
    scheduler.runPending();
    EXPECT_EQ(s.transcription(), State::idle());

    transcriber->release();
    waitForQueue();
    EXPECT_EQ(s.transcription(), State::idle());
    EXPECT_TRUE(readyTranscripts.isEmpty());
    // After the cancelled attempt returns, no transcript is written and the recording stays
    // pending with its session file. The models still unload once and the activity still ends
    // once.
    EXPECT_TRUE(QFileInfo::exists(capture + QStringLiteral("/Session.json")));
    EXPECT_EQ(await(s.pendingRecordingCount()), 1);
    EXPECT_EQ(transcriber->unloadCount, 1);
    EXPECT_EQ(activitiesEnded, 1);
}

TEST_F(LocalMeetingServiceTest, ProgressOfTheCurrentAttemptIsPublishedWithItsPendingCount)
{
    LocalMeetingService& s = make();
    savedRecording(QUuid::createUuid(), nineOClock);
    savedRecording(QUuid::createUuid(), nineOClock.addSecs(60));
    transcriber->holdTranscription();
    s.drainPendingRecordings();
    ASSERT_TRUE(settle([&] { return transcriber->calls.size() == 1; }));
    // A report of fraction 0.4 with a three-second estimate, sent while the first of two attempts
    // is held.
    const MeetingTranscriptionProgress report(0.4, 0.4, 1, 3.0);
    transcriber->lastProgress(report);
    scheduler.runPending();
    // The state takes its fraction from the report. The pending count is 2 because the attempt in
    // progress still counts.
    EXPECT_EQ(s.transcription(), State::running(0.4, 2, report));
    transcriber->release();
    waitForQueue();
}

TEST_F(ServiceModelSetupTest, ATranscriptFinishedDuringASetupOnlyUpdatesTheTranscriptAndTheCallback)
{
    // Speech is installed, so the drain can run while the setup is still held at its gate.
    transcriber->speechInstalled = true;
    LocalMeetingService& s = make();
    savedRecording(QUuid::createUuid(), nineOClock);
    auto outcome = startSetup();
    ASSERT_TRUE(settle([&] { return bool(report); }));
    report(0.2);
    scheduler.runPending();
    const QString status = s.statusMessage();

    s.drainPendingRecordings();
    waitForQueue();
    ASSERT_EQ(readyTranscripts.size(), 1);
    EXPECT_EQ(s.lastTranscriptURL(), readyTranscripts[0]);
    EXPECT_EQ(s.lastSavedURL(), std::nullopt);
    EXPECT_TRUE(s.segments().empty());
    // A transcript finished during setup sets the last-transcript path and fires the callback. The
    // saved path, segments, status text and preparing phase stay as the setup left them.
    EXPECT_EQ(s.statusMessage(), status);
    EXPECT_EQ(s.phase(), MeetingPhase::preparing);
    setupGate.setValue();
    ASSERT_TRUE(settle([&] { return outcome->has_value(); }));
}

TEST_F(LocalMeetingServiceTest, ARetiredRunFreesTheQueueAndPublishesNothing)
{
    LocalMeetingService& s = make();
    savedRecording(QUuid::createUuid(), nineOClock);
    transcriber->holdTranscription();
    s.drainPendingRecordings();
    ASSERT_TRUE(settle([&] { return transcriber->calls.size() == 1; }));

    // Taking the run retires it while its attempt is held.
    s.takeTranscriptionRun();
    transcriber->release();
    // The retired run publishes no transcript and no path, yet its activity still ends.
    waitForQueue(); // returns: the retired run let go of the queue
    EXPECT_TRUE(readyTranscripts.isEmpty());
    EXPECT_EQ(s.lastTranscriptURL(), std::nullopt);
    EXPECT_EQ(activitiesEnded, 1);

    // The next drain starts a run of its own.
    savedRecording(QUuid::createUuid(), nineOClock.addSecs(60));
    s.drainPendingRecordings();
    waitForQueue();
    EXPECT_EQ(readyTranscripts.size(), 1);
    // A second activity proves the drain started a run of its own.
    EXPECT_EQ(activitiesBegun, 2);
}

TEST_F(LocalMeetingServiceTest, AModelMissingDuringARunWaitsForTheModelAndEndsTheActivity)
{
    LocalMeetingService& s = make();
    savedRecording(QUuid::createUuid(), nineOClock);
    transcriber->loadError = std::make_exception_ptr(MeetingEngineError(MeetingEngineError::Kind::modelMissing));
    // Once a running state appears, the speech flag is cleared, so a failed model load finds the
    // model really gone.
    QObject::connect(&s, &MeetingServiceProviding::transcriptionChanged, &s, [this] {
        if (std::holds_alternative<State::Running>(service->transcription().value))
            transcriber->speechInstalled = false; // the model went away after the drain looked
    });
    s.drainPendingRecordings();
    waitForQueue();
    // A modelMissing load failure sends the recording back to waiting for the model and re-reads
    // the flag. The activity still ends, and the test expects no unload because nothing was
    // loaded.
    EXPECT_EQ(s.transcription(), State::waitingForModel(1));
    EXPECT_FALSE(s.modelReady());
    EXPECT_EQ(activitiesBegun, 1);
    EXPECT_EQ(activitiesEnded, 1);
    EXPECT_EQ(transcriber->unloadCount, 0);
}

} // namespace
