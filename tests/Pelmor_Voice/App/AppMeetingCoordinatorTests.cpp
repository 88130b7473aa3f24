// The meeting coordinator in the application: made with the one meeting service at launch,
// monitoring started at launch and with every engine start, the pending recordings of an
// earlier run transcribed once.
#include "Pelmor_Voice/App/AppHarness.h"

#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/LocalMeetingService.h"
#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingTranscribing.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/CalendarStatusTexts.h"
#include "Pelmor_Voice/MeetingCalendar.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Platform/Defaults.h"
#include "Platform/OneShot.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeCalendarStore.h"
#include "Platform/fake/FakeScheduler.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A service that logs what the coordinator asks of it at launch.
class LoggingMeetingService final : public FakeMeetingService {
public:
    explicit LoggingMeetingService(std::shared_ptr<CallLog> log)
        : m_log(std::move(log))
    {
    }
    // Logs, then forwards to the fake so its own state still changes.
    void setKeepsAudio(bool keeps) override
    {
        m_log->add(QStringLiteral("meetings.keepsAudio"));
        FakeMeetingService::setKeepsAudio(keeps);
    }
    // Logged so tests can count resumptions; the fake still does its own work afterwards.
    void resumePendingTranscriptions() override
    {
        m_log->add(QStringLiteral("meetings.resume"));
        FakeMeetingService::resumePendingTranscriptions();
    }

private:
    std::shared_ptr<CallLog> m_log;
};

// An installed transcriber that hears nothing and counts the recordings it was given.
class CountingTranscriber final : public MeetingTranscribing {
public:
    bool speechModelInstalled() const override { return installed; }
    bool speakerModelInstalled() const override { return false; }
    // With no gate set it returns at once; otherwise it waits on a copy of the gate until the test
    // calls `setValue` on the stored one, so the copy and the stored gate share one value.
    QCoro::Task<void> prepareModels(ProgressHandler) override
    {
        // Held until the test lets it go.
        if (gate) {
            OneShot<bool> held = *gate;
            co_await held;
        }
    }
    QCoro::Task<void> loadEngines() override { co_return; }
    QCoro::Task<std::map<MeetingAudioSource, MeetingRecognition>> transcribe(std::vector<MeetingSourceTrack>, double,
                                                                             TranscriptionProgressHandler,
                                                                             CancellationToken) override
    {
        // Counts each call and returns an empty result, so the transcript that comes out is empty.
        ++transcribed;
        co_return std::map<MeetingAudioSource, MeetingRecognition>{};
    }
    QCoro::Task<void> unloadModels() override { co_return; }

    std::atomic<int> transcribed{0};
    bool installed = true;
    std::optional<OneShot<bool>> gate;
};

// A recording a killed run saved but never transcribed.
void leavePendingRecording(const QString& transcripts, const QString& workRoot, const QDateTime& startedAt)
{
    // Leaves a finished recording on disk: a session folder under `transcripts` named from the
    // start time and id, holding a complete document that ends 60 seconds after it starts; a
    // capture folder under `workRoot` holding the pending-recording record that names the session
    // folder; and one microphone chunk.
    const QUuid id = QUuid::createUuid();
    const RecordingFiles disk;
    const QString session = transcripts + QLatin1Char('/') + MeetingFolders::sessionFolderName(startedAt, id);
    const QString capture = workRoot + QLatin1Char('/') + MeetingFolders::captureFolderName(id);
    disk.createPrivateDirectory(session);
    disk.createPrivateDirectory(capture);
    MeetingDocument document;
    document.sessionID = id;
    document.startedAt = startedAt;
    document.incomplete = false;
    document.recordingEndedAt = startedAt.addSecs(60);
    disk.writeSessionFiles(document, session);
    disk.writePendingRecording({id, QFileInfo(session).fileName(), startedAt, 0}, capture);
    ChunkWriter writer(MeetingAudioSource::microphone, capture, MeetingPcmFormat::engineFormat(), 0, startedAt);
    // 16000 samples of constant value 0.1, appended one second after the start; `finish` closes
    // the chunk so it can be read back.
    const std::vector<float> audio(16000, 0.1f);
    writer.append(MeetingPcmBuffer::monoFloat(audio.data(), qint64(audio.size())), startedAt.addSecs(1));
    writer.finish();
}

} // namespace

