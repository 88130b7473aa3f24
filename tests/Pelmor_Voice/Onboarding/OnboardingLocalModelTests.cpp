// The onboarding model's on-device speech model: its status from the coordinator's model
// setup and the engine, the preparation with its free-space rule, the switch between local
// and cloud dictation, and the model setup straight over the meeting service.
#include "Pelmor_Voice/APIClientHarness.h"
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "DictationEngine/LocalDictationTranscriber.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/CoordinatorModelSetup.h"
#include "Pelmor_Voice/Menu/ShellTestDoubles.h"
#include "Pelmor_Voice/MeetingModelSetup.h"
#include "Pelmor_Voice/MeetingServiceModelSetup.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/CancellableSleep.h"
#include "Platform/fake/FakeKeyboardLayout.h"
#include "Platform/fake/FakePermissionProbe.h"

#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Readiness is set at construction and stays a public field. Prewarm calls are counted so a test
// can tell whether an ended preparation warmed the model.
class CountingTranscriber final : public LocalDictationTranscriber {
public:
    explicit CountingTranscriber(bool ready)
        : ready(ready)
    {
    }
    QString backendID() const override { return QStringLiteral("test"); }
    bool isReady() const override { return ready; }
    QCoro::Task<QString> transcribe(QByteArray, DictationMode, QStringList, CancellationToken) override
    {
        co_return QString();
    }
    QCoro::Task<void> prewarm() override
    {
        ++prewarms;
        co_return;
    }
    QCoro::Task<void> unload() override { co_return; }

    bool ready;
    int prewarms = 0;
};

// The coordinator's model setup as a test steers it: its state, and what a preparation does.
class FakeModelSetup final : public MeetingModelSetup {
public:
    bool modelReady() const override { return ready; }
    MeetingPhase phase() const override { return currentPhase; }
    double setupProgress() const override { return progress; }
    // Records the showSetup flag, then awaits the test's behaviour if one is set. The preparation
    // ends only when that behaviour does; with none, it ends at once.
    QCoro::Task<void> prepareModels(bool showSetup) override
    {
        showSetups.append(showSetup);
        if (onPrepare) {
            QCoro::Task<void> behaviour = onPrepare();
            co_await std::move(behaviour);
        }
    }
    QMetaObject::Connection observeChanges(const QObject* context, std::function<void()> observer) override
    {
        // The relay's name changes once per announcement: a signal without a class of its own.
        return QObject::connect(&relay, &QObject::objectNameChanged, context,
                                [observer = std::move(observer)](const QString&) { observer(); });
    }
    // Each call sets a new number as the name, so every call is a real name change and reaches the
    // observers.
    void announce() { relay.setObjectName(QString::number(++announcements)); }

    // State the test sets directly; the model reads it through the overrides above.
    bool ready = false;
    MeetingPhase currentPhase = MeetingPhase::idle;
    double progress = 0;
    // One entry per prepareModels call, so its size counts the preparations started.
    QList<bool> showSetups;
    std::function<QCoro::Task<void>()> onPrepare;
    QObject relay;
    int announcements = 0;
};

// Shared by the local-model tests. The account, monitor and coordinator fake live across make()
// calls, while the onboarding model is rebuilt.
class OnboardingLocalModelTest : public ::testing::Test {
protected:
    OnboardingLocalModelTest() { language.defaults().setString(Localization::settingKey(), QStringLiteral("en")); }

    // A new model each call; the account (signed out unless asked) is set up on the first.
    OnboardingModel& make(bool signedIn = false)
    {
        // The account and the monitor are set up only on the first call. Later calls ignore
        // signedIn and keep the first account.
        if (!monitor) {
            if (signedIn)
                t.startSignedIn();
            else
                t.startSignedOut();
            monitor = std::make_unique<PermissionMonitor>(probe, t.h.scheduler, [](Permission) {}, nullptr);
        }
        // The old model is destroyed before the new one is built, so two models never coexist.
        model.reset();
        model = std::make_unique<OnboardingModel>(t.auth(), t.client(), *monitor, engine, *t.h.defaults, layout);
        OnboardingModel::Callbacks callbacks;
        callbacks.onAuthChanged = [this] { log->add(QStringLiteral("onAuthChanged")); };
        model->setCallbacks(std::move(callbacks));
        // Only the error slot is filled. Each error is logged as its code, with ":local" appended
        // when counted in local mode.
        model->setStatsRecorder({ {}, [this](const QString& code, bool localMode) {
                                     recordedErrors.append(code + (localMode ? QStringLiteral(":local") : QString()));
                                 } });
        // The model measures free space through this provider, so a test controls it by setting
        // freeBytes, including to nothing measured.
        model->setDiskSpaceProvider([this] { return freeBytes; });
        return *model;
    }
    // Lets the posted work and finished tasks run.
    void settle()
    {
        // Runs posted work, then spins the event loop for the full 20 because the condition never
        // holds. That lets finished coroutines resume.
        t.h.scheduler.runPending();
        t.h.spinUntil([] { return false; }, 20);
    }
    std::optional<QString> failed() const { return localized(QStringLiteral("ob.localModel.failed")); }

