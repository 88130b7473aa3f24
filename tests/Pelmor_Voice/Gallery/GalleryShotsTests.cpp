// The gallery's canned states on fresh models and coordinators, its sample data, its tables
// and its three quiet meeting collaborators.
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "LocalMeetingEngine/MeetingTexts.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/Gallery.h"
#include "Pelmor_Voice/GallerySession.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Platform/fake/FakeScheduler.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Step = OnboardingStep;

// Uses a fake scheduler, so time moves only when a test advances it. The session is declared last
// because it is built from the language scope's defaults, the scheduler and the engine.
class GalleryShotsTest : public ::testing::Test {
protected:
    // Each call builds a new model in preview mode from the session's services, so one shot's
    // state cannot leak into the next case.
    std::unique_ptr<OnboardingModel> freshModel()
    {
        const Gallery::Services s = session.services();
        auto model = std::make_unique<OnboardingModel>(s.auth, s.api, s.monitor, s.engine, s.defaults, nullptr);
        model->setPreview(true);
        return model;
    }

    // Linear search by name; a missing shot records a test failure and returns a
    // default-constructed Shot.
    Gallery::Shot shotNamed(const QString& name)
    {
        for (const Gallery::Shot& shot : Gallery::onboardingShots()) {
            if (shot.name == name)
                return shot;
        }
        ADD_FAILURE() << "no shot " << name.toStdString();
        return {};
    }

    ShellTestSupport::LanguageScope language;
    FakeScheduler scheduler;
    RecordingEngine engine { std::make_shared<CallLog>() };
    GallerySession session { scheduler, engine, &language.defaults() };
};

// The names must be 35 unique entries with fixed positions for the first, ninth, twenty-second and
// last, and they must include every tester-guide shot.
TEST_F(GalleryShotsTest, ThirtyFiveShotsInOrderWithTheTesterGuidesFive)
{
    QStringList names;
    for (const Gallery::Shot& shot : Gallery::onboardingShots())
        names.append(shot.name);
    ASSERT_EQ(names.size(), 35);
    EXPECT_EQ(QSet<QString>(names.cbegin(), names.cend()).size(), 35);
    EXPECT_EQ(names.first(), QStringLiteral("01-signin"));
    EXPECT_EQ(names.at(8), QStringLiteral("02-permissions-none"));
    EXPECT_EQ(names.at(21), QStringLiteral("04-keys-vux"));
    EXPECT_EQ(names.last(), QStringLiteral("08-done"));
    for (const QString& wanted : Gallery::testerGuideShotNames())
        EXPECT_TRUE(names.contains(wanted)) << wanted.toStdString();
}

