// Capturing keys through the real engine on an X server of the test's own: the real input
// tap and hot keys, XTest as the user's keyboard, a second raw X client holding a key.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "DictationEngine/DictationEngine.h"
#include "DictationEngine/fake/FakeAccessTokenProvider.h"
#include "DictationEngine/fake/FakeEngineBackend.h"
#include "DictationEngine/fake/FakeMicrophone.h"
#include "DictationEngine/fake/FakeTranscriptionSocket.h"
#include "DictationEngine/fake/InMemoryRecoveryStore.h"
#include "DictationEngine/fake/RecordingPaster.h"
#include "DictationEngine/fake/ScriptedPipeline.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/ActionKeyCard.h"
#include "Pelmor_Voice/CaptureKeyGuard.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingView.h"
#include "Pelmor_Voice/ShortcutCaptureBox.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeSoundPlayer.h"
#include "Platform/fake/FakeWorkspace.h"
#include "Platform/linux/X11GlobalHotKeys.h"
#include "Platform/linux/X11InputEventTap.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>
#include <QTest>

// Xlib last: its macros would break Qt's headers too.
#include "support/X11TestClient.h"

#include <X11/keysym.h>

namespace {

constexpr quint32 kControlOption = TriggerKind::modifierControl | TriggerKind::modifierOption;

class KeyCaptureOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        user = std::make_unique<X11TestClient>(server.displayName());
        ASSERT_TRUE(user->isOpen());
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        auth.start();
        api = std::make_unique<APIClient>(auth.service());
        monitor = std::make_unique<PermissionMonitor>(probe, auth.scheduler, [](Permission) {}, nullptr);
        store = std::make_unique<Defaults>(folder.filePath(QStringLiteral("settings.json")));

        QtScheduler& scheduler = QtScheduler::main();
        EngineServices services;
        auto microphone = std::make_shared<FakeMicrophone>();
        services.makeMicrophone = [microphone]() -> std::shared_ptr<EngineMicrophone> { return microphone; };
        services.makeBackend = [&scheduler](const QUrl& url, std::shared_ptr<AccessTokenProvider>,
                                            std::shared_ptr<RecentContext>) {
            return EngineBackendObjects { std::make_shared<FakeEngineBackend>(url),
                                          std::make_shared<FakeTranscriptionSocket>(scheduler),
                                          std::make_shared<ScriptedPipeline>() };
        };
        const QByteArray display = server.displayName();
        services.makeInputTap = [display] { return std::make_unique<X11InputEventTap>(SystemClock::shared(), display); };
        services.hotKeys = std::make_shared<X11GlobalHotKeys>(SystemClock::shared(), display);
        services.sounds = std::make_shared<FakeSoundPlayer>();
        services.permissions = std::make_shared<FakePermissionProbe>();
        services.workspace = std::make_shared<FakeWorkspace>();
        services.paster = std::make_shared<RecordingPaster>();
        services.pasteboard = std::make_shared<FakePasteboard>();
        services.recovery = std::make_shared<InMemoryRecoveryStore>(scheduler.clock());
        services.defaults = store.get();
        engine = std::make_unique<DictationEngine>(scheduler, std::move(services));
        engine->setOnStateChange([this](const EngineState& state) {
            if (const std::optional<DictationMode> mode = state.mode())
                turnModes.append(*mode);
        });
        EngineConfiguration configuration;
        configuration.apiBaseURL = QUrl(QStringLiteral("https://backend.invalid/v1"));
        configuration.triggers = TriggerKind::defaultTriggers();
        engine->start(configuration, std::make_shared<FakeAccessTokenProvider>());

        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, *engine, *store, nullptr);
        OnboardingModel::Callbacks callbacks;
        callbacks.applyTidyKeys = [](const QList<TidyShortcut>&) { return QList<TidyShortcut>(); };
        model->setCallbacks(std::move(callbacks));
    }

    void TearDown() override
    {
        model.reset();
        if (engine)
            engine->stop();
    }

    bool waitFor(const std::function<bool()>& done, int ms = 5000) { return TestEnvironment::waitUntil(done, ms); }
    void controlAlt(KeySym key)
    {
        user->key(XK_Control_L, true);
        user->key(XK_Alt_L, true);
        user->tap(key);
        user->key(XK_Alt_L, false);
        user->key(XK_Control_L, false);
    }
    bool captureEnds() { return waitFor([this] { return !model->capturing(); }); }

    PrivateXServer server;
    std::unique_ptr<X11TestClient> user;
    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    FakePermissionProbe probe;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<PermissionMonitor> monitor;
    QTemporaryDir folder;
    std::unique_ptr<Defaults> store;
    std::unique_ptr<DictationEngine> engine;
    std::unique_ptr<OnboardingModel> model;
    QList<DictationMode> turnModes;
};

} // namespace

