// Starting, stopping, suspending and shutting down meeting recordings through the
// coordinator, the mirror's reactions, and opening transcripts.
#include "Pelmor_Voice/Meetings/MeetingControlFixture.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "Platform/CancellationError.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

// The tests drive MeetingCoordinator against the fixture's fake service, recording panel and
// manual scheduler, and check the lists the fixture collects: journal, panel shows and hides,
// recordingChanges, sounds, and opened and revealed paths.
class MeetingRecordingControl : public MeetingControlFixture {
protected:
    // The meeting begins at the scheduler clock's now and ends 1800 seconds later, so applying it
    // at now makes it the scheduled meeting at once.
    CalendarMeeting meetingStartingNow() const
    {
        const QDateTime now = scheduler.clock().now();
        return CalendarMeeting{QStringLiteral("standup"), QStringLiteral("Standup"), {},
                               now, now.addSecs(1800), QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"))};
    }

    // A recording folder under the service's transcripts folder; `finished` writes the
    // transcript record the store reads.
    QString writeTranscript(const QString& name, bool finished)
    {
        // mkpath also creates the transcripts folder itself if it is missing. The returned path is
        // the text file, which is what opening and revealing are given.
        QDir(service.transcriptDirectory()).mkpath(name);
        const QString session = QDir(service.transcriptDirectory()).filePath(name);
        QFile text(session + QStringLiteral("/Transcript.txt"));
        EXPECT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("You: hello\n");
        QFile record(session + QStringLiteral("/Transcript.json"));
        EXPECT_TRUE(record.open(QIODevice::WriteOnly));
        // Only a finished folder's record has finishedAt; an unfinished one has only startedAt.
        // The transcript tests rely on this difference.
        record.write(finished ? R"({"finishedAt":"2026-01-05T14:01:00Z"})" : R"({"startedAt":"2026-01-05T14:00:00Z"})");
        return session + QStringLiteral("/Transcript.txt");
    }
};

} // namespace

TEST_F(MeetingRecordingControl, AStartWhileDictatingIsRefusedAndNothingElseChanges)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    meetings.handleCandidate({QStringLiteral("Zoom"), QStringLiteral("zoom"), QStringLiteral("Weekly sync")});
    // The journal and the shows are cleared after the invitation, so the checks below see only
    // what the refused start did.
    journal.clear();
    panel.shows.clear();
    dictating = true;

    // startCount stays 0, so the refusal happens before the service is asked for anything.
    QCoro::waitFor(meetings.startRecording());
    EXPECT_EQ(service.startCount, 0);
    EXPECT_EQ(meetings.statusMessage(), "Finish your dictation, then start the meeting.");
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::invitation);
    // The refusal shows the invitation card once more, without activation, and it carries the
    // status sentence.
    EXPECT_EQ(panel.shows, (std::vector<RecordingMeetingPanel::Show>{{MeetingPanelKind::invitation, false}}));
    EXPECT_TRUE(recordingChanges.isEmpty());
    EXPECT_EQ(meetings.phase(), MeetingPhase::idle);
    EXPECT_FALSE(meetings.ownsAudio());
    EXPECT_EQ(meetings.suggestedApp(), "Zoom");
    EXPECT_EQ(meetings.suggestedBundleID(), "zoom");
    // The suggestion is not dismissed, so the same invitation can still be accepted after
    // dictation ends.
    EXPECT_FALSE(journal.contains("detector.dismissCurrent"));
}

TEST_F(MeetingRecordingControl, AStartedRecordingOwnsTheAudioAndShowsTheRecordingCard)
{
    MeetingCoordinator& meetings = coordinator();
    QStringList phases;
    // Every status message is collected because "Starting the recording…" is replaced before
    // startRecording returns.
    QObject::connect(&meetings, &MeetingCoordinator::statusMessageChanged, [&] { phases << meetings.statusMessage(); });

    QCoro::waitFor(meetings.startRecording());
    EXPECT_EQ(service.startCount, 1);
    EXPECT_TRUE(phases.contains("Starting the recording…"));
    EXPECT_EQ(meetings.phase(), MeetingPhase::recording);
    EXPECT_TRUE(meetings.ownsAudio());
    EXPECT_FALSE(meetings.operationInProgress());
    EXPECT_EQ(recordingChanges, QList<bool>{true});
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording);
    EXPECT_TRUE(journal.contains("detector.dismissCurrent"));

    // Busy: a second start does nothing.
    QCoro::waitFor(meetings.startRecording());
    EXPECT_EQ(service.startCount, 1);
    EXPECT_EQ(recordingChanges, QList<bool>{true});
}