// Each case may preset the model, applies the named shot, checks the state, then applies the shot
// again and checks the same state, which proves a shot only writes values.
TEST_F(GalleryShotsTest, ShotsSetTheirSignInAndFieldsOnFreshModels)
{
    struct Case {
        const char* shot;
        // What the model held before the shot.
        std::function<void(OnboardingModel&)> before;
        std::function<void(OnboardingModel&)> check;
    };
    // Preset that signs the model in before a shot, so the 01-signin shot is shown to clear the
    // session.
    const auto signedIn = [this](OnboardingModel&) { session.auth().setPreviewSession(Gallery::previewProfile()); };
    // Preset that signs out and fills connections, cards and try text, so the later shots are
    // shown to authorize while keeping those fields.
    const auto withData = [this](OnboardingModel& m) {
        session.auth().setPreviewSession(std::nullopt);
        m.setConnections({ { QStringLiteral("gmail"), QStringLiteral("error") } });
        m.setCards({ { QStringLiteral("en"), QStringLiteral("draft") } });
        m.setTryText(QStringLiteral("typed before"));
    };
    const auto dataKept = [](OnboardingModel& m) {
        EXPECT_EQ(m.connections().value(QStringLiteral("gmail")), QStringLiteral("error"));
        EXPECT_EQ(m.cards().value(QStringLiteral("en")), QStringLiteral("draft"));
        EXPECT_EQ(m.tryText(), QStringLiteral("typed before"));
        EXPECT_TRUE(m.auth().isAuthorized());
    };
    const QList<Case> cases {
        { "01-signin", signedIn,
          [](OnboardingModel& m) {
              // Even after the signed-in preset, this shot returns to signed out with consent
              // required.
              EXPECT_FALSE(m.auth().isSignedIn());
              EXPECT_TRUE(m.auth().consentRequired());
              EXPECT_EQ(m.step(), Step::signIn);
          } },
        { "01-consent", {},
          [](OnboardingModel& m) {
              // 01-consent has the preview profile as its user while consent is still required.
              EXPECT_EQ(m.auth().user(), Gallery::previewProfile());
              EXPECT_TRUE(m.auth().consentRequired());
          } },
        { "01-signin-done", {},
          [](OnboardingModel& m) {
              EXPECT_TRUE(m.auth().isSignedIn());
              EXPECT_FALSE(m.auth().consentRequired());
          } },
        { "05-connect", withData,
          [&](OnboardingModel& m) {
              dataKept(m);
              EXPECT_EQ(m.step(), Step::connect);
          } },
        { "06-voice-presets", withData,
          [&](OnboardingModel& m) {
              dataKept(m);
              EXPECT_EQ(m.step(), Step::voice);
          } },
        { "07-try", withData,
          [&](OnboardingModel& m) {
              dataKept(m);
              EXPECT_EQ(m.step(), Step::tryIt);
          } },
        { "04-keys-no-fn", [](OnboardingModel& m) { m.setKeyTest({ .ok = true }); },
          [](OnboardingModel& m) {
              // The preset sets only ok; the shot adds missedFn and listening and keeps ok true.
              EXPECT_TRUE(m.keyTest().missedFn);
              EXPECT_TRUE(m.keyTest().listening);
              EXPECT_TRUE(m.keyTest().ok);
          } },
        { "04-keys-capturing", {},
          [](OnboardingModel& m) {
              EXPECT_TRUE(m.capturing());
              EXPECT_EQ(m.capturingMode(), DictationMode::bilingual);
              EXPECT_EQ(m.capturingReplacement(), TriggerKind::defaultTriggers().constFirst());
          } },
        { "04-keys-move", {},
          [](OnboardingModel& m) {
              ASSERT_TRUE(m.pendingMove());
              EXPECT_EQ(m.pendingMove()->replacing, TriggerKind::defaultTriggers().constFirst());
              // The pending move is a Control+Shift hold for bilingual with the value 180, taken
              // from English and replacing the first default trigger.
              EXPECT_EQ(m.pendingMove()->trigger,
                        TriggerKind::modifierHold({ ModifierKey::control, ModifierKey::shift }, DictationMode::bilingual, 180));
              EXPECT_EQ(m.pendingMove()->from, DictationMode::english);
          } },
        { "04-keys-vux", {},
          [](OnboardingModel& m) {
              EXPECT_EQ(m.triggers(), Gallery::fiveTriggers());
              EXPECT_EQ(m.tidyKeys(), Gallery::sampleTidyKeys());
              EXPECT_TRUE(m.keyTest().ok);
          } },
        { "04-keys-typing-key", {},
          [](OnboardingModel& m) { EXPECT_EQ(m.keyMessage(), localized(QStringLiteral("keys.typingKey"))); } },
        { "02-permissions-retry", {},
          [](OnboardingModel& m) {
              EXPECT_EQ(m.permissions().microphone, MicrophoneStatus::authorized);
              EXPECT_FALSE(m.permissions().accessibility);
              // Only accessibility is offered a retry, since the microphone is already authorized.
              EXPECT_EQ(m.retryVisible(), std::set<Permission> { Permission::accessibility });
          } },
        { "06-voice-cards", {},
          [](OnboardingModel& m) {
              EXPECT_EQ(m.cards(), Gallery::sampleVoiceCards());
              EXPECT_EQ(m.savedCards(), Gallery::sampleVoiceCards());
              EXPECT_EQ(m.voiceStats(), Gallery::sampleVoiceStats());
              EXPECT_EQ(m.connections(), Gallery::sampleConnections());
          } },
        { "07-try-done", {}, [](OnboardingModel& m) { EXPECT_EQ(m.tryText(), Gallery::sampleTryText()); } },
    };
    // SCOPED_TRACE tags any failure with the shot name, because all cases share one test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        std::unique_ptr<OnboardingModel> model = freshModel();
        if (c.before)
            c.before(*model);
        const Gallery::Shot shot = shotNamed(QString::fromLatin1(c.shot));
        shot.configure(*model);
        c.check(*model);
        // Only writes: a second run leaves the same state.
        shot.configure(*model);
        // Same check after the second configure, so any state that builds up or toggles on reapply
        // fails here.
        c.check(*model);
    }
}