TEST_F(KeyCaptureOnX11, ControlAltJCapturedForEnglishIsStoredAndThenStartsAnEnglishTurn)
{
    model->startCapture(DictationMode::english, TriggerKind::defaultTriggers().last());
    controlAlt(XK_j);
    ASSERT_TRUE(captureEnds());
    const TriggerKind controlAltJ = TriggerKind::key(38, kControlOption, DictationMode::english);
    EXPECT_FALSE(model->keyMessage()) << model->keyMessage().value_or(QString()).toStdString();
    EXPECT_EQ(model->triggersFor(DictationMode::english), QList<TriggerKind> { controlAltJ });
    ASSERT_TRUE(store->flush());
    const Defaults reread(store->filePath());
    EXPECT_EQ(StoredEngineSettings::triggers(reread), model->triggers());

    user->key(XK_Control_L, true);
    user->key(XK_Alt_L, true);
    user->key(XK_j, true);
    EXPECT_TRUE(waitFor([this] { return turnModes.contains(DictationMode::english); }));
    user->key(XK_j, false);
    user->key(XK_Alt_L, false);
    user->key(XK_Control_L, false);
}

TEST_F(KeyCaptureOnX11, AKeyAnotherClientHoldsAndAKeyWithoutAStoredCodeAreRefused)
{
    X11TestClient other(server.displayName());
    ASSERT_TRUE(other.isOpen());
    XGrabKey(other.display(), other.keyCode(XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other.display()), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other.display(), False);

    model->startCapture(DictationMode::english, TriggerKind::defaultTriggers().last());
    controlAlt(XK_k);
    ASSERT_TRUE(captureEnds());
    EXPECT_EQ(model->keyMessage(), localized("keys.capture.taken", QStringLiteral("Ctrl + Alt + K")));
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
    EXPECT_FALSE(store->contains(QStringLiteral("triggers")));

    ASSERT_NE(user->keyCode(XK_Scroll_Lock), 0) << "the server's keymap has Scroll Lock";
    model->startCapture(DictationMode::english, TriggerKind::defaultTriggers().last());
    user->tap(XK_Scroll_Lock);
    ASSERT_TRUE(captureEnds());
    EXPECT_EQ(model->keyMessage(), localized("keys.capture.unusable"));
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
    EXPECT_FALSE(store->contains(QStringLiteral("triggers")));
}

TEST_F(KeyCaptureOnX11, ReturnPressedForACaptureLeavesTheOnboardingStep)
{
    model->start(OnboardingStep::keys);
    OnboardingView view(*model, UILanguageObserver::shared());
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* step = qobject_cast<KeysStep*>(view.pageWidget());
    ASSERT_TRUE(step);
    ASSERT_TRUE(model->isStepReady()) << "Continue is enabled: the mode has triggers";

    QTest::mouseClick(step->card(false)->keyBox(), Qt::LeftButton);
    ASSERT_TRUE(model->capturing());
    // The user's Return reaches the tap (the capture) and, as a key event, our window: the
    // application here draws offscreen, so its copy is handed over by hand, before and after
    // the capture's answer.
    QTest::keyClick(&view, Qt::Key_Return);
    user->tap(XK_Return);
    ASSERT_TRUE(captureEnds());
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(model->step(), OnboardingStep::keys);
    EXPECT_EQ(model->keyMessage(), localized("keys.typingKey"));

    // A Return of its own, a moment later, presses Continue.
    auth.scheduler.advance(CaptureKeyGuard::graceSeconds);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_NE(model->step(), OnboardingStep::keys);
    model->stop();
}