TEST_F(MeetingRecordingControl, StartingWithAScheduledMeetingHidesItUntilItsEnd)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    const CalendarMeeting standup = meetingStartingNow();
    meetings.applyCalendarMeetings({standup}, scheduler.clock().now());
    ASSERT_EQ(meetings.scheduledMeeting(), standup);

    QCoro::waitFor(meetings.startRecording());
    // The dismissal lasts until the meeting's own end time, not for a fixed period.
    EXPECT_EQ(meetings.calendarPolicy().dismissed.value(standup.key()), standup.endsAt);
    EXPECT_EQ(meetings.scheduledMeeting(), standup) << "stays published";

    QCoro::waitFor(meetings.stopRecording());
    meetings.dismissPanel();
    panel.shows.clear();
    // Sixty seconds in, with the meeting ending at 1800 s, applying the calendar again neither
    // shows nor publishes a card.
    meetings.applyCalendarMeetings({standup}, scheduler.clock().now().addSecs(60));
    EXPECT_TRUE(panel.shows.empty()) << "not offered again before it ends";
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
}

TEST_F(MeetingRecordingControl, TheRecordingContextComesFromTheSuggestionAndTheCallsInProgress)
{
    // In each case the suggestion and the calls decide the context. In the first case the
    // suggestion gives app and bundle ID, and the call with the same bundle ID gives the title. In
    // the second, no call matches, so the suggestion's own title is used. A single call with no
    // suggestion is used whole. With two calls and no suggestion, the choice is ambiguous, so
    // every field stays empty.
    struct Case {
        const char* name;
        std::optional<MeetingCandidate> suggestion;
        std::vector<MeetingObservation> calls;
        RecordingMeetingContext expected;
    };
    const std::vector<Case> cases{
        {"suggestion and its call",
         MeetingCandidate{"Zoom", "zoom", std::nullopt},
         {observation("Teams", "teams", "Teams call"), observation("Zoom Workplace", "zoom", "Design review")},
         {QStringLiteral("Zoom"), QStringLiteral("zoom"), QStringLiteral("Design review")}},
        {"suggestion with its own title, no matching call",
         MeetingCandidate{"Zoom", "zoom", QStringLiteral("Offered title")},
         {observation("Teams", "teams", "Teams call"), observation("Slack", "slack", "Huddle")},
         {QStringLiteral("Zoom"), QStringLiteral("zoom"), QStringLiteral("Offered title")}},
        {"only one call", std::nullopt, {observation("Teams", "teams", "Planning")},
         {QStringLiteral("Teams"), QStringLiteral("teams"), QStringLiteral("Planning")}},
        {"two calls and no suggestion", std::nullopt,
         {observation("Teams", "teams", "Planning"), observation("Slack", "slack", "Huddle")},
         {std::nullopt, std::nullopt, std::nullopt}},
        {"nothing", std::nullopt, {}, {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service per case keeps contextsAtStart at exactly one entry. The coordinator
        // also gets the fixture's detector here.
        FakeMeetingService fresh;
        MeetingCoordinator meetings({fresh, defaults, permissions, scheduler, &detector});
        meetings.startMonitoring();
        MeetingDetectionSnapshot snapshot;
        snapshot.observations = c.calls;
        // Every observed call's bundle ID counts as an active call owner.
        for (const MeetingObservation& call : c.calls)
            snapshot.activeCallOwners.insert(call.candidate.bundleID);
        meetings.handlePresence(snapshot, 100);
        if (c.suggestion)
            meetings.handleCandidate(*c.suggestion);

        QCoro::waitFor(meetings.startRecording());
        ASSERT_EQ(fresh.contextsAtStart.size(), 1);
        EXPECT_EQ(fresh.contextsAtStart.first(), c.expected);
    }
}

// The end policy is armed as the recording starts, because the suggested bundle ID is already an
// active call owner; it records that owner and the standard grace.
TEST_F(MeetingRecordingControl, ASuggestedApplicationAlreadyInTheCallArmsTheEndPolicyAtOnce)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    MeetingDetectionSnapshot snapshot;
    snapshot.observations = {observation("Zoom", "zoom")};
    snapshot.activeCallOwners = {QStringLiteral("zoom")};
    meetings.handlePresence(snapshot, 50);
    meetings.handleCandidate({QStringLiteral("Zoom"), QStringLiteral("zoom"), std::nullopt});

    QCoro::waitFor(meetings.startRecording());
    EXPECT_TRUE(meetings.endPolicy().armed);
    EXPECT_EQ(meetings.endPolicy().recordedCallOwners, QSet<QString>{QStringLiteral("zoom")});
    EXPECT_EQ(meetings.endPolicy().grace, MeetingCoordinator::endGraceSeconds);
}

TEST_F(MeetingRecordingControl, AFailedOrCancelledStartGivesTheAudioBackAndShowsTheResult)
{
    struct Case {
        const char* name;
        std::function<void()> failure;
        // Each case's failure is thrown at the first step of the fake start.
        std::optional<QString> sentence; // none: the service's own state is mirrored
    };
    const std::vector<Case> cases{
        {"error with a description",
         [] { throw MeetingEngineError(MeetingEngineError::Kind::microphoneDenied); },
         MeetingEngineError(MeetingEngineError::Kind::microphoneDenied).description()},
        {"error without one", [] { throw std::runtime_error("portal went away"); },
         MeetingCoordinator::startFailureText()},
        {"cancellation", [] { throw CancellationError(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMeetingService fresh;
        fresh.setStatusMessage(QStringLiteral("Ready."));
        QList<bool> changes;
        MeetingCoordinator meetings({fresh, defaults, permissions, scheduler});
        meetings.setPanelPresenter(&panel);
        MeetingCoordinating::Hooks hooks;
        hooks.onRecordingChanged = [&](bool started) { changes << started; };
        meetings.setHooks(hooks);
        // failure is captured by value, so the coroutine keeps its own copy of the case's
        // function.
        fresh.onStartRecording = [failure = c.failure]() -> QCoro::Task<void> {
            failure();
            co_return;
        };

        QCoro::waitFor(meetings.startRecording());
        // Even a failed or cancelled start stops the service once, and the hook reports true then
        // false.
        EXPECT_EQ(fresh.stopCount, 1);
        EXPECT_FALSE(meetings.ownsAudio());
        EXPECT_FALSE(meetings.operationInProgress());
        EXPECT_EQ(changes, (QList<bool>{true, false}));
        EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
        // A described error shows its own description, any other exception shows startFailureText,
        // and a cancellation leaves the phase idle and mirrors the service's "Ready.".
        if (c.sentence) {
            EXPECT_EQ(meetings.phase(), MeetingPhase::failed);
            EXPECT_EQ(meetings.statusMessage(), *c.sentence);
        } else {
            EXPECT_EQ(meetings.phase(), MeetingPhase::idle);
            EXPECT_EQ(meetings.statusMessage(), "Ready.");
        }
    }
}

TEST_F(MeetingRecordingControl, ShuttingDownDuringTheStartStopsTheServiceWithoutCallbackOrCard)
{
    MeetingCoordinator& meetings = coordinator();
    OneShot<bool> opened(scheduler);
    // The fake start waits on opened, so startRecording stays pending until the test releases it.
    service.onStartRecording = [&]() -> QCoro::Task<void> {
        OneShot<bool> held = opened;
        co_await held;
        service.setPhase(MeetingPhase::recording);
    };
    TaskHandle<void> starting = spawn([&] { return meetings.startRecording(); });
    ASSERT_FALSE(starting.isFinished());
    // The recording card is shown while the start is still pending, and the shutdown removes it at
    // once.
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording);
    TaskHandle<void> quitting = spawn([&] { return meetings.shutdown(); });
    EXPECT_EQ(meetings.panelKind(), std::nullopt);

    opened.setValue(true);
    ASSERT_TRUE(settle([&] { return starting.isFinished() && quitting.isFinished(); }));
    EXPECT_EQ(service.stopCount, 2) << "the shutdown's stop and the start's own";
    EXPECT_EQ(service.phase(), MeetingPhase::idle);
    EXPECT_FALSE(meetings.ownsAudio());
    EXPECT_FALSE(meetings.operationInProgress());
    // No false callback arrives and no card comes back, even after the held start completes during
    // shutdown.
    EXPECT_EQ(recordingChanges, QList<bool>{true});
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
    EXPECT_EQ(service.cancelCount, 1);
}

TEST_F(MeetingRecordingControl, StoppingWithNothingRecordedStillShowsTheResult)
{
    MeetingCoordinator& meetings = coordinator();
    // The service is stopped and the result card shown even though nothing was started; no hook
    // fires, since nothing owned the audio.
    QCoro::waitFor(meetings.stopRecording());
    EXPECT_EQ(service.stopCount, 1);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
    EXPECT_TRUE(recordingChanges.isEmpty());
    EXPECT_FALSE(meetings.isStopping());
}

TEST_F(MeetingRecordingControl, StoppingOwnRecordingSavesItAndGivesTheAudioBack)
{
    MeetingCoordinator& meetings = coordinator();
    QCoro::waitFor(meetings.startRecording());
    QStringList sentences;
    QObject::connect(&meetings, &MeetingCoordinator::statusMessageChanged, [&] { sentences << meetings.statusMessage(); });
    QCoro::waitFor(meetings.stopRecording());
    EXPECT_EQ(sentences.value(0), "Saving the recording…");
    EXPECT_EQ(recordingChanges, (QList<bool>{true, false}));
    EXPECT_EQ(meetings.phase(), MeetingPhase::idle);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
}

TEST_F(MeetingRecordingControl, AStopDuringTheQuitShowsNoCard)
{
    MeetingCoordinator& meetings = coordinator();
    QCoro::waitFor(meetings.startRecording());
    panel.shows.clear();
    // Once shutdown has begun, a stop still saves but neither presents a card nor calls the hook.
    meetings.beginShutdownForTesting();
    QCoro::waitFor(meetings.stopRecording());
    EXPECT_TRUE(panel.shows.empty());
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording) << "left as it was";
    EXPECT_EQ(recordingChanges, QList<bool>{true}) << "no callback while shutting down";
}

TEST_F(MeetingRecordingControl, ASecondStopWaitsUntilTheFirstHasSaved)
{
    MeetingCoordinator& meetings = coordinator();
    QCoro::waitFor(meetings.startRecording());
    OneShot<bool> saved(scheduler);
    // The fake stop waits on saved, so the save stays in progress until setValue.
    service.onStopRecording = [&]() -> QCoro::Task<void> {
        OneShot<bool> held = saved;
        co_await held;
        service.setPhase(MeetingPhase::idle);
    };

    TaskHandle<void> first = spawn([&] { return meetings.stopRecording(); });
    TaskHandle<void> second = spawn([&] { return meetings.stopRecording(); });
    // runPending lets both stops reach their waits before the checks.
    scheduler.runPending();
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished()) << "a second stop must not return before the recording is saved";
    // The second stop does not call the service again; it waits for the first stop's save.
    EXPECT_EQ(service.stopCount, 1);

    saved.setValue(true);
    ASSERT_TRUE(settle([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(service.stopCount, 1);
    EXPECT_EQ(recordingChanges, (QList<bool>{true, false}));
}

TEST_F(MeetingRecordingControl, SigningOutDuringAStopReturnsAfterTheSaveAndLeavesNoCard)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    QCoro::waitFor(meetings.startRecording());
    OneShot<bool> saved(scheduler);
    service.onStopRecording = [&]() -> QCoro::Task<void> {
        OneShot<bool> held = saved;
        co_await held;
        service.setPhase(MeetingPhase::idle);
    };

    TaskHandle<void> userStop = spawn([&] { return meetings.stopRecording(); });
    // The sign-out waits for the stop already saving instead of starting its own. Once that stop
    // ends, the result card is hidden, not shown.
    TaskHandle<void> signOut = spawn([&] { return meetings.suspend(); });
    scheduler.runPending();
    EXPECT_FALSE(signOut.isFinished());
    const int hidesBefore = panel.hides;

    saved.setValue(true);
    ASSERT_TRUE(settle([&] { return userStop.isFinished() && signOut.isFinished(); }));
    EXPECT_EQ(meetings.panelKind(), std::nullopt) << "the result card is not shown after the sign-out";
    EXPECT_GT(panel.hides, hidesBefore);
    EXPECT_EQ(recordingChanges, QList<bool>{true}) << "no callback once suspended";
    EXPECT_FALSE(meetings.isMonitoring());
}

TEST_F(MeetingRecordingControl, SuspendAndShutdownHideThePanel)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    QCoro::waitFor(meetings.startRecording());
    // Suspend stops the running recording and hides the panel.
    QCoro::waitFor(meetings.suspend());
    EXPECT_EQ(service.stopCount, 1);
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
    EXPECT_EQ(panel.hides, 1);
    EXPECT_FALSE(meetings.ownsAudio());

    meetings.startMonitoring();
    QCoro::waitFor(meetings.startRecording());
    ASSERT_TRUE(meetings.ownsAudio());
    // Shutdown stops the service and also cancels it once.
    QCoro::waitFor(meetings.shutdown());
    EXPECT_EQ(service.stopCount, 2);
    EXPECT_EQ(service.cancelCount, 1);
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
    EXPECT_EQ(panel.hides, 2);
    EXPECT_FALSE(meetings.ownsAudio());

    // For good: nothing starts or shows afterwards.
    QCoro::waitFor(meetings.startRecording());
    meetings.showPanel();
    EXPECT_EQ(service.startCount, 2);
    EXPECT_EQ(meetings.panelKind(), std::nullopt);
}

TEST_F(MeetingRecordingControl, AfterAnAutomaticStopTheResultClosesItselfUnlessTheRecordingFailed)
{
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "failed" : "saved");
        FakeMeetingService fresh;
        MeetingCoordinator meetings({fresh, defaults, permissions, scheduler});
        QCoro::waitFor(meetings.startRecording());
        if (failed) {
            fresh.onStopRecording = [&]() -> QCoro::Task<void> {
                fresh.setPhase(MeetingPhase::failed);
                co_return;
            };
        }
        // The stop is marked as automatic before it runs, which arms the result's dismissal only
        // if the save did not fail.
        meetings.setAutoStoppedForTesting(true);
        QCoro::waitFor(meetings.stopRecording());
        EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
        EXPECT_EQ(meetings.resultDismissalArmed(), !failed);

        // The clock is advanced to 0.5 s before the dismissal time, then to 0.5 s after it. A
        // saved result closes at that point; a failed one stays. The flag is clear in both cases.
        scheduler.advance(MeetingCoordinator::autoStopResultSeconds - 0.5);
        EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
        scheduler.advance(1);
        EXPECT_EQ(meetings.panelKind(), failed ? std::optional(MeetingPanelKind::result) : std::nullopt);
        EXPECT_FALSE(meetings.resultDismissalArmed());
    }
}

