/*
 * Tests MeetingCoordinator's monitoring, settings and service mirroring against a fake meeting
 * service, a fake permission probe and a fake scheduler. The detector, system calendar and Google
 * calendar doubles log start or stop into one journal, and told() builds the three lines one
 * evaluation is expected to leave, in the order detector, calendar, Google. The tests pin which
 * collaborators run for each mix of settings, how stored settings are read and written back, how
 * the coordinator copies the state the service announces, and which service reports still reach
 * the hooks after suspend and shutdown.
 */
#include "Pelmor_Voice/MeetingCoordinator.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/Meetings/MeetingTestDoubles.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/linux/LinuxPermissionProbe.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class MeetingCoordinatorTest : public testing::Test {
protected:
    MeetingCoordinatorTest()
        : defaults(folder.filePath(QStringLiteral("settings.json")))
    {
    }

    // Passing false leaves the detector and both calendars null, for the test that checks absent
    // collaborators are skipped.
    MeetingCoordinator& coordinator(bool withCollaborators = true)
    {
        if (!m_coordinator) {
            MeetingCoordinator::Collaborators c{service, defaults, permissions, scheduler};
            if (withCollaborators) {
                c.detector = &detector;
                c.calendar = &calendar;
                c.googleCalendar = &google;
            }
            m_coordinator = std::make_unique<MeetingCoordinator>(std::move(c));
        }
        return *m_coordinator;
    }

    QTemporaryDir folder;
    Defaults defaults;
    FakeScheduler scheduler;
    FakeMeetingService service;
    std::shared_ptr<FakePermissionProbe> permissions = std::make_shared<FakePermissionProbe>();
    QStringList journal;
    JournalingMeetingDetector detector{journal};
    JournalingMeetingCalendar calendar{journal};
    JournalingGoogleCalendar google{journal};

private:
    std::unique_ptr<MeetingCoordinator> m_coordinator;
};

// Expected journal for one evaluation: each collaborator logs one start or one stop, always in
// this order.
QStringList told(bool detector, bool calendar, bool google)
{
    return {detector ? QStringLiteral("detector.start") : QStringLiteral("detector.stop"),
            calendar ? QStringLiteral("calendar.start") : QStringLiteral("calendar.stop"),
            google ? QStringLiteral("google.start") : QStringLiteral("google.stop")};
}

} // namespace

TEST_F(MeetingCoordinatorTest, AFirstLaunchStartsTheDetectorAndGoogleAndStopsTheSystemCalendar)
{
    MeetingCoordinator& meetings = coordinator();
    // Until startMonitoring is called nothing starts; the first-launch defaults are read without
    // any key being stored.
    EXPECT_TRUE(journal.isEmpty()) << "creating the coordinator starts nothing";
    EXPECT_EQ(service.resumeCount, 0);
    EXPECT_TRUE(meetings.detectionEnabled());
    EXPECT_TRUE(meetings.autoStopEnabled());
    EXPECT_FALSE(meetings.autoStartEnabled());
    EXPECT_FALSE(meetings.calendarEnabled());
    EXPECT_FALSE(meetings.keepAudioEnabled());
    EXPECT_TRUE(defaults.keys().isEmpty()) << "nothing is written back";

    meetings.startMonitoring();
    // The system calendar is told to stop because its setting defaults to off, while Google runs
    // whenever monitoring runs.
    EXPECT_EQ(journal, told(true, false, true));
    EXPECT_EQ(service.resumeCount, 1);
}