TEST_F(GalleryShotsTest, SampleDataIsBuiltOnceAndAsDescribed)
{
    // Equal addresses show that every call returns the same object, built once.
    EXPECT_EQ(&Gallery::sampleVocabulary(), &Gallery::sampleVocabulary());
    const VocabList& words = Gallery::sampleVocabulary();
    EXPECT_EQ(words, Gallery::sampleVocabulary());
    // The stats are fixed values, independent of the nine terms below.
    EXPECT_EQ(words.stats, (VocabList::Stats { 244, 100, 679 }));
    ASSERT_EQ(words.terms.size(), 9);
    qint64 counted = 0;
    // Every term is enabled, comes from gmail and slack, and has a count no greater than the one
    // before it, so the list is in descending order.
    for (qsizetype i = 0; i < words.terms.size(); ++i) {
        counted += words.terms[i].count;
        EXPECT_TRUE(words.terms[i].enabled);
        EXPECT_EQ(words.terms[i].sources, (QStringList { QStringLiteral("gmail"), QStringLiteral("slack") }));
        if (i > 0) {
            EXPECT_LE(words.terms[i].count, words.terms[i - 1].count);
        }
    }
    // The stats are the backend's, not counted here.
    EXPECT_NE(counted, words.stats.total);
    // Only the final term's flags and text are pinned: it is the manual entry.
    EXPECT_TRUE(words.terms.last().manual);
    EXPECT_EQ(words.terms.last().term, QStringLiteral("프라이데이"));

    // UTF-8 byte sizes pin the exact sample texts without repeating them here.
    EXPECT_EQ(Gallery::sampleVoiceCards().value(QStringLiteral("en")).toUtf8().size(), 282);
    EXPECT_EQ(Gallery::sampleVoiceCards().value(QStringLiteral("ko")).toUtf8().size(), 299);
    EXPECT_EQ(Gallery::sampleTryText().toUtf8().size(), 56);
    EXPECT_EQ(Gallery::previewProfile().id, QStringLiteral("preview"));
    EXPECT_EQ(Gallery::testerGuideProfile().guest, std::optional<bool>(true));
}