TEST_F(MeetingRecordingControl, ARecordingStoppedByHandKeepsItsResultAndANewStartDisarmsTheDismissal)
{
    MeetingCoordinator& meetings = coordinator();
    QCoro::waitFor(meetings.startRecording());
    QCoro::waitFor(meetings.stopRecording());
    EXPECT_FALSE(meetings.resultDismissalArmed());

    // Only an automatic stop arms the dismissal; a stop by hand keeps the result until dismissed.
    meetings.setAutoStoppedForTesting(true);
    QCoro::waitFor(meetings.stopRecording());
    ASSERT_TRUE(meetings.resultDismissalArmed());
    // A new start disarms the pending dismissal, so passing its time leaves the recording card in
    // place.
    QCoro::waitFor(meetings.startRecording());
    EXPECT_FALSE(meetings.resultDismissalArmed());
    EXPECT_FALSE(meetings.autoStopped());
    scheduler.advance(MeetingCoordinator::autoStopResultSeconds + 1);
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording);
}

TEST_F(MeetingRecordingControl, ACaptureWarningSoundsOnceUntilItGoesAway)
{
    MeetingCoordinator& meetings = coordinator();
    const auto buzzes = [&] { return int(sounds.events().count(QStringLiteral("play:buzz"))); };
    const QString lost = QStringLiteral("System audio is not being recorded.");
    // Not owning a recording: no card, no sound.
    service.setCaptureWarning(lost);
    EXPECT_EQ(buzzes(), 0);
    service.setCaptureWarning(std::nullopt);

    QCoro::waitFor(meetings.startRecording());
    // Ownership is forced on so the warnings below are handled as warnings during the tool's own
    // recording.
    meetings.setOwnsAudioForTesting(true);
    panel.shows.clear();
    service.setCaptureWarning(lost);
    EXPECT_EQ(buzzes(), 1);
    // The warning shows the recording card, without activation.
    EXPECT_EQ(panel.shows, (std::vector<RecordingMeetingPanel::Show>{{MeetingPanelKind::recording, false}}));
    // A sound plays only when the warning text changes to a new non-empty value. The same text
    // again, or an elapsed-time update, stays quiet. A different text buzzes, and clearing then
    // restoring a text buzzes again.
    service.setCaptureWarning(lost);
    service.setElapsedSeconds(12);
    EXPECT_EQ(buzzes(), 1) << "unchanged: quiet";
    service.setCaptureWarning(QStringLiteral("The microphone is not being recorded."));
    EXPECT_EQ(buzzes(), 2) << "a different warning";
    service.setCaptureWarning(std::nullopt);
    service.setCaptureWarning(lost);
    EXPECT_EQ(buzzes(), 3) << "gone and back";
}