TEST_F(MeetingCoordinatorTest, EachCollaboratorIsToldToStartOrStopOnEveryEvaluation)
{
    // monitoring × shutting down × the four settings that gate × owning a recording.
    for (int bits = 0; bits < 128; ++bits) {
        // Each bit of the 0 to 127 counter sets one flag. For example, bits = 37 (1 + 4 + 32)
        // means monitoring, calendar on and auto stop on, with the rest off; the expected journal
        // is then detector stop, calendar start and Google start, because auto stop alone needs an
        // owned recording.
        const bool monitoring = bits & 1, shuttingDown = bits & 2, calendarOn = bits & 4, detection = bits & 8,
                   autoStart = bits & 16, autoStop = bits & 32, owns = bits & 64;
        SCOPED_TRACE(testing::Message() << "monitoring " << monitoring << " shutting down " << shuttingDown
                                        << " calendar " << calendarOn << " detection " << detection << " auto start "
                                        << autoStart << " auto stop " << autoStop << " owns " << owns);
        // The doubles and the coordinator are new for each case, but defaults and the service are
        // shared; the four setBool calls overwrite every gated key, so nothing carries over from
        // the previous case.
        QStringList log;
        JournalingMeetingDetector d{log};
        JournalingMeetingCalendar cal{log};
        JournalingGoogleCalendar g{log};
        defaults.setBool(MeetingCoordinator::calendarEnabledKey(), calendarOn);
        defaults.setBool(MeetingCoordinator::detectionEnabledKey(), detection);
        defaults.setBool(MeetingCoordinator::autoStartEnabledKey(), autoStart);
        defaults.setBool(MeetingCoordinator::autoStopEnabledKey(), autoStop);
        MeetingCoordinator meetings({service, defaults, permissions, scheduler, &d, &cal, &g});
        if (monitoring)
            meetings.startMonitoring();
        if (shuttingDown)
            meetings.beginShutdownForTesting();
        meetings.setOwnsAudioForTesting(owns);
        // Cleared after setup so that only the explicit updateMonitoring below is compared.
        log.clear();

        meetings.updateMonitoring();
        // Monitoring counts as running only if it was started and shutdown has not begun. The
        // detector is needed for detection, for auto start, or for auto stop watching a recording
        // the coordinator owns. The calendar follows its setting, and Google follows running
        // alone.
        const bool running = monitoring && !shuttingDown;
        EXPECT_EQ(log, told(running && (detection || autoStart || (owns && autoStop)), running && calendarOn, running));
    }
}

TEST_F(MeetingCoordinatorTest, AbsentCollaboratorsAreNeitherStartedNorAsked)
{
    MeetingCoordinator& meetings = coordinator(false);
    meetings.startMonitoring();
    meetings.setCalendarEnabled(true);
    meetings.stopMonitoring();
    meetings.disconnectGoogleCalendar();
    EXPECT_TRUE(journal.isEmpty());
    // Resuming pending transcriptions happens even when there is no collaborator to start.
    EXPECT_EQ(service.resumeCount, 1);
}

TEST_F(MeetingCoordinatorTest, AStoredValueThatIsNoBooleanCountsAsNeverSet)
{
    // Each key holds a value of the wrong type (a string, an integer or a double), and every one
    // reads back as the first-launch default, whatever it seems to say.
    defaults.setString(MeetingCoordinator::detectionEnabledKey(), QStringLiteral("false"));
    defaults.setString(MeetingCoordinator::calendarEnabledKey(), QStringLiteral("true"));
    defaults.setInteger(MeetingCoordinator::autoStartEnabledKey(), 1);
    defaults.setDouble(MeetingCoordinator::autoStopEnabledKey(), 0);
    defaults.setString(MeetingCoordinator::keepAudioEnabledKey(), QStringLiteral("yes"));
    MeetingCoordinator& meetings = coordinator();
    EXPECT_TRUE(meetings.detectionEnabled());
    EXPECT_FALSE(meetings.calendarEnabled());
    EXPECT_FALSE(meetings.autoStartEnabled());
    EXPECT_TRUE(meetings.autoStopEnabled());
    EXPECT_FALSE(meetings.keepAudioEnabled());
}

TEST_F(MeetingCoordinatorTest, StoredSettingsAreReadAndKeepingAudioReachesTheServiceAtCreation)
{
    defaults.setBool(MeetingCoordinator::detectionEnabledKey(), false);
    defaults.setBool(MeetingCoordinator::calendarEnabledKey(), true);
    defaults.setBool(MeetingCoordinator::keepAudioEnabledKey(), true);
    MeetingCoordinator& meetings = coordinator();
    EXPECT_FALSE(meetings.detectionEnabled());
    EXPECT_TRUE(meetings.calendarEnabled());
    // Keeping audio is passed to the service when the coordinator is constructed, before
    // monitoring starts.
    EXPECT_TRUE(service.keepsAudio());
    meetings.startMonitoring();
    EXPECT_EQ(journal, told(false, true, true));
}