TEST(AppMeetings, TheCoordinatorIsMadeWithTheServiceAndMonitoringStartsBeforeTheEngine)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    app.makeMeetingService = [log = app.log]() -> std::unique_ptr<MeetingServiceProviding> {
        log->add(QStringLiteral("meetingService.made"));
        return std::make_unique<LoggingMeetingService>(log);
    };
    ASSERT_TRUE(app.launch());

    // The service is made after the status item and told about keeping audio before the menu is
    // built; resumption happens before the engine gets its transcriber and starts.
    const QStringList order{"statusItem.made",   "meetingService.made",        "meetings.keepsAudio", "menu.build",
                            "meetings.resume",   "engine.setLocalTranscriber", "engine.start"};
    EXPECT_TRUE(app.log->containsInOrder(order)) << app.log->calls().join(", ").toStdString();
    EXPECT_EQ(app.log->calls().count("meetingService.made"), 1);
    EXPECT_EQ(app.log->calls().count("meetings.keepsAudio"), 1);
    ASSERT_NE(app.delegate->meetingCoordinator(), nullptr);
    EXPECT_TRUE(app.delegate->meetingCoordinator()->isMonitoring());

    // The engine starting again starts monitoring again, without a second resumption.
    app.delegate->startEngine();
    EXPECT_EQ(app.log->calls().count("engine.start"), 2);
    EXPECT_EQ(app.log->calls().count("meetings.resume"), 1);
}

TEST(AppMeetings, TheCoordinatorRunsTheSystemCalendarWhileTheCalendarSettingIsOn)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    // The calendar setting is on before launch, so the coordinator runs the calendar from the
    // start.
    app.auth.defaults->setBool(MeetingCoordinator::calendarEnabledKey(), true);
    app.makeMeetingService = []() -> std::unique_ptr<MeetingServiceProviding> {
        return std::make_unique<FakeMeetingService>();
    };
    auto store = std::make_shared<FakeCalendarStore>();
    CalendarOccurrence call;
    call.calendarID = QStringLiteral("work");
    call.eventID = QStringLiteral("standup");
    // One event starting 60 virtual seconds from now and lasting 1800 seconds; the location is a
    // meeting link.
    call.startsAt = app.auth.scheduler.clock().now().addSecs(60);
    call.endsAt = call.startsAt.addSecs(1800);
    call.title = QStringLiteral("Standup");
    call.location = QStringLiteral("https://meet.google.com/abc-defg-hij");
    store->snapshot().occurrences = { call };
    // Captures `store` and `app` by reference; the maker runs during `launch`, while both are
    // alive.
    app.makeMeetingCalendar = [&]() -> std::unique_ptr<MeetingCalendarProviding> {
        return std::make_unique<MeetingCalendar>(store, app.auth.scheduler);
    };
    ASSERT_TRUE(app.launch());
    MeetingCoordinator* meetings = app.delegate->meetingCoordinator();
    ASSERT_NE(meetings, nullptr);
    ASSERT_NE(meetings->calendar(), nullptr);

    ASSERT_TRUE(app.spinUntil([&] { return meetings->localCalendarEvents().size() == 1; }));
    EXPECT_EQ(meetings->localCalendarEvents().front().title, QStringLiteral("Standup"));
    EXPECT_EQ(meetings->calendarStatus(), CalendarStatusTexts::connected());
    EXPECT_TRUE(store->isWatching());

    // Turning the setting off stops the store watch and clears the events at once, without any
    // spin.
    meetings->setCalendarEnabled(false);
    EXPECT_FALSE(store->isWatching());
    EXPECT_TRUE(meetings->localCalendarEvents().empty());
}

TEST(AppMeetings, WithoutAMeetingServiceThereIsNoCoordinator)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    ASSERT_TRUE(app.launch());
    // With no service maker set, the launch makes no coordinator at all.
    EXPECT_EQ(app.delegate->meetingCoordinator(), nullptr);
}