TEST_F(GalleryShotsTest, MeetingStatesOnTheGalleryCoordinator)
{
    // A fresh coordinator starts with no panel, in the idle phase, and reports the model and both
    // audio permissions as granted.
    std::unique_ptr<Gallery::Meetings> meetings = Gallery::makeMeetingCoordinator(session.defaults(), scheduler);
    MeetingCoordinator& coordinator = *meetings->coordinator;
    EXPECT_EQ(coordinator.panelKind(), std::nullopt);
    EXPECT_EQ(coordinator.phase(), MeetingPhase::idle);
    EXPECT_TRUE(coordinator.modelReady());
    EXPECT_TRUE(coordinator.microphoneAccessGranted());
    EXPECT_TRUE(coordinator.systemAudioAccessGranted());
    const QString baselineStatus = coordinator.statusMessage();

    // The shots are built against the fake clock; there are eight, and only the second of them
    // (index 1) is checked to be collapsed.
    const QList<Gallery::MeetingShot> shots = Gallery::meetingShots(scheduler.clock());
    ASSERT_EQ(shots.size(), 8);
    EXPECT_TRUE(shots[1].collapsed);
    EXPECT_FALSE(shots[2].collapsed);

    // The invitation shot sets the panel and the suggested app but leaves the status message as it
    // was.
    shots[0].configure(coordinator);
    EXPECT_EQ(coordinator.panelKind(), MeetingPanelKind::invitation);
    EXPECT_EQ(coordinator.suggestedApp(), QStringLiteral("Google Meet"));
    EXPECT_EQ(coordinator.statusMessage(), baselineStatus);

    // The recording shot clears the suggested app left by the invitation and sets its own elapsed
    // time and status.
    shots[1].configure(coordinator);
    EXPECT_EQ(coordinator.phase(), MeetingPhase::recording);
    EXPECT_EQ(coordinator.elapsedSeconds(), 742);
    EXPECT_EQ(coordinator.suggestedApp(), std::nullopt);
    EXPECT_EQ(coordinator.statusMessage(), MeetingTexts::recordingHere());

    // The countdown runs from the moment the state is applied.
    shots[3].configure(coordinator);
    // The deadline is 8 seconds after the clock's current time. After the fake uptime is moved 30
    // ahead, reapplying moves the deadline with it rather than keeping the first one.
    EXPECT_EQ(coordinator.autoStopDeadline(), scheduler.clock().now().addSecs(8));
    EXPECT_EQ(coordinator.elapsedSeconds(), 1167);
    scheduler.fakeClock().setUptime(scheduler.now() + 30);
    shots[3].configure(coordinator);
    EXPECT_EQ(coordinator.autoStopDeadline(), scheduler.clock().now().addSecs(8));

    // Shots 4 and 5 show a running transcription with audio detail and one pending item, point at
    // the sample transcript path, and clear any auto-stop deadline.
    for (int row : { 4, 5 }) {
        shots[row].configure(coordinator);
        const MeetingTranscriptionState transcription = coordinator.transcription();
        const auto* running = std::get_if<MeetingTranscriptionState::Running>(&transcription.value);
        ASSERT_TRUE(running && running->detail);
        EXPECT_EQ(running->detail->totalAudioSeconds(), 1167);
        EXPECT_EQ(running->pending, 1);
        EXPECT_EQ(coordinator.lastSavedURL(), Gallery::sampleTranscriptPath());
        EXPECT_EQ(coordinator.autoStopDeadline(), std::nullopt);
    }
    // A later progress update keeps the audio total that the shot wrote.
    Gallery::applyMeetingResultProgress(coordinator, QStringLiteral("/x"), 0.5, 3, 2);
    EXPECT_EQ(std::get<MeetingTranscriptionState::Running>(coordinator.transcription().value).detail->totalAudioSeconds(),
              1167);

    // The ready shot returns the transcription to idle, and the failed shot clears the saved path
    // and shows the microphone-denied status.
    shots[6].configure(coordinator);
    EXPECT_EQ(coordinator.transcription(), MeetingTranscriptionState::idle());
    EXPECT_EQ(coordinator.statusMessage(), MeetingTexts::transcriptReadyHere());
    shots[7].configure(coordinator);
    EXPECT_EQ(coordinator.phase(), MeetingPhase::failed);
    EXPECT_EQ(coordinator.lastSavedURL(), std::nullopt);
    EXPECT_EQ(coordinator.statusMessage(), MeetingTexts::microphoneDenied());
}

TEST_F(GalleryShotsTest, HUDErrorRowsSpeakTheLanguageInForce)
{
    // Runs each language in turn, so every error text must be the lookup of its key in the
    // language in force, and never empty.
    for (const QString& code : { QStringLiteral("ko"), QStringLiteral("en") }) {
        setUILanguage(code);
        for (const Gallery::HUDShot& shot : Gallery::hudShots()) {
            if (!shot.errorKey)
                continue;
            const HUDState state = Gallery::hudState(shot);
            const auto* error = std::get_if<HUDState::Error>(&state.value);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->text, localized(*shot.errorKey));
            EXPECT_FALSE(error->text.isEmpty());
        }
    }
    // 15 HUD shots against 14 levels: the two lists are not one-to-one.
    EXPECT_EQ(Gallery::hudShots().size(), 15);
    EXPECT_EQ(Gallery::hudLevels().size(), 14);
}