TEST_F(MeetingCoordinatorTest, SettersPublishStoreAndReevaluateMonitoring)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    QSignalSpy calendarChanged(&meetings, &MeetingCoordinator::calendarEnabledChanged);
    QSignalSpy changed(&meetings, &MeetingCoordinator::changed);
    journal.clear();

    meetings.setCalendarEnabled(true);
    EXPECT_EQ(calendarChanged.count(), 1);
    // changed may fire more than once per setter, so only at least one emission is required.
    EXPECT_GE(changed.count(), 1);
    // The value is stored with the Bool type, the only type the read path accepts, as the previous
    // test shows.
    EXPECT_EQ(defaults.type(MeetingCoordinator::calendarEnabledKey()), Defaults::Type::Bool);
    EXPECT_TRUE(defaults.boolValue(MeetingCoordinator::calendarEnabledKey()));
    EXPECT_EQ(journal, told(true, true, true));

    // The same value again is stored and evaluated all the same.
    journal.clear();
    meetings.setDetectionEnabled(true);
    EXPECT_TRUE(defaults.contains(MeetingCoordinator::detectionEnabledKey()));
    EXPECT_EQ(journal, told(true, true, true));

    journal.clear();
    meetings.setDetectionEnabled(false);
    EXPECT_EQ(journal, told(false, true, true));
    meetings.setAutoStartEnabled(true);
    // setDetectionEnabled(false) left three lines, so mid(3) keeps just the evaluation from
    // setAutoStartEnabled; auto start on its own is enough to keep the detector running.
    EXPECT_EQ(journal.mid(3), told(true, true, true));
}

TEST_F(MeetingCoordinatorTest, TurningAutomaticStartOffForgetsThePendingCall)
{
    defaults.setBool(MeetingCoordinator::autoStartEnabledKey(), true);
    MeetingCoordinator& meetings = coordinator();
    const MeetingCandidate pending{QStringLiteral("Zoom"), QStringLiteral("us.zoom.Zoom"), QStringLiteral("Standup")};
    meetings.setPendingAutomaticCandidateForTesting(pending);
    // Setting auto start to a value it already has keeps the pending call; only turning it off
    // drops it.
    meetings.setAutoStartEnabled(true);
    EXPECT_EQ(meetings.pendingAutomaticCandidate(), pending);
    meetings.setAutoStartEnabled(false);
    EXPECT_FALSE(meetings.pendingAutomaticCandidate());
}

TEST_F(MeetingCoordinatorTest, TurningAutomaticStopOffEndsTheCountdownAndDisarmsTheEndPolicy)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    meetings.setOwnsAudioForTesting(true);
    MeetingEndPolicy armed;
    armed.grace = MeetingCoordinator::endGraceSeconds;
    // An update that lists a call owner, followed by one with no owners at a later time, yields a
    // policy that is both armed and quiet; the assertion makes sure this setup holds before the
    // policy is handed over.
    armed.update({QStringLiteral("us.zoom.Zoom")}, 0);
    armed.update({}, 5);
    ASSERT_TRUE(armed.armed && armed.quietSince);
    meetings.setEndPolicyForTesting(armed);
    // The deadline lies ten seconds ahead, so it is still pending when auto stop is turned off.
    meetings.setAutoStopDeadlineForTesting(QDateTime::currentDateTimeUtc().addSecs(10));
    QSignalSpy deadlineChanged(&meetings, &MeetingCoordinator::autoStopDeadlineChanged);
    journal.clear();

    meetings.setAutoStopEnabled(false);
    EXPECT_FALSE(meetings.autoStopDeadline());
    EXPECT_EQ(deadlineChanged.count(), 1);
    EXPECT_FALSE(meetings.endPolicy().armed);
    EXPECT_FALSE(meetings.endPolicy().quietSince);
    EXPECT_TRUE(meetings.endPolicy().recordedCallOwners.isEmpty());
    // Disarming clears the owners and the quiet time but leaves a 45-second grace.
    EXPECT_EQ(meetings.endPolicy().grace, 45);
    // Detection is still on, so the detector keeps running.
    EXPECT_EQ(journal, told(true, false, true));
}

TEST_F(MeetingCoordinatorTest, KeepingAudioReachesTheServiceWithoutReevaluatingMonitoring)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    journal.clear();
    meetings.setKeepAudioEnabled(true);
    EXPECT_TRUE(service.keepsAudio());
    EXPECT_TRUE(defaults.boolValue(MeetingCoordinator::keepAudioEnabledKey()));
    meetings.setKeepAudioEnabled(false);
    EXPECT_FALSE(service.keepsAudio());
    // Neither call touched the journal, so changing audio keeping never reevaluates monitoring.
    EXPECT_TRUE(journal.isEmpty());
}