TEST(AppMeetings, ARecordingAKilledRunLeftIsTranscribedOnceAfterLaunch)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    const QString transcripts = app.folder.filePath(QStringLiteral("Meetings"));
    const QString models = app.folder.filePath(QStringLiteral("MeetingModels"));
    const QString workRoot = app.folder.filePath(QStringLiteral("MeetingCapture"));
    const QDateTime startedAt(QDate(2026, 1, 5), QTime(14, 0), Qt::UTC);
    // The recording is left before launch, inside the harness's folder, so the service finds it
    // while launching.
    leavePendingRecording(transcripts, workRoot, startedAt);

    auto transcriber = std::make_shared<CountingTranscriber>();
    QStringList ready;
    app.makeMeetingService = [&]() -> std::unique_ptr<MeetingServiceProviding> {
        // The service runs on the harness's virtual scheduler with the counting transcriber, over
        // the same three folders the recording was left in.
        LocalMeetingService::Environment environment{.scheduler = app.auth.scheduler, .transcriber = transcriber};
        auto service = std::make_unique<LocalMeetingService>(environment, transcripts, models, workRoot);
        return service;
    };
    ASSERT_TRUE(app.launch());
    MeetingCoordinator* meetings = app.delegate->meetingCoordinator();
    ASSERT_NE(meetings, nullptr);
    MeetingCoordinating::Hooks hooks;
    hooks.onTranscriptReady = [&](const QString& path) { ready << path; };
    // The hooks are set after launch; the spin below waits for both the transcription count and
    // the ready callback.
    meetings->setHooks(hooks);

    ASSERT_TRUE(app.spinUntil([&] { return transcriber->transcribed == 1 && !ready.isEmpty(); }))
        << transcriber->transcribed;
    EXPECT_TRUE(ready.first().startsWith(transcripts));
    EXPECT_TRUE(app.spinUntil([&] { return meetings->transcription() == MeetingTranscriptionState::idle(); }));

    // Another recording left behind is not looked for again when the engine restarts:
    // resuming is asked once per process.
    leavePendingRecording(transcripts, workRoot, startedAt.addSecs(3600));
    app.delegate->startEngine();
    // The condition is never true, so this simply runs for 300 ms, giving any second resumption
    // time to show up.
    app.spinUntil([] { return false; }, 300);
    EXPECT_EQ(transcriber->transcribed, 1);
    EXPECT_EQ(ready.size(), 1);
}

TEST(AppMeetings, ASecondStopOfTheMeetingServiceReturnsOnlyAfterTheFirst)
{
    FakeScheduler scheduler;
    QTemporaryDir folder;
    auto transcriber = std::make_shared<CountingTranscriber>();
    // An uninstalled model with a held gate keeps `prepareModels` in the preparing phase until the
    // gate opens.
    transcriber->installed = false;
    transcriber->gate.emplace(scheduler);
    LocalMeetingService service({.scheduler = scheduler, .transcriber = transcriber}, folder.filePath("Meetings"),
                                folder.filePath("MeetingModels"), folder.filePath("MeetingCapture"));
    // Runs the scheduler's pending work on every poll until `done` holds or `waitUntil` gives up.
    auto settle = [&](const std::function<bool()>& done) {
        return TestEnvironment::waitUntil([&] {
            scheduler.runPending();
            return done();
        });
    };

    // A model setup that does not end keeps the first stop waiting.
    QStringList finished;
    TaskHandle<void>::spawn(scheduler, [&](CancellationToken) -> QCoro::Task<void> {
        // Any exception from the model setup is swallowed, so "setup" is recorded however the
        // setup ends.
        try {
            QCoro::Task<void> preparing = service.prepareModels();
            co_await std::move(preparing);
        } catch (...) {
        }
        finished << QStringLiteral("setup");
    });
    ASSERT_TRUE(settle([&] { return service.phase() == MeetingPhase::preparing; }));
    for (const QString& name : {QStringLiteral("stop 1"), QStringLiteral("stop 2")}) {
        // `name` is captured by value because the loop variable changes; everything else is
        // captured by reference.
        TaskHandle<void>::spawn(scheduler, [&, name](CancellationToken) -> QCoro::Task<void> {
            QCoro::Task<void> stopping = service.stopRecording();
            co_await std::move(stopping);
            finished << name;
        });
    }
    // Never true, so this runs the scheduler for 200 ms; neither stop may finish while the setup
    // is still held.
    TestEnvironment::waitUntil([&] {
        scheduler.runPending();
        return false;
    }, 200);
    EXPECT_TRUE(finished.isEmpty()) << finished.join(", ").toStdString();

    // Opening the gate must let all three tasks finish, with the first stop finishing before the
    // second.
    transcriber->gate->setValue(true);
    ASSERT_TRUE(settle([&] { return finished.size() == 3; })) << finished.join(", ").toStdString();
    EXPECT_LT(finished.indexOf("stop 1"), finished.indexOf("stop 2"));
    EXPECT_NE(service.phase(), MeetingPhase::finalizing);
}