    ShellTestSupport::LanguageScope language;
    APIClientHarness t;
    FakePermissionProbe probe;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEngine engine { log };
    std::shared_ptr<FakeKeyboardLayout> layout = std::make_shared<FakeKeyboardLayout>();
    FakeModelSetup meetings;
    std::unique_ptr<PermissionMonitor> monitor;
    std::unique_ptr<OnboardingModel> model;
    // 50 GB by default, far above the limit, so preparations proceed unless a test lowers it.
    std::optional<qint64> freeBytes = 50'000'000'000;
    QStringList recordedErrors;
};

} // namespace

TEST_F(OnboardingLocalModelTest, BelowOnePointFiveGigabytesThePreparationIsRefused)
{
    struct Case {
        std::optional<qint64> free;
        std::optional<QString> shown; // the free space in the message; none: the preparation starts
    };
    // Refused strictly below 1'500'000'000 bytes; exactly that amount starts. The message shows
    // gigabytes of 10^9 bytes to one decimal, so 1'499'999'999 shows as "1.5". 12'345 and -1 both
    // show "0.0".
    const Case cases[] = {
        { 1'499'999'999, QStringLiteral("1.5") },
        { 12'345, QStringLiteral("0.0") },
        { -1, QStringLiteral("0.0") },
        { 1'500'000'000, std::nullopt },
        { std::nullopt, std::nullopt }, // nothing measured: never refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free ? std::to_string(*c.free) : "none");
        OnboardingModel& m = make();
        // Each case builds a fresh model, which must be attached again. meetings is shared, so its
        // record is cleared.
        m.attachMeetings(&meetings);
        meetings.showSetups.clear();
        recordedErrors.clear();
        freeBytes = c.free;
        m.startLocalModelDownload();
        settle();
        if (c.shown) {
            EXPECT_EQ(m.localModelError(), localized(QStringLiteral("ob.localModel.lowDisk"), *c.shown));
            EXPECT_TRUE(meetings.showSetups.isEmpty());
            EXPECT_EQ(recordedErrors, QStringList { "model_download_failed:local" });
        } else {
            EXPECT_EQ(meetings.showSetups, QList<bool> { false }) << "the coordinator shows no setup card of its own";
        }
    }
}

// With no coordinator attached, starting fails with the generic message and records the error.
TEST_F(OnboardingLocalModelTest, WithoutACoordinatorTheStartFailsAndTheStatusKeepsItsProgress)
{
    OnboardingModel& m = make();
    m.startLocalModelDownload();
    EXPECT_EQ(m.localModelError(), failed());
    EXPECT_EQ(recordedErrors, QStringList { "model_download_failed:local" });

    // A preparation under way, then the coordinator goes: the refresh leaves its progress.
    meetings.currentPhase = MeetingPhase::preparing;
    meetings.progress = 0.25;
    m.attachMeetings(&meetings);
    ASSERT_TRUE(m.localModelDownloading());
    m.attachMeetings(nullptr);
    m.refreshLocalModelStatus();
    EXPECT_TRUE(m.localModelDownloading());
    EXPECT_DOUBLE_EQ(m.localModelProgress(), 0.25);

    // A preview model counts nothing.
    OnboardingModel& preview = make();
    preview.setPreview(true);
    recordedErrors.clear();
    preview.startLocalModelDownload();
    EXPECT_EQ(preview.localModelError(), failed());
    EXPECT_TRUE(recordedErrors.isEmpty());
}

TEST_F(OnboardingLocalModelTest, ASecondStartWhileOneRunsChangesNothing)
{
    OnboardingModel& m = make();
    m.attachMeetings(&meetings);
    // The preparation reads "preparing" for 30 s of fake time, then ends idle with the model
    // ready.
    meetings.onPrepare = [this]() -> QCoro::Task<void> {
        meetings.currentPhase = MeetingPhase::preparing;
        QCoro::Task<void> wait = sleepFor(t.h.scheduler, 30, CancellationToken());
        co_await std::move(wait);
        meetings.currentPhase = MeetingPhase::idle;
        meetings.ready = true;
    };
    m.startLocalModelDownload();
    // Right after the start the model shows a download under way at progress 0.0.
    EXPECT_TRUE(m.localModelDownloading());
    EXPECT_DOUBLE_EQ(m.localModelProgress(), 0.0);

    freeBytes = 1; // would refuse, were it asked
    // Ignored while one runs, with no space check, no error and no second preparation.
    m.startLocalModelDownload();
    EXPECT_FALSE(m.localModelError());
    EXPECT_EQ(meetings.showSetups.size(), 1);

    // 31 s takes the fake clock past the 30 s sleep, so the preparation ends.
    t.h.advance(31);
    settle();
    EXPECT_TRUE(m.localModelReady());
    EXPECT_FALSE(m.localModelDownloading());
}

TEST_F(OnboardingLocalModelTest, AnEndedPreparationWarmsAReadyModelAndReportsAMissingOne)
{
    for (const bool readyAfter : { true, false }) {
        SCOPED_TRACE(readyAfter);
        // The transcriber starts not ready, so readiness after the preparation comes from the
        // coordinator alone.
        auto transcriber = std::make_shared<CountingTranscriber>(false);
        engine.transcriber = transcriber;
        OnboardingModel& m = make();
        recordedErrors.clear();
        meetings.ready = false;
        m.attachMeetings(&meetings);
        // The preparation ends at once with full progress; readyAfter decides whether a model is
        // there.
        meetings.onPrepare = [this, readyAfter]() -> QCoro::Task<void> {
            meetings.ready = readyAfter;
            meetings.progress = 1;
            co_return;
        };
        m.startLocalModelDownload();
        settle();
        EXPECT_EQ(m.localModelReady(), readyAfter);
        EXPECT_FALSE(m.localModelDownloading());
        EXPECT_EQ(transcriber->prewarms, readyAfter ? 1 : 0);
        EXPECT_EQ(m.localModelError(), readyAfter ? std::nullopt : failed());
        EXPECT_EQ(recordedErrors, readyAfter ? QStringList() : QStringList { "model_download_failed:local" });
    }
}

// The coordinator answers at once while it records, or while it prepares for someone
// else: the model follows its phase and reports nothing yet.
TEST_F(OnboardingLocalModelTest, ABusyCoordinatorIsNoFailure)
{
    struct Case {
        MeetingPhase phase;
        bool fails;
        bool downloading;
    };
    // After prepareModels returns, recording and finalizing count as busy, neither failing nor
    // downloading. Preparing counts as downloading. Idle or failed without a model is a failure
    // with one recorded error.
    const Case cases[] = {
        { MeetingPhase::recording, false, false },
        { MeetingPhase::finalizing, false, false },
        { MeetingPhase::preparing, false, true },
        { MeetingPhase::failed, true, false },
        { MeetingPhase::idle, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.phase).toStdString());
        OnboardingModel& m = make();
        recordedErrors.clear();
        meetings.currentPhase = MeetingPhase::idle;
        m.attachMeetings(&meetings);
        // The case is copied into the lambda, since the loop variable changes on each pass.
        meetings.onPrepare = [this, c]() -> QCoro::Task<void> {
            meetings.currentPhase = c.phase;
            co_return;
        };
        m.startLocalModelDownload();
        settle();
        EXPECT_EQ(m.localModelError().has_value(), c.fails);
        EXPECT_EQ(recordedErrors.size(), c.fails ? 1 : 0);
        EXPECT_EQ(m.localModelDownloading(), c.downloading);
    }
}

TEST_F(OnboardingLocalModelTest, AReadyTranscriberWinsOverTheCoordinatorAndChangesAreFollowed)
{
    // A ready transcriber makes the model count as ready even while the coordinator has none.
    engine.transcriber = std::make_shared<CountingTranscriber>(true);
    OnboardingModel& m = make();
    meetings.ready = false;
    m.attachMeetings(&meetings);
    EXPECT_TRUE(m.localModelReady());

    // Swapping the transcriber changes nothing by itself. The announcement makes the model re-read
    // both sources.
    engine.transcriber = std::make_shared<CountingTranscriber>(false);
    meetings.currentPhase = MeetingPhase::preparing;
    meetings.progress = 0.4;
    meetings.announce();
    EXPECT_FALSE(m.localModelDownloading()) << "read after the coordinator's change, on the main thread";
    // After settling, the announced state is read: preparing at 0.4, and no longer ready, since
    // the new transcriber is not.
    settle();
    EXPECT_TRUE(m.localModelDownloading());
    EXPECT_DOUBLE_EQ(m.localModelProgress(), 0.4);
    EXPECT_FALSE(m.localModelReady());

    // Ready and idle on the coordinator side, so the model is ready and no longer downloading.
    meetings.ready = true;
    meetings.currentPhase = MeetingPhase::idle;
    meetings.announce();
    settle();
    EXPECT_TRUE(m.localModelReady());
    EXPECT_FALSE(m.localModelDownloading());

    // A dropped model stops listening; the coordinator keeps going.
    model.reset();
    meetings.announce();
    settle();
}

// storedLocal empty means the local-dictation key is not stored at all; starts is whether a
// preparation is expected.
struct EnsureCase {
    const char* name;
    bool signedIn;
    std::optional<bool> storedLocal;
    bool preview;
    bool starts;
};

class EnsureLocalModelTest : public OnboardingLocalModelTest, public ::testing::WithParamInterface<EnsureCase> {};

TEST_P(EnsureLocalModelTest, TheModelIsFetchedOnlyForUsersWhoDictateOnTheDevice)
{
    const EnsureCase& c = GetParam();
    if (c.storedLocal)
        t.h.defaults->setBool(StoredEngineSettings::localDictationKey(), *c.storedLocal);
    // This is the first make() in the test, so it sets up the account as the case asks.
    OnboardingModel& m = make(c.signedIn);
    ASSERT_EQ(t.auth().isSignedIn(), c.signedIn);
    m.setPreview(c.preview);
    m.attachMeetings(&meetings);
    // The preparation succeeds at once, so no case should show an error.
    meetings.onPrepare = [this]() -> QCoro::Task<void> {
        meetings.ready = true;
        co_return;
    };
    m.ensureLocalModel();
    settle();
    EXPECT_EQ(meetings.showSetups.size(), c.starts ? 1 : 0);
    EXPECT_FALSE(m.localModelError());
}

// Signed in, only a stored true fetches the model. Signed out, it is fetched even with cloud
// stored. A preview never fetches.
INSTANTIATE_TEST_SUITE_P(Users, EnsureLocalModelTest,
                         ::testing::Values(EnsureCase { "SignedInCloud", true, false, false, false },
                                           EnsureCase { "SignedInNothingStored", true, std::nullopt, false, false },
                                           EnsureCase { "SignedInLocal", true, true, false, true },
                                           EnsureCase { "SignedOutCloudStored", false, false, false, true },
                                           EnsureCase { "Preview", false, true, true, false }),
                         [](const ::testing::TestParamInfo<EnsureCase>& info) { return std::string(info.param.name); });

TEST_F(OnboardingLocalModelTest, AReadyModelIsNotFetchedAgain)
{
    // The coordinator already has a model, so ensureLocalModel starts no preparation.
    OnboardingModel& m = make();
    meetings.ready = true;
    m.attachMeetings(&meetings);
    m.ensureLocalModel();
    settle();
    EXPECT_TRUE(meetings.showSetups.isEmpty());
}

TEST_F(OnboardingLocalModelTest, SwitchingModesStoresTellsTheEngineAndOnlyLocalFetchesTheModel)
{
    OnboardingModel& m = make(true);
    m.attachMeetings(&meetings);
    // Stores true, starts one preparation, and tells the engine before calling onAuthChanged.
    m.useLocalDictation();
    settle();
    // The default passed is the opposite of the expected value, so a missing key would fail the
    // check.
    EXPECT_TRUE(t.h.defaults->boolValue(StoredEngineSettings::localDictationKey(), false));
    EXPECT_EQ(meetings.showSetups.size(), 1);
    EXPECT_TRUE(log->containsInOrder({ "engine.setLocalDictationEnabled:true", "onAuthChanged" }));

    meetings.ready = true;
    meetings.announce();
    settle();
    ASSERT_TRUE(m.localModelReady());
    // Cloud stores false and tells the engine, but keeps the model and starts no preparation.
    m.useCloudDictation();
    settle();
    EXPECT_FALSE(t.h.defaults->boolValue(StoredEngineSettings::localDictationKey(), true));
    EXPECT_TRUE(log->containsInOrder({ "engine.setLocalDictationEnabled:false", "onAuthChanged" }));
    EXPECT_TRUE(m.localModelReady()) << "the model stays on disk";
    EXPECT_EQ(meetings.showSetups.size(), 1);
}

TEST_F(OnboardingLocalModelTest, FreeSpaceIsMeasuredOnTheNearestExistingFolder)
{
    QTemporaryDir folder;
    // The path does not exist, so the space is measured on the nearest folder that does, here the
    // temporary folder.
    const std::optional<qint64> measured = OnboardingModel::diskSpaceAt(folder.filePath("not/yet/made/MeetingModels"));
    ASSERT_TRUE(measured);
    const qint64 available = QStorageInfo(folder.path()).bytesAvailable();
    EXPECT_GT(*measured, 0);
    // The two reads happen at different moments, so free space may change between them; 200 MB of
    // slack allows for that.
    EXPECT_LT(std::abs(*measured - available), 200'000'000) << "the same volume";
    EXPECT_TRUE(OnboardingModel::defaultDiskSpace());
}

// ---- the model setup over the meeting service alone

TEST_F(OnboardingLocalModelTest, TheServiceSetupPreparesThroughTheMeetingService)
{
    // The fake service sits behind the real service-backed setup, so the setup's own phase
    // handling is what is checked.
    FakeMeetingService service;
    MeetingServiceModelSetup setup(service);
    OnboardingModel& m = make();
    m.attachMeetings(&setup);

    // While the service prepares, the setup reads "preparing" with the service's progress.
    service.onPrepareModels = [&]() -> QCoro::Task<void> {
        service.setSetupProgress(0.5);
        QCoro::Task<void> wait = sleepFor(t.h.scheduler, 10, CancellationToken());
        co_await std::move(wait);
        service.setModelReady(true);
        service.setSetupProgress(1);
    };
    m.startLocalModelDownload();
    settle();
    EXPECT_EQ(setup.phase(), MeetingPhase::preparing);
    EXPECT_TRUE(m.localModelDownloading());
    EXPECT_DOUBLE_EQ(m.localModelProgress(), 0.5);

    // A second preparation while one runs is refused by the setup itself.
    QCoro::Task<void> again = setup.prepareModels(false);
    EXPECT_EQ(service.prepareCount, 1);

    // 11 s takes the fake clock past the 10 s wait.
    t.h.advance(11);
    settle();
    EXPECT_EQ(setup.phase(), MeetingPhase::idle);
    EXPECT_TRUE(m.localModelReady());
    EXPECT_FALSE(m.localModelDownloading());
    EXPECT_FALSE(m.localModelError());
}

TEST_F(OnboardingLocalModelTest, TheServiceSetupReportsAFailureAndRefusesWhileRecording)
{
    FakeMeetingService service;
    MeetingServiceModelSetup setup(service);
    OnboardingModel& m = make();
    m.attachMeetings(&setup);

    // While the service records, the setup never calls it and the model reports no error.
    service.setPhase(MeetingPhase::recording);
    m.startLocalModelDownload();
    settle();
    EXPECT_EQ(service.prepareCount, 0);
    EXPECT_FALSE(m.localModelError()) << "a recording is no failure";

    service.setPhase(MeetingPhase::idle);
    // A model-download failure from the service turns the setup's phase to failed. The model shows
    // the generic message and records one error.
    service.prepareFailure = MeetingEngineError(MeetingEngineError::Kind::modelDownload);
    m.startLocalModelDownload();
    settle();
    EXPECT_EQ(service.prepareCount, 1);
    EXPECT_EQ(setup.phase(), MeetingPhase::failed);
    EXPECT_EQ(m.localModelError(), failed());
    EXPECT_EQ(recordedErrors, QStringList { "model_download_failed:local" });

    // A service that went back to idle still shows the failure until the next try.
    service.setPhase(MeetingPhase::idle);
    EXPECT_EQ(setup.phase(), MeetingPhase::failed);
    // The next try ends with the model ready and the setup back at idle.
    m.startLocalModelDownload();
    settle();
    EXPECT_TRUE(m.localModelReady());
    EXPECT_EQ(setup.phase(), MeetingPhase::idle);
}

TEST_F(OnboardingLocalModelTest, TheCoordinatorsSetupIsReadAndStartedThroughItsSeam)
{
    QStringList journal;
    // The coordinator fake writes each call into journal; the setup reads its ready flag.
    FakeMeetingCoordinator coordinator(journal, t.h.scheduler);
    coordinator.ready = true;
    CoordinatorModelSetup setup(coordinator);
    OnboardingModel& m = make();
    m.attachMeetings(&setup);
    EXPECT_TRUE(m.localModelReady());

    coordinator.ready = false;
    // The fake's preparation only journals the call and leaves ready false, so the model ends idle
    // without a model.
    m.startLocalModelDownload();
    settle();
    EXPECT_EQ(journal, QStringList { "meetings.prepareModels" });
    EXPECT_EQ(m.localModelError(), failed()) << "idle without a model after the preparation";
}