TEST_F(MeetingCoordinatorTest, PendingTranscriptionsAreResumedOnceAndNothingStartsAfterShutdown)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    // A second start while monitoring resumes nothing more.
    meetings.startMonitoring();
    EXPECT_EQ(service.resumeCount, 1);

    QCoro::waitFor(meetings.suspend());
    EXPECT_TRUE(meetings.isSuspended());
    EXPECT_FALSE(meetings.isMonitoring());
    // Starting after a suspend clears the suspension but does not resume pending transcriptions a
    // second time.
    meetings.startMonitoring();
    EXPECT_FALSE(meetings.isSuspended());
    EXPECT_EQ(service.resumeCount, 1);

    QCoro::waitFor(meetings.shutdown());
    // Shutdown cancels the service once. After it, startMonitoring starts nothing, yet an explicit
    // updateMonitoring still evaluates and tells all three collaborators to stop.
    EXPECT_EQ(service.cancelCount, 1);
    journal.clear();
    meetings.startMonitoring();
    EXPECT_FALSE(meetings.isMonitoring());
    EXPECT_TRUE(journal.isEmpty());
    meetings.updateMonitoring();
    EXPECT_EQ(journal, told(false, false, false));
}

TEST_F(MeetingCoordinatorTest, StopMonitoringStopsEverythingAndForgetsThePendingCall)
{
    defaults.setBool(MeetingCoordinator::calendarEnabledKey(), true);
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    meetings.setPendingAutomaticCandidateForTesting(MeetingCandidate{QStringLiteral("Zoom"), QStringLiteral("us.zoom.Zoom"), {}});
    journal.clear();
    meetings.stopMonitoring();
    // Every collaborator is stopped, the calendar too, even though its setting is still on.
    EXPECT_EQ(journal, told(false, false, false));
    EXPECT_FALSE(meetings.pendingAutomaticCandidate());
}

TEST_F(MeetingCoordinatorTest, PermissionsComeFromTheProbe)
{
    MeetingCoordinator& meetings = coordinator();
    // The fake probe reports both permissions as granted until a test changes it.
    QCoro::waitFor(meetings.refreshPermissions());
    EXPECT_TRUE(meetings.microphoneAccessGranted());
    EXPECT_TRUE(meetings.systemAudioAccessGranted());

    permissions->setMicrophoneAuthorized(false);
    permissions->setSystemAudioAvailable(false);
    QSignalSpy microphoneChanged(&meetings, &MeetingCoordinator::microphoneAccessGrantedChanged);
    QCoro::waitFor(meetings.refreshPermissions());
    EXPECT_FALSE(meetings.microphoneAccessGranted());
    EXPECT_FALSE(meetings.systemAudioAccessGranted());
    // Both permissions flip to false, and the microphone change signal fires once.
    EXPECT_EQ(microphoneChanged.count(), 1);
}

TEST_F(MeetingCoordinatorTest, WithoutASoundServerThePermissionsAreFalse)
{
    LinuxPermissionProbe::Targets targets;
    // The server address names a socket path inside the fresh temporary folder, where nothing
    // listens, so both checks find no sound server.
    targets.pulseServer = QStringLiteral("unix:") + folder.filePath(QStringLiteral("no-such-server"));
    MeetingCoordinator meetings({service, defaults, std::make_shared<LinuxPermissionProbe>(targets), scheduler});
    QCoro::waitFor(meetings.refreshPermissions());
    EXPECT_FALSE(meetings.microphoneAccessGranted());
    EXPECT_FALSE(meetings.systemAudioAccessGranted());
    EXPECT_FALSE(LinuxPermissionProbe::checkSystemAudio(targets.pulseServer));
}

