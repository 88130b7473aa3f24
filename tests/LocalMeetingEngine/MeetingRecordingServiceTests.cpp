// The meeting service's recordings: start, interruptions, stop and save, in the fake
// scheduler's time over scripted captures, the real session store and real folders.
#include "LocalMeetingEngine/Capture/ScriptedMeetingCapture.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/FakeMeetingTranscriber.h"
#include "support/MeetingServiceFixture.h"
#include "support/QStringPrinter.h"
#include "support/TestEnvironment.h"

#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/LocalMeetingService.h"
#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingTexts.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "LocalMeetingEngine/UnavailableMeetingCapture.h"
#include "Platform/CancellationError.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSessionEvents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Kind = MeetingEngineError::Kind;
using State = MeetingTranscriptionState;

// Hands the service a capture the test keeps hold of.
class HeldCapture final : public MeetingCapturing {
public:
    // The service gets this wrapper and owns it, while the scripted capture it forwards to is
    // shared with the factory, so the test can still reach that capture through captures.last()
    // and captures.made after handing the wrapper over.
    explicit HeldCapture(std::shared_ptr<MeetingCapturing> inner) : m_inner(std::move(inner)) {}
    // Passes the folder, the timeline offset and the failure handler through unchanged, which is
    // what lets tests compare captures.last().folder and captures.last().offset with what the
    // service chose.
    QCoro::Task<std::shared_ptr<MeetingChunkStream>> start(QString folder, double offset, FailureHandler onFailure) override
    {
        return m_inner->start(std::move(folder), offset, std::move(onFailure));
    }
    // Forwards the sleep hold so the scripted capture sees the program's sleep exactly as the
    // service passes it on.
    void prepareForSleep(SessionEvents::SleepHold hold) override { m_inner->prepareForSleep(std::move(hold)); }
    QCoro::Task<void> stop() override { return m_inner->stop(); }

private:
    std::shared_ptr<MeetingCapturing> m_inner;
};

// A capture whose start fails with something that is not a meeting error.
class BrokenCapture final : public MeetingCapturing {
public:
    // The unreachable co_return makes this body a coroutine, so the runtime_error is stored in the
    // task and surfaces when the service awaits it rather than when start is called.
    QCoro::Task<std::shared_ptr<MeetingChunkStream>> start(QString, double, FailureHandler) override
    {
        throw std::runtime_error("device vanished");
        co_return std::shared_ptr<MeetingChunkStream>();
    }
    void prepareForSleep(SessionEvents::SleepHold) override {}
    // Stopping succeeds at once; there is nothing to release.
    QCoro::Task<void> stop() override { co_return; }
};

// Builds one LocalMeetingService per test over the base fixture's scheduler and folders, and
// records its phases, saves and the tasks it launches.
class ServiceRecordingTest : public MeetingServiceFixture {
protected:
    // The transcriber exists before make() so the environment and the tests share the same fake.
    ServiceRecordingTest() { transcriber = std::make_shared<FakeMeetingTranscriber>(); }

    // Before any member goes: the observers of derived fixtures still run.
    void TearDown() override
    {
        // Tests that never built a service have nothing to wind down.
        if (!service)
            return;
        // The order matters: a recording still open is stopped and saved first, then transcription
        // is cancelled. Releasing a held transcriber comes before the wait, which could otherwise
        // never end. Exceptions are swallowed so the wind-down itself cannot throw out of
        // TearDown.
        try {
            // Only these two phases have a capture to stop; idle, failed and finalizing services
            // skip straight to the transcription steps.
            if (service->phase() == MeetingPhase::recording || service->phase() == MeetingPhase::recovering)
                await(service->stopRecording());
            service->cancelTranscription();
            transcriber->release();
            await(service->waitForTranscription());
        } catch (...) {
        }
    }

    // With no factory given, each capture the service asks for is the next scripted capture
    // wrapped in a HeldCapture. Calling make again replaces the previous service.
    LocalMeetingService& make(LocalMeetingService::CaptureFactory factory = {})
    {
        if (!factory) {
            factory = [this]() -> std::unique_ptr<MeetingCapturing> {
                return std::make_unique<HeldCapture>(captures.factory()());
            };
        }
        LocalMeetingService::Environment environment{.scheduler = scheduler,
                                                     .transcriber = transcriber,
                                                     .captureFactory = std::move(factory)};
        environment.sessionEvents = session;
        service = std::make_unique<LocalMeetingService>(environment, root(), models(), workRoot());
        // Counts saves and snapshots the transcription state at the moment of the callback, which
        // lets a test check that the queue had not yet taken the saved recording.
        service->setOnRecordingSaved([this] {
            ++recordingsSaved;
            transcriptionAtSave = service->transcription();
        });
        // Appends every phase the service announces, in order; finalizingCount reads this list.
        QObject::connect(service.get(), &MeetingServiceProviding::phaseChanged, service.get(),
                         [this] { phases.push_back(service->phase()); });
        return *service;
    }

    // Starts a task and keeps it running; answers its outcome holder.
    std::shared_ptr<std::optional<AwaitTask::Outcome<void>>> launch(QCoro::Task<void> task)
    {
        // The holder stays empty until the task settles, so tests poll has_value() to learn that
        // it finished.
        auto outcome = std::make_shared<std::optional<AwaitTask::Outcome<void>>>();
        // The settling task is kept in running so it lives as long as the fixture, even while
        // suspended.
        running.push_back(AwaitTask::settle(std::move(task), outcome));
        return outcome;
    }

    // Answers nullopt in three cases: not settled yet, succeeded (index 0), or failed with
    // something other than a MeetingEngineError. Tests that must tell these apart also check the
    // index.
    static std::optional<Kind> errorKind(const std::optional<AwaitTask::Outcome<void>>& outcome)
    {
        if (!outcome || outcome->index() == 0)
            return std::nullopt;
        try {
            std::rethrow_exception(std::get<1>(*outcome));
        } catch (const MeetingEngineError& error) {
            return error.kind();
        } catch (...) {
        }
        return std::nullopt;
    }