TEST_F(MeetingRecordingControl, WithPanelsOffAWarningOnlyPublishesTheCard)
{
    // Built with false, so panels are off; a warning only switches the published kind from result
    // to recording, with no show and no sound.
    MeetingCoordinator& meetings = coordinator(false);
    const auto buzzes = [&] { return int(sounds.events().count(QStringLiteral("play:buzz"))); };
    QCoro::waitFor(meetings.startRecording());
    meetings.present(MeetingPanelKind::result, false);
    service.setCaptureWarning(QStringLiteral("System audio is not being recorded."));
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::recording);
    EXPECT_EQ(buzzes(), 0);
    EXPECT_TRUE(panel.shows.empty());
}

TEST_F(MeetingRecordingControl, AFailedServiceWhileOwningStartsExactlyOneStop)
{
    MeetingCoordinator& meetings = coordinator();
    QCoro::waitFor(meetings.startRecording());
    OneShot<bool> saved(scheduler);
    // This stop never sets a phase and stays pending until saved, so the failure's later updates
    // arrive during a stop already running.
    service.onStopRecording = [&]() -> QCoro::Task<void> {
        OneShot<bool> held = saved;
        co_await held;
    };
    // The failed phase while the audio is owned starts one stop. The status and elapsed updates
    // that follow do not start a second stop.
    service.setPhase(MeetingPhase::failed);
    service.setStatusMessage(QStringLiteral("Capture failed."));
    service.setElapsedSeconds(3);
    EXPECT_EQ(service.stopCount, 1);
    saved.setValue(true);
    ASSERT_TRUE(settle([&] { return !meetings.isStopping(); }));
    EXPECT_EQ(service.stopCount, 1);
    EXPECT_EQ(recordingChanges, (QList<bool>{true, false}));
    EXPECT_EQ(meetings.panelKind(), MeetingPanelKind::result);
}