TEST_F(MeetingCoordinatorTest, TheMirrorReadsTheServiceAtCreationAndAfterEachAnnouncement)
{
    service.setModelReady(true);
    service.setStatusMessage(QStringLiteral("Models ready."));
    service.setSetupProgress(1.0);
    service.setTranscription(MeetingTranscriptionState::waitingForModel(2));
    // Created after the service values are set, so the coordinator's first read already sees them.
    MeetingCoordinator& meetings = coordinator();
    EXPECT_TRUE(meetings.modelReady());
    EXPECT_EQ(meetings.statusMessage(), "Models ready.");
    EXPECT_EQ(meetings.setupProgress(), 1.0);
    EXPECT_EQ(meetings.transcription(), MeetingTranscriptionState::waitingForModel(2));

    int transcriptionHooks = 0;
    MeetingCoordinating::Hooks hooks;
    hooks.onTranscriptionChanged = [&] { ++transcriptionHooks; };
    meetings.setHooks(hooks);
    int observed = 0;
    QObject context;
    // Observers are registered through the MeetingCoordinating interface, tied to a context object
    // that stays alive for the whole test.
    static_cast<MeetingCoordinating&>(meetings).observeChanges(&context, [&] { ++observed; });
    QSignalSpy progressChanged(&meetings, &MeetingCoordinator::setupProgressChanged);

    service.setSetupProgress(0.25);
    EXPECT_EQ(meetings.setupProgress(), 0.25);
    EXPECT_EQ(progressChanged.count(), 1);
    // One announced change gives one property signal and one observer call.
    EXPECT_EQ(observed, 1);
    service.setTranscription(MeetingTranscriptionState::running(0.5, 1));
    EXPECT_EQ(transcriptionHooks, 1);
    ASSERT_TRUE(meetings.transcriptionSummary());
    // A running state at 0.5 with no detail yields a summary whose fraction is 0.5.
    EXPECT_EQ(meetings.transcriptionSummary()->fraction(), 0.5);
    service.setPhase(MeetingPhase::recording);
    // Once the service announces the recording phase, the coordinator counts as busy.
    EXPECT_TRUE(meetings.isBusy());

    // A service that does not announce leaves the mirror as it was read.
    service.blockSignals(true);
    service.setSetupProgress(0.75);
    service.setPhase(MeetingPhase::idle);
    service.setStatusMessage(QStringLiteral("Unannounced"));
    service.blockSignals(false);
    EXPECT_EQ(meetings.setupProgress(), 0.25);
    EXPECT_EQ(meetings.phase(), MeetingPhase::recording);
    EXPECT_EQ(meetings.statusMessage(), "Models ready.");
    // The transcription hook also stays at one, since nothing was announced while signals were
    // blocked.
    EXPECT_EQ(transcriptionHooks, 1);
}

TEST_F(MeetingCoordinatorTest, TheTranscriptionSummaryIsHeldToItsRange)
{
    MeetingCoordinator& meetings = coordinator();
    service.setTranscription(MeetingTranscriptionState::waitingForModel(1));
    // Only a running state yields a summary, so waiting for a model and failure give none.
    EXPECT_FALSE(meetings.transcriptionSummary());
    service.setTranscription(MeetingTranscriptionState::failed(1));
    EXPECT_FALSE(meetings.transcriptionSummary());
    service.setTranscription(MeetingTranscriptionState::running(1.7, 1));
    // The fraction is clamped into 0 to 1, so 1.7 reads 1.0 and -0.2 reads 0.0.
    EXPECT_EQ(meetings.transcriptionSummary()->fraction(), 1.0);
    service.setTranscription(MeetingTranscriptionState::running(-0.2, 1));
    EXPECT_EQ(meetings.transcriptionSummary()->fraction(), 0.0);
    const MeetingTranscriptionProgress detail(0.3, 30, 100, 12.0);
    service.setTranscription(MeetingTranscriptionState::running(0.9, 1, detail));
    // When a detail is given, the summary is that detail rather than one built from the 0.9
    // fraction.
    EXPECT_EQ(meetings.transcriptionSummary(), detail);
}

TEST_F(MeetingCoordinatorTest, TheServiceReportsReachTheApplicationUntilShutdown)
{
    MeetingCoordinator& meetings = coordinator();
    int saved = 0;
    QStringList transcripts;
    MeetingCoordinating::Hooks hooks;
    hooks.onRecordingSaved = [&] { ++saved; };
    hooks.onTranscriptReady = [&](const QString& path) { transcripts << path; };
    meetings.setHooks(hooks);

    service.finishSaving();
    service.finishTranscript(QStringLiteral("/m/2026-01-01_09-00-00_abcdef01/Transcript.txt"));
    EXPECT_EQ(saved, 1);
    // The transcript path reaches the hook unchanged.
    EXPECT_EQ(transcripts, QStringList{"/m/2026-01-01_09-00-00_abcdef01/Transcript.txt"});

    QCoro::waitFor(meetings.shutdown());
    service.finishSaving();
    service.finishTranscript(QStringLiteral("/m/other/Transcript.txt"));
    // After shutdown, the service's saved and transcript reports no longer reach the hooks.
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(transcripts.size(), 1);
}