    // An ASSERT inside a void helper leaves only the helper, so a caller keeps running after a
    // failed start.
    void startRecording()
    {
        await(service->startRecording());
        ASSERT_EQ(service->phase(), MeetingPhase::recording);
    }

    // One second of audible microphone audio written into the capture folder and delivered.
    void deliverAudio(double startSeconds)
    {
        // The last capture made is the one open now; after a reopen it is the new capture, not the
        // first.
        ScriptedMeetingCapture& capture = captures.last();
        // The chunk is placed at startSeconds on the recording's timeline and carries no
        // wall-clock time.
        ChunkWriter writer(MeetingAudioSource::microphone, capture.folder, MeetingPcmFormat::engineFormat(), startSeconds,
                           std::nullopt);
        // 16000 samples at amplitude 0.1: the one second the comment above names, loud enough to
        // count as audible.
        const std::vector<float> audio(16000, 0.1f);
        writer.append(MeetingPcmBuffer::monoFloat(audio.data(), qint64(audio.size())), std::nullopt);
        // finish() closes the chunk file, and deliver hands the result to the service as if the
        // capture had produced it.
        capture.deliver(writer.finish());
    }

    // The capture fails at once and comes back after the first wait (1 s), or when released
    // for a capture planned to hold its start.
    void interrupt() { captures.last().fail(MeetingEngineError(Kind::captureStalled)); }