TEST_F(MeetingRecordingControl, ATranscriptReportedTwiceIsHandedOverOnce)
{
    MeetingCoordinator& meetings = coordinator();
    const QString transcript = QStringLiteral("/m/2026-01-05_14-00-00_abcdef01/Transcript.txt");
    // The same URL reported twice is handed over once. A different URL adds a second entry.
    service.setLastTranscriptURL(transcript);
    service.setLastTranscriptURL(transcript);
    service.setElapsedSeconds(4);
    EXPECT_EQ(meetings.enrichedTranscripts(), QSet<QString>{transcript});
    service.setLastTranscriptURL(QStringLiteral("/m/2026-01-05_15-00-00_abcdef02/Transcript.txt"));
    EXPECT_EQ(meetings.enrichedTranscripts().size(), 2);
}

TEST_F(MeetingRecordingControl, OnlyAFinishedTranscriptOfAWellFormedFolderOpens)
{
    MeetingCoordinator& meetings = coordinator();
    const QString name = QStringLiteral("2026-01-05_14-00-00_ABCdef01");
    const QString transcript = writeTranscript(name, true);
    writeTranscript(QStringLiteral("2026-01-05_15-00-00_abcdef02"), false);
    // A well-formed name one folder up, outside the transcripts folder.
    QDir(folder.path()).mkpath(name);
    QFile::copy(transcript, folder.filePath(name + QStringLiteral("/Transcript.txt")));

    struct Case {
        QString folder;
        bool opens;
    };
    const std::vector<Case> cases{
        {QStringLiteral("../") + name, false},
        {QStringLiteral("2026-01-05_14-00-00_abcdef0"), false},
        {QStringLiteral("2026-O1-05_14-00-00_abcdef01"), false},
        {name + QStringLiteral("\n"), false},
        {QStringLiteral("2026-01-05_15-00-00_abcdef02"), false}, // not finished
        {QStringLiteral("2026-01-05_16-00-00_abcdef03"), false}, // not there
        {name, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        opened.clear();
        // openTranscript answers whether it accepted the name; openFinishedTranscript answers
        // whether the file was opened.
        const bool accepted = meetings.openTranscript(c.folder);
        const bool didOpen = QCoro::waitFor(meetings.openFinishedTranscript(c.folder));
        EXPECT_EQ(didOpen, c.opens);
        if (!accepted) {
            EXPECT_TRUE(opened.isEmpty());
        }
        // The notification's own open (off the main thread) opens the same file once.
        if (c.opens) {
            // An accepted, finished transcript is opened twice, once by each call; nothing is
            // opened for any refused name.
            EXPECT_TRUE(TestEnvironment::waitUntil([&] { return opened.size() == 2; }));
        } else {
            EXPECT_TRUE(opened.isEmpty());
        }
    }
    // The last case is the valid name, so opened holds that case's opens and starts with the text
    // file's path.
    EXPECT_EQ(opened.value(0), transcript);
}

TEST_F(MeetingRecordingControl, TheTranscriptsFolderIsRevealedOrExplained)
{
    MeetingCoordinator& meetings = coordinator();
    // Before any transcript exists, no folder is revealed and a sentence explains why.
    meetings.openTranscriptsFolder();
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(meetings.statusMessage(), "Your transcripts folder is created after the first meeting.");

    const QString transcript = writeTranscript(QStringLiteral("2026-01-05_14-00-00_abcdef01"), true);
    meetings.openTranscriptsFolder();
    EXPECT_EQ(revealed, QStringList{service.transcriptDirectory()});

    // A last saved transcript that still exists is revealed instead of the folder.
    service.setLastSavedURL(transcript);
    meetings.openTranscriptsFolder();
    EXPECT_EQ(revealed.value(1), transcript);

    // A saved transcript that was since deleted falls back to the folder.
    QFile::remove(transcript);
    meetings.openTranscriptsFolder();
    EXPECT_EQ(revealed.value(2), service.transcriptDirectory());
}