TEST_F(MeetingCoordinatorTest, AServiceThatFailsWhileRecordingIsStoppedAndDictationGetsItsAudioBack)
{
    MeetingCoordinator& meetings = coordinator();
    meetings.startMonitoring();
    QList<bool> recordingChanges;
    MeetingCoordinating::Hooks hooks;
    hooks.onRecordingChanged = [&](bool started) { recordingChanges << started; };
    meetings.setHooks(hooks);
    meetings.setOwnsAudioForTesting(true);

    // A failure while the coordinator owns the audio stops the service once, releases the audio
    // and reports the recording as ended.
    service.setPhase(MeetingPhase::failed);
    EXPECT_EQ(service.stopCount, 1);
    EXPECT_FALSE(meetings.ownsAudio());
    EXPECT_EQ(recordingChanges, QList<bool>{false});
    // Failing again without a recording of its own stops nothing more.
    service.setPhase(MeetingPhase::idle);
    service.setPhase(MeetingPhase::failed);
    EXPECT_EQ(service.stopCount, 1);
}

TEST_F(MeetingCoordinatorTest, PreparingTheModelsReportsReadinessOrTheFailure)
{
    MeetingCoordinator& meetings = coordinator();
    // One preparation turns operationInProgress on and then off, which gives two signals.
    QSignalSpy busy(&meetings, &MeetingCoordinator::operationInProgressChanged);
    QCoro::waitFor(meetings.prepareModels(false));
    EXPECT_EQ(service.prepareCount, 1);
    EXPECT_TRUE(meetings.modelReady());
    EXPECT_EQ(meetings.statusMessage(), localized(QStringLiteral("meeting.model.ready")));
    EXPECT_FALSE(meetings.operationInProgress());
    EXPECT_EQ(busy.count(), 2);

    // The next preparation fails, which leaves the failed phase and puts the error's description
    // into the status.
    service.prepareFailure = MeetingEngineError(MeetingEngineError::Kind::modelDownload);
    QCoro::waitFor(meetings.prepareModels(false));
    EXPECT_EQ(meetings.phase(), MeetingPhase::failed);
    EXPECT_EQ(meetings.statusMessage(), MeetingEngineError(MeetingEngineError::Kind::modelDownload).description());

    // Busy: a second preparation does nothing.
    service.setPhase(MeetingPhase::recording);
    QCoro::waitFor(meetings.prepareModels(false));
    // The count stays at two, the first run plus the failing one, so the preparation asked for
    // during the busy recording phase never reached the service.
    EXPECT_EQ(service.prepareCount, 2);
}

TEST_F(MeetingCoordinatorTest, TheCalendarSourcesFeedTheCoordinator)
{
    MeetingCoordinator& meetings = coordinator();
    int synchronized = 0;
    MeetingCoordinating::Hooks hooks;
    hooks.onCalendarSynchronized = [&] { ++synchronized; };
    hooks.googleLoginHint = [] { return std::optional<QString>(QStringLiteral("ada@example.com")); };
    hooks.googleAccessAllowed = [] { return true; };
    meetings.setHooks(hooks);

    const QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    const CalendarMeeting standup{"e1", "Standup", {}, start, start.addSecs(900), QUrl("https://zoom.us/j/1")};
    // The doubles deliver events and status the way a real source would, through the callbacks the
    // coordinator registered with them.
    calendar.onEvents()({standup});
    calendar.onStatus()(QStringLiteral("Calendar connected."));
    google.onEvents({standup, standup});
    google.onSynchronized();
    EXPECT_EQ(meetings.localCalendarEvents(), std::vector<CalendarMeeting>{standup});
    // Google events are kept as delivered, duplicate included, while the local list holds only the
    // system calendar's events.
    EXPECT_EQ(meetings.googleCalendarEvents().size(), 2u);
    EXPECT_EQ(meetings.calendarStatus(), "Calendar connected.");
    EXPECT_EQ(synchronized, 1);
    // The coordinator passes the hooks' login hint and access check on to the Google double, which
    // can then call them.
    ASSERT_TRUE(google.loginHint && google.accessAllowed);
    EXPECT_EQ(google.loginHint(), "ada@example.com");
}