TEST(GalleryTables, FileNamesAndTheImageCount)
{
    // Names join the parts with dashes under a fixed prefix and end in .png.
    EXPECT_EQ(Gallery::onboardingFileName("01-signin", "ko", "light"), QStringLiteral("01-signin-ko-light.png"));
    EXPECT_EQ(Gallery::settingsFileName(SettingsNavigation::Pane::handsFree, "minimum", "en", "dark"),
              QStringLiteral("settings-handsFree-minimum-en-dark.png"));
    EXPECT_EQ(Gallery::emptyWordsFileName("en", "light"), QStringLiteral("settings-words-empty-en-light.png"));
    EXPECT_EQ(Gallery::hudFileName("error-mic", "ko", "dark"), QStringLiteral("hud-error-mic-ko-dark.png"));
    EXPECT_EQ(Gallery::menuHeaderFileName("en", "dark"), QStringLiteral("menu-header-en-dark.png"));
    // Seven settings panes make the full gallery.
    EXPECT_EQ(Gallery::expectedImageCount(7), 296);
    // Going from 6 to 7 panes adds 296 - 288 = 8 images.
    EXPECT_EQ(Gallery::expectedImageCount(6), 288);
}

// ---- the quiet collaborators

TEST(GalleryMeetingFakes, TheServiceStaysIdleAndAnnouncesNothing)
{
    // The gallery's meeting service completes every async call without leaving idle. It stores
    // what its setters receive and reports ready models and an idle transcription.
    GalleryMeetingService service;
    QSignalSpy changes(&service, &MeetingServiceProviding::changes);
    EXPECT_FALSE(service.keepsAudio());
    QCoro::waitFor(service.prepareModels());
    QCoro::waitFor(service.startRecording());
    EXPECT_EQ(service.phase(), MeetingPhase::idle);
    EXPECT_EQ(service.statusMessage(), MeetingTexts::audioStaysHere());
    QCoro::waitFor(service.stopRecording());
    service.resumePendingTranscriptions();
    service.cancelTranscription();
    EXPECT_EQ(service.lastSavedURL(), std::nullopt);
    EXPECT_EQ(service.lastTranscriptURL(), std::nullopt);
    EXPECT_TRUE(service.modelReady());
    EXPECT_TRUE(service.speakerModelReady());
    EXPECT_EQ(service.transcription(), MeetingTranscriptionState::idle());

    service.setKeepsAudio(true);
    EXPECT_TRUE(service.keepsAudio());
    service.setRecordingContext(RecordingMeetingContext { QStringLiteral("Call"), std::nullopt, std::nullopt });
    EXPECT_EQ(service.recordingContext()->appName, QStringLiteral("Call"));
    // No changes signal fires, not even for the setters.
    EXPECT_EQ(changes.count(), 0);
}

// The fake detector and calendar keep the callbacks they are given, so the getters return them,
// but starting, dismissing, stopping and requesting access never call them.
TEST(GalleryMeetingFakes, StoredCallbacksAreNeverCalled)
{
    int calls = 0;
    GalleryMeetingDetector detector;
    detector.setOnCandidate([&](const MeetingCandidate&) { ++calls; });
    detector.setOnPresence([&](const MeetingDetectionSnapshot&) { ++calls; });
    GalleryMeetingCalendar calendar;
    calendar.setOnEvents([&](const std::vector<CalendarMeeting>&) { ++calls; });
    calendar.setOnStatus([&](const QString&) { ++calls; });

    detector.start();
    detector.dismissCurrent();
    detector.stop();
    calendar.start();
    QCoro::waitFor(calendar.requestAccess());
    calendar.stop();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(detector.onCandidate() && detector.onPresence() && calendar.onEvents() && calendar.onStatus());
}

TEST_F(GalleryShotsTest, ACoordinatorOverTheFakesShowsOnlyWhatIsWrittenIntoIt)
{
    // The coordinator here uses the quiet fakes, so only the recording state the gallery writes
    // into it shows.
    std::unique_ptr<Gallery::Meetings> meetings = Gallery::makeMeetingCoordinator(session.defaults(), scheduler);
    Gallery::applyMeetingRecording(*meetings->coordinator);
    meetings->coordinator->startMonitoring();
    meetings->coordinator->setKeepAudioEnabled(true);
    // Advancing the fake scheduler while monitoring neither moves the elapsed time past 742 nor
    // changes the phase.
    scheduler.advance(10);
    meetings->coordinator->stopMonitoring();
    EXPECT_EQ(meetings->coordinator->phase(), MeetingPhase::recording);
    EXPECT_EQ(meetings->coordinator->elapsedSeconds(), 742);
    // Keep-audio reaches the fake service, since the coordinator was built over it.
    EXPECT_TRUE(meetings->service.keepsAudio());
}

} // namespace