namespace {

// A fake service the test keeps a hold of, with its transcripts under `folder`.
struct HeldMeetingService {
    FakeMeetingService* service = nullptr;
    // The maker records a raw pointer to the service it makes; the application owns that service,
    // and the holder must outlive the call to the maker because the lambda captures `this`.
    std::function<std::unique_ptr<MeetingServiceProviding>()> maker(const QString& transcripts)
    {
        return [this, transcripts]() -> std::unique_ptr<MeetingServiceProviding> {
            auto made = std::make_unique<FakeMeetingService>();
            made->setTranscriptDirectory(transcripts);
            service = made.get();
            return made;
        };
    }
};

} // namespace

TEST(AppMeetings, TheMenuIsGivenTheCoordinatorWhenLaunchMakesIt)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    HeldMeetingService held;
    app.makeMeetingService = held.maker(app.folder.filePath(QStringLiteral("Meetings")));
    app.make();
    QList<MeetingCoordinating*> attached;
    // The attacher is set after `make` but before `launch`; it must be called once, with the
    // launch's coordinator, between the status item and the menu build.
    app.delegate->setMeetingsAttacher([&](MeetingCoordinating& meetings) {
        app.log->add(QStringLiteral("meetings.attached"));
        attached << &meetings;
    });
    ASSERT_TRUE(app.launch());
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(attached.first(), app.delegate->meetingCoordinator());
    EXPECT_TRUE(app.log->containsInOrder({"statusItem.made", "meetings.attached", "menu.build", "engine.start"}))
        << app.log->calls().join(", ").toStdString();
}

TEST(AppMeetings, QuittingStopsAndSavesARunningRecordingAndCancelsTheTranscription)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    HeldMeetingService held;
    app.makeMeetingService = held.maker(app.folder.filePath(QStringLiteral("Meetings")));
    ASSERT_TRUE(app.launch());
    MeetingCoordinator* meetings = app.delegate->meetingCoordinator();
    ASSERT_NE(meetings, nullptr);
    // Waits synchronously for the recording to start, so the service is already recording when the
    // quit is requested.
    QCoro::waitFor(meetings->startRecording());
    ASSERT_EQ(held.service->phase(), MeetingPhase::recording);
    ASSERT_TRUE(meetings->ownsAudio());

    // Quitting must stop the recording once, cancel the transcription once, release the audio and
    // hide any panel, then exit with 0.
    app.delegate->requestQuit();
    ASSERT_TRUE(app.spinUntil([&] { return !app.exits.isEmpty(); }));
    EXPECT_EQ(held.service->stopCount, 1);
    EXPECT_EQ(held.service->cancelCount, 1);
    EXPECT_EQ(held.service->phase(), MeetingPhase::idle);
    EXPECT_FALSE(meetings->ownsAudio());
    EXPECT_TRUE(meetings->isShuttingDown());
    EXPECT_EQ(meetings->panelKind(), std::nullopt);
    EXPECT_EQ(app.exits, (QList<int>{0}));
}

TEST(AppMeetings, AClickedMeetingReadyNotificationOpensThatFinishedTranscript)
{
    AppHarness app;
    app.auth.defaults->setBool("onboardingCompleted", true);
    const QString transcripts = app.folder.filePath(QStringLiteral("Meetings"));
    HeldMeetingService held;
    app.makeMeetingService = held.maker(transcripts);
    // The transcript folder is created before launch, holding a text file and a record that
    // carries its finish time.
    const QString name = QStringLiteral("2026-01-05_14-00-00_abcdef01");
    QDir().mkpath(transcripts + QLatin1Char('/') + name);
    const QString transcript = transcripts + QLatin1Char('/') + name + QStringLiteral("/Transcript.txt");
    {
        QFile text(transcript);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("You: hello\n");
        QFile record(transcripts + QLatin1Char('/') + name + QStringLiteral("/Transcript.json"));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write(R"({"finishedAt":"2026-01-05T14:01:00Z"})");
    }
    ASSERT_TRUE(app.launch());

    const QString prefix = QStringLiteral("pelmor-voice-meeting-ready.");
    // A name with a trailing newline and a name with a parent-folder prefix must open nothing;
    // only the exact folder name opens its Transcript.txt.
    app.notifier->click(prefix + name + QStringLiteral("\n"));
    app.notifier->click(prefix + QStringLiteral("../") + name);
    app.notifier->click(prefix + name);
    ASSERT_TRUE(app.spinUntil([&] { return !app.openedURLs.isEmpty(); }));
    // Keeps running for 200 ms after the first open, so any later open from the other clicks would
    // show up in the list.
    app.spinUntil([] { return false; }, 200);
    EXPECT_EQ(app.openedURLs, QList<QUrl>{QUrl::fromLocalFile(transcript)});
}