    QString transcriptText() const
    {
        // Dereferences lastSavedURL, so callers must know a save happened; an unreadable file
        // yields an empty string, so contains() checks then fail.
        QFile file(*service->lastSavedURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    MeetingDocument savedDocument() const
    {
        // Transcript.json is read from the folder that holds the saved transcript.
        QFile file(QFileInfo(*service->lastSavedURL()).path() + QStringLiteral("/Transcript.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return MeetingDocument::fromFile(file.readAll());
    }
    // Each save stage announces finalizing once, so this is the number of stops that actually ran.
    int finalizingCount() const { return int(std::count(phases.begin(), phases.end(), MeetingPhase::finalizing)); }

    // Tests post sleep and wake through this fake and count the observers the capture registers on
    // it.
    std::shared_ptr<FakeSessionEvents> session = std::make_shared<FakeSessionEvents>();
    // Scripted captures run on the same fake scheduler, so their held starts and failures follow
    // the test's time.
    ScriptedCaptureFactory captures{scheduler};
    std::shared_ptr<FakeMeetingTranscriber> transcriber;
    std::unique_ptr<LocalMeetingService> service;
    // Keeps launched and settling tasks alive until the fixture goes.
    std::vector<QCoro::Task<void>> running;
    std::vector<MeetingPhase> phases;
    // Incremented by the saved callback installed in make(); setOnRecordingSaved({}) stops the
    // counting.
    int recordingsSaved = 0;
    std::optional<State> transcriptionAtSave;
};

// Shown as the status while recovering and as the capture warning until the capture resumes.
const QString interruptedText = QStringLiteral("Audio interrupted \u2014 reconnecting automatically. Keep this meeting open.");
// Status shown once a reopened capture is recording again.
const QString resumedText = QStringLiteral("Recording resumed \u2014 the gap is marked in your transcript.");

// MARK: - Start

TEST_F(ServiceRecordingTest, AStartOpensTheCaptureInTheSessionsFolderAndShowsTheRecording)
{
    LocalMeetingService& s = make();
    // Launched rather than awaited, so the preparing phase and its status can be seen before the
    // start settles.
    auto started = launch(s.startRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::preparing);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Starting the recording\u2026"));
    ASSERT_TRUE(settle([&] { return started->has_value(); }));
    ASSERT_EQ(errorKind(*started), std::nullopt);
    // errorKind also answers nullopt for a foreign exception, so success is confirmed by the
    // index.
    EXPECT_EQ((*started)->index(), 0u);

    EXPECT_EQ(s.phase(), MeetingPhase::recording);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Recording on this computer \u2014 microphone + computer audio"));
    ASSERT_EQ(captures.made.size(), 1u);
    ASSERT_TRUE(s.activeSession().has_value());
    // The capture folder lies under workRoot and is named from the active session's id.
    EXPECT_EQ(captures.last().folder, workRoot() + QLatin1Char('/') + MeetingFolders::captureFolderName(*s.activeSession()));
    // A fresh recording starts its timeline at 0 s.
    EXPECT_EQ(captures.last().offset, 0);
    // Session.json is already in the capture folder once the start settles.
    EXPECT_TRUE(QFileInfo::exists(captures.last().folder + QStringLiteral("/Session.json")));
    EXPECT_EQ(session->observerCount(), 1) << "the capture follows the program's sleep and wake";

    // Busy while it records, and nothing changes.
    const QString status = s.statusMessage();
    // A second start while recording answers busy and touches neither the status nor the capture
    // count.
    auto second = launch(s.startRecording());
    ASSERT_TRUE(settle([&] { return second->has_value(); }));
    EXPECT_EQ(errorKind(*second), Kind::busy);
    EXPECT_EQ(s.statusMessage(), status);
    EXPECT_EQ(captures.made.size(), 1u);
}

TEST_F(ServiceRecordingTest, TheElapsedTimeStaysZeroForHalfASecondAndThenFollowsTheMonotonicClock)
{
    LocalMeetingService& s = make();
    startRecording();
    // Time holds at zero for the first half second: 0.49 s still reads 0, and at 0.50 s it jumps
    // straight to 0.5.
    EXPECT_EQ(s.elapsedSeconds(), 0);
    scheduler.advance(0.49);
    EXPECT_EQ(s.elapsedSeconds(), 0);
    scheduler.advance(0.01);
    EXPECT_DOUBLE_EQ(s.elapsedSeconds(), 0.5);
    // The wall clock jumping changes nothing: the time is the monotonic clock's.
    scheduler.fakeClock().setWallClockBase(QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
    scheduler.advance(2.0);
    // Only scheduler time counts: 0.5 s before the wall-clock change plus 2.0 s after gives 2.5.
    EXPECT_DOUBLE_EQ(s.elapsedSeconds(), 2.5);

    await(s.stopRecording());
    // Five more seconds after the stop leave the reading at 2.5.
    scheduler.advance(5);
    EXPECT_DOUBLE_EQ(s.elapsedSeconds(), 2.5) << "the clock ends with the stop and the time stands";
}

TEST_F(ServiceRecordingTest, AnUnavailableCaptureEndsFailedWithItsTextAfterTheStopSavedTheRecording)
{
    // This capture can never open, so the start fails with unsupportedOS.
    LocalMeetingService& s = make([]() -> std::unique_ptr<MeetingCapturing> { return std::make_unique<UnavailableMeetingCapture>(); });
    auto started = launch(s.startRecording());
    ASSERT_TRUE(settle([&] { return started->has_value(); }));
    EXPECT_EQ(errorKind(*started), Kind::unsupportedOS);
    const QString text = QStringLiteral("Meeting audio capture needs a running PulseAudio or PipeWire sound server.");
    EXPECT_EQ(s.phase(), MeetingPhase::failed);
    EXPECT_EQ(s.statusMessage(), text);
    // A save still runs although no audio arrived; it goes through finalizing once and writes an
    // incomplete transcript that carries the failure text.
    EXPECT_EQ(finalizingCount(), 1);
    ASSERT_TRUE(s.lastSavedURL().has_value());
    const MeetingDocument document = savedDocument();
    EXPECT_TRUE(document.incomplete);
    EXPECT_TRUE(transcriptText().contains(text)) << transcriptText().toStdString();
    // The session ends with the save, and the saved callback fires once.
    EXPECT_EQ(s.activeSession(), std::nullopt);
    EXPECT_EQ(recordingsSaved, 1);
}

TEST_F(ServiceRecordingTest, AStartFailureThatIsNotAMeetingErrorShowsTheStartFailureText)
{
    LocalMeetingService& s = make([]() -> std::unique_ptr<MeetingCapturing> { return std::make_unique<BrokenCapture>(); });
    auto started = launch(s.startRecording());
    ASSERT_TRUE(settle([&] { return started->has_value(); }));
    // The failure is a plain runtime_error, which errorKind would report as nullopt, so the index
    // and the exception type are checked directly.
    ASSERT_EQ((*started)->index(), 1u);
    EXPECT_THROW(std::rethrow_exception(std::get<1>(**started)), std::runtime_error);
    EXPECT_EQ(s.phase(), MeetingPhase::failed);
    EXPECT_EQ(s.statusMessage(), MeetingTexts::captureCouldNotStart());
}

TEST_F(ServiceRecordingTest, AStartThatCannotMakeItsFoldersFailsWithoutARecording)
{
    LocalMeetingService& s = make();
    // A file where the transcripts folder should be.
    ASSERT_TRUE(QFile(root()).open(QIODevice::WriteOnly));
    auto started = launch(s.startRecording());
    ASSERT_TRUE(settle([&] { return started->has_value(); }));
    EXPECT_EQ((*started)->index(), 1u);
    EXPECT_EQ(s.phase(), MeetingPhase::failed);
    EXPECT_EQ(s.statusMessage(), MeetingTexts::captureCouldNotStart());
    // The start fails before any capture is made: no save, no finalizing, no URL.
    EXPECT_TRUE(captures.made.empty());
    EXPECT_EQ(s.lastSavedURL(), std::nullopt);
    EXPECT_EQ(recordingsSaved, 0);
    EXPECT_EQ(finalizingCount(), 0);
}

TEST_F(ServiceRecordingTest, ATerminalCaptureFailureStopsAndSavesAndTheNextStartClearsWhatItLeft)
{
    LocalMeetingService& s = make();
    startRecording();
    deliverAudio(0);
    // microphoneDenied ends the recording for good, unlike the captureStalled that interrupt()
    // sends, which leads to a reopen.
    captures.last().fail(MeetingEngineError(Kind::microphoneDenied));
    const QString text = MeetingTexts::microphoneDenied();
    ASSERT_TRUE(settle([&] { return s.phase() == MeetingPhase::failed; }));
    EXPECT_EQ(s.statusMessage(), text);
    EXPECT_EQ(s.captureWarning(), text);
    EXPECT_EQ(finalizingCount(), 1) << "the consumer and the failure handler share one stop";
    ASSERT_TRUE(s.lastSavedURL().has_value());
    EXPECT_TRUE(savedDocument().incomplete);
    EXPECT_TRUE(transcriptText().contains(text));
    // Lets the first recording's transcription end before the next start, so its state does not
    // mix with the second run.
    await(s.waitForTranscription());
    // Later saves no longer touch recordingsSaved or transcriptionAtSave.
    s.setOnRecordingSaved({});

    // Failed: a new start clears the previous outcome before anything else.
    captures.plans.push_back({.holdStart = true});
    auto started = launch(s.startRecording());
    // Right after the call the earlier warning, saved URL and segments are already gone and the
    // phase is preparing.
    EXPECT_EQ(s.phase(), MeetingPhase::preparing);
    EXPECT_EQ(s.captureWarning(), std::nullopt);
    EXPECT_EQ(s.lastSavedURL(), std::nullopt);
    EXPECT_TRUE(s.segments().empty());
    // The held start must be reached before release() can let it go on.
    ASSERT_TRUE(settle([&] { return captures.made.size() == 2 && captures.last().isStarting(); }));
    captures.last().release();
    ASSERT_TRUE(settle([&] { return started->has_value(); }));
    EXPECT_EQ(s.phase(), MeetingPhase::recording);
    await(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::idle) << "the earlier failure was cleared by the start";
}

TEST_F(ServiceRecordingTest, AnInterruptionWhileTheCaptureOpensBeginsTheRecordingInRecovering)
{
    LocalMeetingService& s = make();
    captures.plans.push_back({.holdStart = true});
    auto started = launch(s.startRecording());
    ASSERT_TRUE(settle([&] { return !captures.made.empty() && captures.last().isStarting(); }));
    // Sleep arrives while the capture's start is still held; the warning appears at once, before
    // the start completes.
    session->post(SessionEvents::Kind::willSleep);
    EXPECT_EQ(s.captureWarning(), interruptedText);
    captures.last().release();
    ASSERT_TRUE(settle([&] { return started->has_value(); }));
    // The start still succeeds, but the recording begins in recovering instead of recording.
    EXPECT_EQ((*started)->index(), 0u);
    EXPECT_EQ(s.phase(), MeetingPhase::recovering);
    EXPECT_EQ(s.statusMessage(), interruptedText);

    session->post(SessionEvents::Kind::didWake);
    // After the wake, the first 1 s wait reopens the capture.
    scheduler.advance(1.0);
    ASSERT_TRUE(settle([&] { return s.phase() == MeetingPhase::recording; }));
    EXPECT_EQ(s.statusMessage(), resumedText);
    // Resuming clears the warning and shows the resumed text.
    EXPECT_EQ(s.captureWarning(), std::nullopt);
}

TEST_F(ServiceRecordingTest, AStopWhileTheCaptureOpensSavesTheRecordingAndTheStartEndsCancelled)
{
    LocalMeetingService& s = make();
    captures.plans.push_back({.holdStart = true});
    auto started = launch(s.startRecording());
    ASSERT_TRUE(settle([&] { return !captures.made.empty() && captures.last().isStarting(); }));
    // A stop while the start is held makes the start end with CancellationError; the stop saves
    // the recording and stops the capture exactly once.
    auto stopped = launch(s.stopRecording());
    ASSERT_TRUE(settle([&] { return started->has_value() && stopped->has_value(); }));
    ASSERT_EQ((*started)->index(), 1u);
    EXPECT_THROW(std::rethrow_exception(std::get<1>(**started)), CancellationError);
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Recording saved. The transcript is being written on this computer."));
    EXPECT_TRUE(s.lastSavedURL().has_value());
    EXPECT_EQ(captures.last().stopCount, 1);
}

// MARK: - Gaps

TEST_F(ServiceRecordingTest, AGapIsWrittenFromTheInterruptionToTheResumeOnTheRecordingsTimeline)
{
    LocalMeetingService& s = make();
    std::vector<std::optional<QString>> warnings;
    QObject::connect(&s, &MeetingServiceProviding::captureWarningChanged, &s, [&] { warnings.push_back(s.captureWarning()); });
    // The first capture starts normally; the reopened second one holds its start, so the resume
    // time can be chosen.
    captures.plans = {{}, {.holdStart = true}};
    startRecording();
    // The interruption falls 12.34 s into the recording.
    scheduler.advance(12.34);
    interrupt();
    // Runs the failure report without moving time, so the gap starts at 12.34 s.
    scheduler.runPending();
    EXPECT_EQ(s.phase(), MeetingPhase::recovering);
    EXPECT_EQ(s.statusMessage(), interruptedText);
    scheduler.advance(1.0); // the first wait; the reopened capture holds its start
    ASSERT_TRUE(settle([&] { return captures.made.size() == 2 && captures.last().isStarting(); }));
    // 12.34 + 1.0 = 13.34 s so far; adding 1.66 s makes the resume happen at exactly 15.0 s.
    scheduler.advance(15.0 - 13.34);
    captures.last().release();
    ASSERT_TRUE(settle([&] { return s.phase() == MeetingPhase::recording; }));
    EXPECT_EQ(s.statusMessage(), resumedText);
    // The warning changes exactly twice: set on interruption, cleared on resume.
    EXPECT_EQ(warnings, (std::vector<std::optional<QString>>{interruptedText, std::nullopt}));

    await(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    const QString text = transcriptText();
    // The gap runs from the interruption to the resume and is written to one decimal: 12.34
    // becomes 12.3.
    EXPECT_TRUE(text.contains(QStringLiteral("Audio capture gap: 12.3\u201315.0 seconds. Capture resumed automatically.")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Audio capture was interrupted 1 time(s) and automatically resumed. Gaps may "
                                             "be missing from this transcript.")))
        << text.toStdString();
    // A recording with a gap is saved as incomplete even though it resumed.
    EXPECT_TRUE(savedDocument().incomplete);
}

TEST_F(ServiceRecordingTest, TwoGapsKeepTheirOrderAndTheNoteCountsBoth)
{
    LocalMeetingService& s = make();
    startRecording();
    deliverAudio(0);
    // The second reopen in a row waits 2 s.
    for (const auto& [at, wait] : {std::pair{3.0, 1.0}, std::pair{7.0, 2.0}}) {
        // Moves the fake clock to 1000 + at. The expected gap texts treat these instants as 3.0 s
        // and 7.0 s into the recording.
        scheduler.advance(1000.0 + at - scheduler.now());
        interrupt();
        // The reopen waits elapse: 3.0 + 1.0 gives the first gap's end at 4.0, and 7.0 + 2.0 gives
        // the second's at 9.0.
        scheduler.advance(wait);
        ASSERT_TRUE(settle([&] { return s.phase() == MeetingPhase::recording; }));
    }
    await(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Recording saved. The transcript is being written on this computer."));
    const QString text = transcriptText();
    const qsizetype first = text.indexOf(QStringLiteral("Audio capture gap: 3.0\u20134.0 seconds."));
    const qsizetype second = text.indexOf(QStringLiteral("Audio capture gap: 7.0\u20139.0 seconds."));
    ASSERT_GE(first, 0) << text.toStdString();
    // Gaps appear in the transcript in the order they happened, and the closing note counts both.
    EXPECT_GT(second, first) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Audio capture was interrupted 2 time(s) and automatically resumed.")))
        << text.toStdString();
    EXPECT_TRUE(savedDocument().incomplete);
}

TEST_F(ServiceRecordingTest, AStopWithAGapStillOpenSavesIncompleteWithoutANote)
{
    LocalMeetingService& s = make();
    captures.plans = {{}, {.holdStart = true}};
    startRecording();
    // The reopened capture holds its start, so the gap is still open when the stop comes.
    interrupt();
    scheduler.runPending();
    ASSERT_EQ(s.phase(), MeetingPhase::recovering);
    await(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    EXPECT_TRUE(savedDocument().incomplete);
    // An unclosed gap writes no gap line and no interruption note, yet the document is still
    // marked incomplete.
    EXPECT_FALSE(transcriptText().contains(QStringLiteral("Audio capture was interrupted"))) << transcriptText().toStdString();
    EXPECT_FALSE(transcriptText().contains(QStringLiteral("Audio capture gap")));
    EXPECT_EQ(s.captureWarning(), interruptedText) << "a stop leaves the warning as it was";
}

// MARK: - Stop

TEST_F(ServiceRecordingTest, TwoStopsRunOneSaveAndBothReturnAfterIt)
{
    LocalMeetingService& s = make();
    startRecording();
    deliverAudio(0);
    // Both stops are launched without awaiting, so the shared finalizing phase can be seen while
    // neither has returned.
    auto first = launch(s.stopRecording());
    auto second = launch(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::finalizing);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Saving the recording\u2026"));
    EXPECT_FALSE(first->has_value());
    EXPECT_FALSE(second->has_value());
    ASSERT_TRUE(settle([&] { return first->has_value() && second->has_value(); }));
    // The two stops share one save: a single finalizing phase and a single saved callback.
    EXPECT_EQ(finalizingCount(), 1);
    EXPECT_EQ(recordingsSaved, 1);
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    EXPECT_EQ(s.activeSession(), std::nullopt);
    ASSERT_TRUE(s.lastSavedURL().has_value());
    // No interruption happened, so the document is complete and has a recording entry.
    EXPECT_FALSE(savedDocument().incomplete);
    ASSERT_TRUE(savedDocument().recording.has_value());

    // The saved recording goes to the queue after the callback.
    ASSERT_TRUE(transcriptionAtSave.has_value());
    // At callback time the queue has not yet taken the recording; the transcriber then runs once.
    EXPECT_EQ(*transcriptionAtSave, State::idle());
    await(s.waitForTranscription());
    EXPECT_EQ(transcriber->calls.size(), 1u);
    // Only microphone chunks were delivered, so the only source passed to the transcriber is the
    // microphone.
    EXPECT_EQ(transcriber->calls[0].sources, std::vector<MeetingAudioSource>{MeetingAudioSource::microphone});

    // A further stop with nothing running: a new token, nothing saved.
    await(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    EXPECT_EQ(s.statusMessage(), MeetingTexts::audioStaysHere());
    EXPECT_EQ(recordingsSaved, 1);
}

TEST_F(ServiceRecordingTest, AStopWithNothingRunningShowsTheFailureOfTheRecordingBeforeAgain)
{
    LocalMeetingService& s = make([]() -> std::unique_ptr<MeetingCapturing> { return std::make_unique<UnavailableMeetingCapture>(); });
    auto started = launch(s.startRecording());
    ASSERT_TRUE(settle([&] { return started->has_value(); }));
    s.setOnRecordingSaved({});
    s.setRecordingContext(std::nullopt); // a harmless change, so the status must be set again
    await(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::failed);
    // A stop with nothing running shows the previous recording's failure text again.
    EXPECT_EQ(s.statusMessage(), MeetingTexts::captureUnsupported());
}

TEST_F(ServiceRecordingTest, WithoutASpeechModelTheRecordingIsSavedAndWaitsForTheModel)
{
    transcriber->speechInstalled = false;
    LocalMeetingService& s = make();
    startRecording();
    deliverAudio(0);
    await(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Recording saved. Set up the speech model to get the transcript."));
    // With no speech model the save still succeeds, and the queue reports one recording waiting
    // for the model instead of calling the transcriber.
    ASSERT_TRUE(settle([&] { return s.transcription() == State::waitingForModel(1); }));
    EXPECT_TRUE(transcriber->calls.empty());
}

TEST_F(ServiceRecordingTest, AFailedSaveShowsTheSaveFailureAndLeavesTheRecordingInTheQueue)
{
    LocalMeetingService& s = make();
    startRecording();
    deliverAudio(0);
    // The capture folder is kept to check afterwards that the audio survived the failed save.
    const QString capture = captures.last().folder;
    // The session folder is replaced by a file: nothing can be written into it.
    QString sessionFolder;
    // The root holds only this recording's session folder here, so the loop leaves its path in
    // sessionFolder.
    for (const QFileInfo& entry : QDir(root()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        sessionFolder = entry.absoluteFilePath();
    ASSERT_FALSE(sessionFolder.isEmpty());
    ASSERT_TRUE(QDir(sessionFolder).removeRecursively());
    // A file now stands where the session folder was, so nothing can be saved into it.
    ASSERT_TRUE(QFile(sessionFolder).open(QIODevice::WriteOnly));

    await(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::failed);
    EXPECT_EQ(s.statusMessage(),
              QStringLiteral("The meeting could not be saved. Captured audio remains in the local recovery folder."));
    EXPECT_EQ(s.lastSavedURL(), std::nullopt);
    EXPECT_EQ(recordingsSaved, 0);
    EXPECT_EQ(s.activeSession(), std::nullopt);
    // The capture folder with its Session.json stays, and the recording is still pending in the
    // queue.
    EXPECT_TRUE(QFileInfo::exists(capture + QStringLiteral("/Session.json")));
    EXPECT_EQ(await(s.pendingRecordingCount()), 1);
    EXPECT_TRUE(transcriber->calls.empty()) << "no drain after a failed save";
}

TEST_F(ServiceRecordingTest, AStreamFailureDuringTheStopIsTheSavedNoteAndLateReportsChangeNothing)
{
    LocalMeetingService& s = make();
    startRecording();
    deliverAudio(0);
    // Lets the work started by the delivery run before the capture fails.
    scheduler.runPending();
    // The capture gives up; before its report reaches the service, a stop draws a new token.
    captures.last().fail(MeetingEngineError(Kind::microphoneDenied));
    auto stopped = std::make_shared<std::optional<AwaitTask::Outcome<void>>>();
    // The stop starts from inside a scheduler task, not directly; s and stopped are captured by
    // reference and outlive it, since the test waits for the outcome.
    scheduler.post([&] { running.push_back(AwaitTask::settle(s.stopRecording(), stopped)); });
    ASSERT_TRUE(settle([&] { return stopped->has_value(); }));

    EXPECT_EQ(finalizingCount(), 1) << "the consumer asks for no second stop while finalizing";
    EXPECT_EQ(s.phase(), MeetingPhase::failed);
    EXPECT_EQ(s.statusMessage(), MeetingTexts::microphoneDenied());
    EXPECT_EQ(s.captureWarning(), std::nullopt) << "the failure report came after the stop's token";
    EXPECT_TRUE(savedDocument().incomplete);
    EXPECT_TRUE(transcriptText().contains(MeetingTexts::microphoneDenied()));
    // The stream's failure still becomes the saved note and the final status, and the recording is
    // saved once.
    EXPECT_EQ(recordingsSaved, 1);
}

// MARK: - A chosen audio file

class ServiceLocalFileTest : public ServiceRecordingTest {
protected:
    // Also collects the paths of ready transcripts and every transcription state, in order.
    LocalMeetingService& makeService()
    {
        LocalMeetingService& s = make();
        s.setOnTranscriptReady([this](const QString& path) { readyTranscripts.append(path); });
        QObject::connect(&s, &MeetingServiceProviding::transcriptionChanged, &s,
                         [this] { states.push_back(service->transcription()); });
        return s;
    }

    // A mono 16 kHz WAV of a quiet tone.
    QString audioFile(const QString& name, double seconds, float amplitude = 0.2f)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        // Mono sine of 220 Hz at 16000 samples per second, so the file lasts exactly `seconds`.
        EXPECT_TRUE(AudioFixtures::writeWav(path, 16000, 1, AudioFixtures::sine(220, 16000, seconds, amplitude)));
        return path;
    }

    // A saved recording of another session waiting for its transcript; answers its capture folder.
    QString savedRecording()
    {
        // Sets up on disk a recording from another session that waits for its transcript: a
        // session folder with its files, plus a capture folder with the pending record and one
        // second of microphone audio.
        const QUuid id = QUuid::createUuid();
        const QDateTime startedAt(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
        const RecordingFiles disk;
        // The session folder's name uses both the start time and the id; the capture folder's name
        // uses only the id.
        const QString sessionFolder = root() + QLatin1Char('/') + MeetingFolders::sessionFolderName(startedAt, id);
        const QString capture = workRoot() + QLatin1Char('/') + MeetingFolders::captureFolderName(id);
        disk.createPrivateDirectory(sessionFolder);
        disk.createPrivateDirectory(capture);
        MeetingDocument document;
        document.sessionID = id;
        document.startedAt = startedAt;
        document.incomplete = false;
        // The recording ended 60 s after it started.
        document.recordingEndedAt = startedAt.addSecs(60);
        disk.writeSessionFiles(document, sessionFolder);
        // The pending record points at the session folder by its name.
        disk.writePendingRecording({id, QFileInfo(sessionFolder).fileName(), startedAt, 0}, capture);
        // Unlike deliverAudio, these chunks carry wall-clock times as well: the start, then one
        // second later.
        ChunkWriter writer(MeetingAudioSource::microphone, capture, MeetingPcmFormat::engineFormat(), 0, startedAt);
        const std::vector<float> audio(16000, 0.1f);
        writer.append(MeetingPcmBuffer::monoFloat(audio.data(), qint64(audio.size())), startedAt.addSecs(1));
        writer.finish();
        return capture;
    }

    // What the service shows the moment the flow ends, before the queue it drains can run.
    struct Display {
        MeetingPhase phase = MeetingPhase::idle;
        QString status;
        std::optional<QString> lastSaved;
        State transcription;
    };

    std::shared_ptr<std::optional<AwaitTask::Outcome<QString>>> launchFile(std::optional<QString> microphone,
                                                                          std::optional<QString> system)
    {
        auto outcome = std::make_shared<std::optional<AwaitTask::Outcome<QString>>>();
        // The flow is kept in running like launch's tasks, and settleFlow records both its outcome
        // and the display.
        running.push_back(settleFlow(service->transcribeLocalFile(std::move(microphone), std::move(system)), outcome));
        return outcome;
    }

    // Catches every exception, so the display snapshot is always taken, whether the flow returned
    // a transcript or failed.
    QCoro::Task<void> settleFlow(QCoro::Task<QString> flow, std::shared_ptr<std::optional<AwaitTask::Outcome<QString>>> outcome)
    {
        try {
            QString transcript = co_await flow;
            outcome->emplace(std::in_place_index<0>, std::move(transcript));
        } catch (...) {
            outcome->emplace(std::in_place_index<1>, std::current_exception());
        }
        // Read right after the flow settles, before anything else runs.
        atEnd = Display{service->phase(), service->statusMessage(), service->lastSavedURL(), service->transcription()};
    }

    // The same mapping as errorKind, for flows that answer a transcript path: nullopt if
    // unsettled, succeeded or failed with a foreign exception.
    static std::optional<Kind> fileErrorKind(const std::optional<AwaitTask::Outcome<QString>>& outcome)
    {
        if (!outcome || outcome->index() == 0)
            return std::nullopt;
        try {
            std::rethrow_exception(std::get<1>(*outcome));
        } catch (const MeetingEngineError& error) {
            return error.kind();
        } catch (...) {
        }
        return std::nullopt;
    }

    static MeetingDocument documentBeside(const QString& transcriptPath)
    {
        // The document lies in the same folder as the given transcript.
        QFile file(QFileInfo(transcriptPath).path() + QStringLiteral("/Transcript.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return MeetingDocument::fromFile(file.readAll());
    }

    QStringList readyTranscripts;
    std::vector<State> states;
    std::optional<Display> atEnd;
};

TEST_F(ServiceLocalFileTest, OnlyASystemSideFileIsImportedOnceAsTheSystemSourceAndTranscribed)
{
    LocalMeetingService& s = makeService();
    // Only the system side is given, so the file is imported once as the system source.
    const QString transcript = await(s.transcribeLocalFile(std::nullopt, audioFile(QStringLiteral("call.wav"), 3.0)));

    ASSERT_EQ(transcriber->calls.size(), 1u);
    EXPECT_EQ(transcriber->calls[0].sources, std::vector<MeetingAudioSource>{MeetingAudioSource::system});
    // The elapsed time becomes the file's length, 3 s.
    EXPECT_DOUBLE_EQ(s.elapsedSeconds(), 3.0);
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Local file transcript saved."));
    EXPECT_EQ(s.lastSavedURL(), transcript);
    EXPECT_EQ(s.lastTranscriptURL(), transcript);
    EXPECT_FALSE(s.segments().empty());
    EXPECT_EQ(s.transcription(), State::idle());
    EXPECT_TRUE(readyTranscripts.isEmpty()) << "the file's transcript is not a recording's";
    // The speech model is unloaded once after the flow.
    EXPECT_EQ(transcriber->unloadCount, 1);
    const MeetingDocument document = documentBeside(transcript);
    EXPECT_FALSE(document.incomplete);
    ASSERT_TRUE(document.recording.has_value());
    EXPECT_EQ(document.recording->sourceDevice, QStringLiteral("imported_file"));
    // The import's capture folder is removed once the flow ends.
    EXPECT_TRUE(QDir(workRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << "the capture folder is gone";
}

TEST_F(ServiceLocalFileTest, TwoFilesAreImportedMicrophoneFirstAndTheLongerGivesTheLength)
{
    LocalMeetingService& s = makeService();
    // The microphone file is given as a file URL and the system file as a plain path; both forms
    // are accepted.
    const QString microphone = QUrl::fromLocalFile(audioFile(QStringLiteral("me.wav"), 90)).toString();
    const QString system = audioFile(QStringLiteral("them.wav"), 120);
    auto outcome = launchFile(microphone, system);
    EXPECT_EQ(s.phase(), MeetingPhase::preparing);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Transcribing the local audio file\u2026"));
    // A longer wait of 60000 is allowed here: 90 s and 120 s of audio are imported.
    ASSERT_TRUE(settle([&] { return outcome->has_value(); }, 60000));
    ASSERT_EQ((*outcome)->index(), 0u);

    // The length is the longer file's: max(90, 120) = 120 s.
    EXPECT_DOUBLE_EQ(s.elapsedSeconds(), 120);
    ASSERT_FALSE(states.empty());
    // The first published state is Running with one recording pending, 120 s of audio in total and
    // no progress yet.
    const auto* first = std::get_if<State::Running>(&states.front().value);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pending, 1);
    ASSERT_TRUE(first->detail.has_value());
    EXPECT_DOUBLE_EQ(first->detail->totalAudioSeconds(), 120);
    EXPECT_EQ(first->detail->fraction(), 0);
    ASSERT_EQ(transcriber->calls.size(), 1u);
    EXPECT_EQ(transcriber->calls[0].sources,
              (std::vector<MeetingAudioSource>{MeetingAudioSource::microphone, MeetingAudioSource::system}));
    // The duration passed on is within 0.01 s of the longer file's length.
    EXPECT_NEAR(transcriber->calls[0].durationSeconds, 120, 0.01);
}

TEST_F(ServiceLocalFileTest, NoFileOrAURLThatIsNotAFilesIsRefusedWithNothingPublished)
{
    LocalMeetingService& s = makeService();
    int changes = 0;
    QObject::connect(&s, &MeetingServiceProviding::changes, &s, [&] { ++changes; });
    // Cases: no file at all, an https URL, a valid microphone file paired with a non-file URL, and
    // an empty string; each is refused as invalidFile.
    const struct {
        std::optional<QString> microphone;
        std::optional<QString> system;
        Kind kind;
    } cases[] = {
        {std::nullopt, std::nullopt, Kind::invalidFile},
        {QStringLiteral("https://example.com/call.wav"), std::nullopt, Kind::invalidFile},
        {audioFile(QStringLiteral("ok.wav"), 1), QStringLiteral("smb://server/call.wav"), Kind::invalidFile},
        {QString(), std::nullopt, Kind::invalidFile},
    };
    for (const auto& c : cases) {
        auto outcome = launchFile(c.microphone, c.system);
        ASSERT_TRUE(settle([&] { return outcome->has_value(); }));
        EXPECT_EQ(fileErrorKind(*outcome), c.kind) << c.microphone.value_or(QStringLiteral("-")).toStdString();
    }
    transcriber->speechInstalled = false;
    // A valid file is refused with modelMissing once the speech model is absent.
    auto missing = launchFile(audioFile(QStringLiteral("ok.wav"), 1), std::nullopt);
    ASSERT_TRUE(settle([&] { return missing->has_value(); }));
    EXPECT_EQ(fileErrorKind(*missing), Kind::modelMissing);
    // No refusal emits changes or creates the transcripts root.
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(QFileInfo::exists(root()));
}

TEST_F(ServiceLocalFileTest, ItIsBusyDuringARecordingAStopAndATranscriptionRun)
{
    LocalMeetingService& s = makeService();
    const QString file = audioFile(QStringLiteral("call.wav"), 1);
    // Launches a flow for the file and answers true only if it was refused as busy.
    const auto refused = [&] {
        auto outcome = launchFile(file, std::nullopt);
        settle([&] { return outcome->has_value(); });
        return fileErrorKind(*outcome) == Kind::busy;
    };
    startRecording();
    deliverAudio(0);
    EXPECT_TRUE(refused()) << "recording";
    auto stopped = launch(s.stopRecording());
    EXPECT_TRUE(refused()) << "stopping";
    // Holding the transcriber keeps the queue's run going after the stop's save.
    transcriber->holdTranscription();
    ASSERT_TRUE(settle([&] { return stopped->has_value() && transcriber->calls.size() == 1; }));
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    // The phase is already idle, yet the flow is refused while the queue runs.
    EXPECT_TRUE(refused()) << "a queue run";
    transcriber->release();
    await(s.waitForTranscription());
    // Once the queue is done, a new flow is accepted.
    EXPECT_FALSE(refused());
}

TEST_F(ServiceLocalFileTest, AFileThatIsNotAudioEndsFailedWithTheUnreadableText)
{
    LocalMeetingService& s = makeService();
    const QString path = m_dir.path() + QStringLiteral("/notes.wav");
    // Text bytes repeated 100 times, under a .wav name.
    ASSERT_TRUE(AudioFixtures::writeBytes(path, QByteArray("these are meeting notes, not audio\n").repeated(100)));
    auto outcome = launchFile(path, std::nullopt);
    ASSERT_TRUE(settle([&] { return outcome->has_value(); }));
    EXPECT_EQ(fileErrorKind(*outcome), Kind::invalidFile);
    ASSERT_TRUE(atEnd.has_value());
    EXPECT_EQ(atEnd->phase, MeetingPhase::failed);
    EXPECT_EQ(atEnd->status, QStringLiteral("The audio file could not be read."));
    // The refusal leaves the transcription idle and never calls the transcriber; the failed
    // display outlasts the wait that follows.
    EXPECT_EQ(atEnd->transcription, State::idle());
    EXPECT_TRUE(transcriber->calls.empty());
    await(s.waitForTranscription());
    EXPECT_EQ(s.phase(), MeetingPhase::failed);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("The audio file could not be read."));
}

TEST_F(ServiceLocalFileTest, AStopDuringTheImportEndsTheFlowCancelledAndLeavesTheStopsDisplay)
{
    LocalMeetingService& s = makeService();
    auto outcome = launchFile(audioFile(QStringLiteral("call.wav"), 30), std::nullopt);
    // The stop comes while the 30 s file is still being imported.
    await(s.stopRecording());
    EXPECT_EQ(s.phase(), MeetingPhase::idle);
    ASSERT_TRUE(settle([&] { return outcome->has_value(); }));
    ASSERT_EQ((*outcome)->index(), 1u);
    EXPECT_THROW(std::rethrow_exception(std::get<1>(**outcome)), CancellationError);
    ASSERT_TRUE(atEnd.has_value());
    EXPECT_EQ(atEnd->phase, MeetingPhase::idle);
    EXPECT_EQ(atEnd->status, MeetingTexts::audioStaysHere());
    EXPECT_EQ(atEnd->lastSaved, std::nullopt);
    EXPECT_EQ(atEnd->transcription, State::idle());
    // The flow ends cancelled, and the stop's idle display stands with no saved URL and no elapsed
    // time.
    EXPECT_EQ(s.elapsedSeconds(), 0);
    // What was imported is a saved recording all the same: the queue transcribes it.
    await(s.waitForTranscription());
    // The imported audio was saved as a recording, so the queue transcribes it and reports one
    // ready transcript.
    EXPECT_EQ(readyTranscripts.size(), 1);
}

TEST_F(ServiceLocalFileTest, ATranscriptWithoutSegmentsStillReadsSaved)
{
    LocalMeetingService& s = makeService();
    // Amplitude 0 gives silence, which yields no segments, yet the transcript is still saved and
    // shown as saved.
    const QString transcript = await(s.transcribeLocalFile(audioFile(QStringLiteral("quiet.wav"), 2, 0.0f), std::nullopt));
    EXPECT_TRUE(s.segments().empty());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Local file transcript saved."));
    EXPECT_EQ(s.lastSavedURL(), transcript);
}

TEST_F(ServiceLocalFileTest, AStopDuringTheAttemptKeepsTheNextRecordingsDisplayAndItsBusyRule)
{
    LocalMeetingService& s = makeService();
    // Holding the transcriber keeps the flow inside its transcription attempt.
    transcriber->holdTranscription();
    auto outcome = launchFile(audioFile(QStringLiteral("call.wav"), 2), std::nullopt);
    ASSERT_TRUE(settle([&] { return transcriber->calls.size() == 1; }));
    await(s.stopRecording());
    // A stop and a new recording both happen while the held flow is still waiting.
    startRecording();

    transcriber->release();
    ASSERT_TRUE(settle([&] { return outcome->has_value(); }));
    ASSERT_EQ((*outcome)->index(), 0u);
    const QString transcript = std::get<0>(**outcome);
    EXPECT_EQ(s.lastTranscriptURL(), transcript);
    ASSERT_TRUE(atEnd.has_value());
    EXPECT_EQ(atEnd->transcription, State::idle());
    // The flow's end leaves the new recording's phase and status in place: no saved URL is shown,
    // no segments appear, and the transcription reads idle.
    EXPECT_EQ(atEnd->phase, MeetingPhase::recording);
    EXPECT_EQ(atEnd->status, MeetingTexts::recordingHere());
    EXPECT_EQ(atEnd->lastSaved, std::nullopt);
    EXPECT_TRUE(s.segments().empty());

    // The recording is running, so another start is busy and no second capture is made.
    auto second = launch(s.startRecording());
    ASSERT_TRUE(settle([&] { return second->has_value(); }));
    EXPECT_EQ(errorKind(*second), Kind::busy) << "one capture at a time";
    EXPECT_EQ(captures.made.size(), 1u);
}

TEST_F(ServiceLocalFileTest, TheQueueLeavesTheFlowsFolderAloneAndRunsWhenTheFlowEnds)
{
    LocalMeetingService& s = makeService();
    transcriber->holdTranscription();
    auto outcome = launchFile(audioFile(QStringLiteral("call.wav"), 2), std::nullopt);
    ASSERT_TRUE(settle([&] { return transcriber->calls.size() == 1; }));
    // Another session's recording now waits for its transcript, alongside the flow's.
    const QString waiting = savedRecording();
    // The count of 1 is only the waiting recording; the flow's folder is not counted.
    EXPECT_EQ(await(s.pendingRecordingCount()), 1) << "the flow's folder is not in the queue";
    // The queue is asked to run, but the flow is still working.
    s.drainPendingRecordings();
    s.resumePendingTranscriptions();
    // About 20 short waits of 10 each give the queue time to start, if it were going to.
    for (int i = 0; i < 20; ++i)
        settle([] { return false; }, 10);
    EXPECT_EQ(transcriber->calls.size(), 1u) << "no queue run while the flow works";

    transcriber->release();
    ASSERT_TRUE(settle([&] { return outcome->has_value(); }));
    ASSERT_EQ((*outcome)->index(), 0u);
    await(s.waitForTranscription());
    ASSERT_TRUE(settle([&] { return readyTranscripts.size() == 1; }));
    // Two transcriber calls: the flow's and then the queue's for the waiting recording, whose
    // capture folder is then removed.
    EXPECT_EQ(transcriber->calls.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(waiting));
    EXPECT_EQ(s.transcription(), State::idle());
}

} // namespace
