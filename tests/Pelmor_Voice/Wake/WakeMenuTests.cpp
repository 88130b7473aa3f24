// The wake item of the status menu in the running application: made at launch for an
// engine with hands-free turns, shown for the targets file or the developer switch.
#include "../App/AppHarness.h"
#include "../ShellTestSupport.h"
#include "RecordingHandsFreeEngine.h"

#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/HandsFreePane.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/SettingsView.h"
#include "Pelmor_Voice/SettingsWindow.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StatusMenu.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Pelmor_Voice/WakeController.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakeApplicationLauncher.h"
#include "Platform/fake/FakePartialSpeechRecognizer.h"
#include "Platform/fake/FakeSyntheticKeyboard.h"
#include "Platform/fake/FakeWorkspace.h"

#include <QAction>
#include <QFile>
#include <QMenu>

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Scans only the visible actions, in menu order, and returns the first whose text matches exactly,
// or nullptr when none does. A hidden item therefore counts as absent, which is what the tests
// below mean by "no item".
QAction* actionTitled(const QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->isVisible() && action->text() == title)
            return action;
    }
    return nullptr;
}

// Builds the running application with a wake controller of the test's choosing, then installs the
// status menu on its delegate, so each test reads the menu the application itself shows.
class WakeMenuTest : public ::testing::Test {
protected:
    // With `handsFreeEngine` true the controller is built directly over the recording hands-free
    // engine. With false, WakeController::make decides from the application's engine, and the test
    // for an engine without hands-free turns expects that to yield no controller.
    void make(bool handsFreeEngine)
    {
        app.installHooks = false;
        app.makeWakeController = [this, handsFreeEngine](DictationEngineProtocol& engine) {
            auto collaborators = [this](HandsFreeEngine& handsFree) {
                return WakeController::Collaborators {
                    .scheduler = app.auth.scheduler,
                    .engine = handsFree,
                    .workspace = workspace,
                    .launcher = launcher,
                    .accessibility = accessibility,
                    .keyboard = keyboard,
                    .defaults = *app.auth.defaults,
                    .targetsPath = targetsPath(),
                    .recognizer = &recognizer,
                };
            };
            // The application's engine here is a recording stand-in: the hands-free one
            // stands beside it, as the real engine is both.
            return handsFreeEngine ? std::make_unique<WakeController>(collaborators(this->handsFree))
                                   : WakeController::make(engine, collaborators);
        };
        // The application must be made before the menu controller, which takes its delegate.
        AppDelegate& delegate = app.make();
        controller = std::make_unique<StatusMenuController>(delegate, pasteboard, workspace);
        // Installed only after the delegate exists; the tests then wait for the menu to catch up
        // with targets and switches.
        controller->install();
    }

    // The same path is handed to the controller as `targetsPath`, so writing here changes what the
    // running controller reads.
    QString targetsPath() const { return app.folder.filePath(QStringLiteral("wake-targets.json")); }
    // Truncates any earlier contents, so rewriting with "[]" replaces the targets rather than
    // appending to them.
    void writeTargets(const QByteArray& bytes)
    {
        QFile file(targetsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // The bridge is one shared object for the whole process, so arming and live-test state are
    // cleared before each test and again after it, keeping one test's state out of the next.
    WakeMenuTest()
    {
        HandsFreeCursorBridge::shared().setTestArmed(false);
        HandsFreeCursorBridge::shared().resetLiveTest();
    }
    ~WakeMenuTest() override
    {
        HandsFreeCursorBridge::shared().setTestArmed(false);
        HandsFreeCursorBridge::shared().resetLiveTest();
    }

    ShellTestSupport::LanguageScope language;
    FakePartialSpeechRecognizer recognizer;
    // Before the application: its wake controller uses them until it goes.
    RecordingHandsFreeEngine handsFree;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeApplicationLauncher launcher;
    FakeAccessibilityReader accessibility;
    FakeSyntheticKeyboard keyboard;
    // Declared after the fakes so it is destroyed before them.
    AppHarness app;
    // Declared last, so it is destroyed first, before the application whose delegate it holds.
    std::unique_ptr<StatusMenuController> controller;
};

} // namespace

TEST_F(WakeMenuTest, TheTargetsFileShowsTheItemWithItsLabelAndTheItemTogglesWake)
{
    // The label's surrounding spaces are expected to be trimmed: " QA " shows in the title as "
    // (QA)".
    writeTargets(R"({"menuLabel":" QA ","targets":[{"id":"notes","bundleID":"org.gnome.TextEditor"}]})");
    make(true);
    ASSERT_TRUE(app.launch());
    ASSERT_NE(app.delegate->wakeController(), nullptr);
    const QString title = localized(QStringLiteral("menu.wakeWords")) + QStringLiteral(" (QA)");
    // The menu follows the targets file asynchronously, so the test spins until the titled item
    // appears rather than checking at once.
    ASSERT_TRUE(app.spinUntil([&] { return actionTitled(controller->menu().menu(), title) != nullptr; }));
    QAction* item = actionTitled(controller->menu().menu(), title);
    EXPECT_FALSE(item->isChecked());

    // Each trigger toggles the stored wake switch. The reads pass the opposite fallback, so each
    // assertion passes only on a value actually written.
    item->trigger();
    EXPECT_TRUE(app.auth.defaults->boolValue(WakeController::wakeEnabledKey(), false));
    // Looked up again after the trigger, so the assertion reads whatever item the menu shows after
    // the toggle.
    item = actionTitled(controller->menu().menu(), title);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_FALSE(app.auth.defaults->boolValue(WakeController::wakeEnabledKey(), true));

    // The file's targets go: so does the item.
    writeTargets("[]");
    // Rewriting the file without targets makes the item go while the application runs. No relaunch
    // happens.
    EXPECT_TRUE(app.spinUntil([&] { return !actionTitled(controller->menu().menu(), title); }));
}

TEST_F(WakeMenuTest, TheDeveloperSwitchShowsTheItemWithoutAFile)
{
    make(true);
    ASSERT_TRUE(app.launch());
    const QString title = localized(QStringLiteral("menu.wakeWords"));
    // Spins for a fixed while on a condition that is never true, so any late menu update has had
    // time to happen before absence is asserted.
    app.spinUntil([] { return false; }, 200);
    EXPECT_EQ(actionTitled(controller->menu().menu(), title), nullptr);
    // Without a targets file there is no label suffix, so the title is the bare localized text.
    app.auth.defaults->setBool(WakeController::wakeDeveloperEnabledKey(), true);
    EXPECT_TRUE(app.spinUntil([&] { return actionTitled(controller->menu().menu(), title) != nullptr; }));
}

TEST_F(WakeMenuTest, AnEngineWithoutHandsFreeTurnsGetsNoControllerAndNoItem)
{
    writeTargets(R"({"targets":[{"id":"notes","bundleID":"org.gnome.TextEditor"}]})");
    make(false);
    // Even with both a targets file and the developer switch, the engine alone decides: no
    // controller, and so no item.
    app.auth.defaults->setBool(WakeController::wakeDeveloperEnabledKey(), true);
    ASSERT_TRUE(app.launch());
    EXPECT_EQ(app.delegate->wakeController(), nullptr);
    app.spinUntil([] { return false; }, 200);
    EXPECT_EQ(actionTitled(controller->menu().menu(), localized(QStringLiteral("menu.wakeWords"))), nullptr);
}

// ---- hands-free turns through the running application

namespace {

// The one running application these tests put in front. Its identifier is what the engine's turns
// are expected to target.
const RunningApplication kEditor { 4100, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor") };

// Mono 16-bit little-endian PCM at 24000 samples a second, alternating between +9000 and -9000
// every sample. For 0.2 s that is 4800 samples, or 9600 bytes.
QByteArray loudAudio(double seconds)
{
    QByteArray bytes(qsizetype(seconds * 24000) * 2, Qt::Uninitialized);
    for (qsizetype index = 0; index < bytes.size() / 2; ++index)
        qToLittleEndian(qint16(index % 2 ? 9000 : -9000), bytes.data() + 2 * index);
    return bytes;
}

} // namespace

TEST_F(WakeMenuTest, ALaterCopysCursorLinkStartsAHandsFreeTurnAndTheBridgeFollowsTheEngine)
{
    workspace.setRunningApplications({ kEditor });
    workspace.setFrontmostApplication(kEditor);
    handsFree.beginWorks = true;
    make(true);
    ASSERT_TRUE(app.launch());
    HandsFreeCursorBridge& bridge = HandsFreeCursorBridge::shared();
    // Armed after launch, so the live test receives the phases, levels and stop requests checked
    // below.
    bridge.setTestArmed(true);

    app.instance->activate({ QStringLiteral("pelmorvoice://wake/cursor") });
    // The link is handled asynchronously, so the test waits until the engine has been asked to
    // begin.
    ASSERT_TRUE(app.spinUntil([&] { return !handsFree.begins.isEmpty(); }));
    EXPECT_TRUE(handsFree.begins[0].cursor);
    EXPECT_EQ(handsFree.begins[0].expectedBundleID, kEditor.identifier);
    EXPECT_EQ(bridge.lastTriggerSource(), QStringLiteral("url"));

    // Every engine state reaches the live test, after the status display.
    ASSERT_TRUE(app.engine->onStateChange);
    // Calling the application engine's state hook directly shows the delegate forwarding each
    // state to the bridge's live phase.
    app.engine->onStateChange(EngineState::processing(DictationMode::bilingual));
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::processing());
    app.engine->onStateChange(EngineState::listening(DictationMode::bilingual));
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::listening());

    // The level is sampled at the HUD's rate while the test is armed.
    ASSERT_TRUE(app.engine->onLevel);
    app.engine->onLevel(0.4f);
    // Moving virtual time by two HUD level intervals guarantees at least one sample is taken after
    // the level of 0.4 arrives.
    app.auth.scheduler.advance(HUD::levelInterval * 2);
    EXPECT_FLOAT_EQ(bridge.liveLevel(), 0.4f);

    // The stop button ends the listening turn without Return.
    ASSERT_TRUE(bridge.onStop);
    bridge.onStop();
    EXPECT_EQ(handsFree.finishes, QList<bool> { false });
    // The first stop already ended the turn, so a second stop reaches the engine no more.
    bridge.onStop();
    EXPECT_EQ(handsFree.finishes.size(), 1) << "nothing listens any more";

    // A trigger while a meeting captures is refused as busy.
    app.delegate->flags().meetingCaptureActive = true;
    // A trigger straight on the bridge, as another source would give it, goes through the same
    // busy check as a link.
    bridge.onTrigger(QStringLiteral("app_intent"));
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::failed(localized("handsfree.test.errorBusy")));
    EXPECT_EQ(handsFree.begins.size(), 1);
    app.delegate->flags().meetingCaptureActive = false;
    bridge.onTrigger(QStringLiteral("app_intent"));
    EXPECT_EQ(handsFree.begins.size(), 2);
    EXPECT_EQ(bridge.lastTriggerSource(), QStringLiteral("app_intent"));
}

TEST_F(WakeMenuTest, TextForOurOwnWindowGoesToTheArmedTestOnlyWhileItsWindowShows)
{
    make(true);
    ASSERT_TRUE(app.launch());
    HandsFreeCursorBridge& bridge = HandsFreeCursorBridge::shared();
    ASSERT_TRUE(app.engine->insertIntoOwnWindow);
    bridge.setTestArmed(true);
    // No visibility callback has been set yet, so the text is refused and the transcript stays
    // empty.
    EXPECT_FALSE(app.engine->insertIntoOwnWindow(QStringLiteral("hello"))) << "no test window exists yet";
    EXPECT_EQ(bridge.testTranscript(), QString());

    bool visible = true;
    // The callback reads `visible` by reference, so flipping the local below changes the answer
    // without setting it again.
    app.delegate->setHandsFreeTestVisible([&visible] { return visible; });
    EXPECT_TRUE(app.engine->insertIntoOwnWindow(QStringLiteral("hello")));
    EXPECT_EQ(bridge.testTranscript(), QStringLiteral("hello"));
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::succeeded());
    visible = false;
    // Both a hidden test window and a disarmed bridge refuse the text. The transcript keeps the
    // first text only.
    EXPECT_FALSE(app.engine->insertIntoOwnWindow(QStringLiteral("again")));
    visible = true;
    bridge.setTestArmed(false);
    EXPECT_FALSE(app.engine->insertIntoOwnWindow(QStringLiteral("again")));
    EXPECT_EQ(bridge.testTranscript(), QStringLiteral("hello"));
}

TEST_F(WakeMenuTest, ADeveloperTargetsLinkSubmitsAtTheSpokenEndPhraseOrLandsWithoutOne)
{
    writeTargets(R"({"targets":[{"id":"notes","bundleID":"org.gnome.TextEditor"}]})");
    workspace.setRunningApplications({ kEditor });
    handsFree.beginWorks = true;
    make(true);
    app.auth.defaults->setBool(WakeController::wakeEnabledKey(), true);
    ASSERT_TRUE(app.launch());

    app.instance->activate({ QStringLiteral("pelmorvoice://wake/notes") });
    ASSERT_TRUE(app.spinUntil([&] { return handsFree.listening; }));
    EXPECT_FALSE(handsFree.begins[0].cursor);
    // The front application was never set in this test, so finding the editor in front shows that
    // the controller brought its target forward.
    EXPECT_EQ(workspace.frontmostApplication(), kEditor) << "the target came forward";
    // The partial ends with the end phrase, so the turn finishes asking for Return.
    recognizer.hear(QStringLiteral("오늘 회의록 정리 입력완료"));
    EXPECT_EQ(handsFree.finishes, QList<bool> { true }) << "Return is asked for";

    // Without a recogniser the words still land after the quiet, without Return.
    recognizer.setUnavailable(QStringLiteral("no_model"));
    app.instance->activate({ QStringLiteral("pelmorvoice://wake/notes") });
    ASSERT_TRUE(app.spinUntil([&] { return handsFree.listening; }));
    // The second session starts with no recogniser and says so on the HUD until the session ends.
    EXPECT_EQ(app.delegate->hud().model().notice(), localized("handsfree.wake.noRecognizer"));
    ASSERT_TRUE(handsFree.onAudio);
    handsFree.onAudio(loudAudio(0.2));
    // The short real-time spin lets the posted speech marks from the audio run before virtual time
    // moves.
    app.spinUntil([] { return false; }, 50);
    // 2.5 virtual seconds passes the silence after the 0.2 s of loud audio, so what was heard is
    // delivered without Return (the false).
    app.auth.scheduler.advance(2.5);
    EXPECT_EQ(handsFree.finishes, (QList<bool> { true, false }));
    EXPECT_EQ(app.delegate->hud().model().notice(), std::nullopt);
}

TEST_F(WakeMenuTest, OnboardingsHandsFreeSetupOpensTheSettingsPaneWhoseTestTakesOurText)
{
    make(true);
    ASSERT_TRUE(app.launch());
    ASSERT_EQ(controller->settingsWindow(), nullptr);
    // The onboarding model's callback is the path under test, reached through the delegate as
    // onboarding would reach it.
    const auto& open = app.delegate->onboardingModel().callbacks().openHandsFreeSettings;
    ASSERT_TRUE(open);

    // Not while a meeting is captured.
    app.delegate->flags().meetingCaptureActive = true;
    // While a meeting is captured, opening is refused and no settings window is created.
    open();
    EXPECT_EQ(controller->settingsWindow(), nullptr);
    app.delegate->flags().meetingCaptureActive = false;

    open();
    SettingsWindow* window = controller->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(window->view().shownPane(), SettingsNavigation::Pane::handsFree);
    auto* pane = qobject_cast<HandsFreePane*>(window->view().paneWidget());
    ASSERT_NE(pane, nullptr);
    // The hands-free pane has no highlightable rows, so an empty highlight list is expected.
    EXPECT_TRUE(window->view().highlightedRows().isEmpty()) << "the pane has no row";
    HandsFreeCursorBridge& bridge = HandsFreeCursorBridge::shared();
    EXPECT_TRUE(bridge.isTestArmed());
    // Dictated into our own window while the pane shows: the live test, not the window.
    EXPECT_TRUE(app.engine->insertIntoOwnWindow(QStringLiteral("from the page")));
    EXPECT_EQ(bridge.testTranscript(), QStringLiteral("from the page"));

    // Copies go to the application's clipboard.
    pane->copyPhrase(QStringLiteral("Hey Pelmor"));
    EXPECT_EQ(pasteboard.text(), std::optional<QString>(QStringLiteral("Hey Pelmor")));

    // Its keys link selects the keys pane; the test is disarmed with the pane gone.
    ASSERT_FALSE(pane->keysLinks().isEmpty());
    pane->keysLinks().first()->click();
    EXPECT_EQ(window->view().shownPane(), SettingsNavigation::Pane::keys);
    // Disarming follows the pane change asynchronously, hence the short spin before checking.
    app.spinUntil([] { return false; }, 50);
    EXPECT_FALSE(bridge.isTestArmed());

    // Closed, it disarms; opened again, it is the same window on the pane.
    open();
    EXPECT_EQ(controller->settingsWindow(), window);
    EXPECT_TRUE(bridge.isTestArmed());
    window->close();
    EXPECT_FALSE(bridge.isTestArmed());
    EXPECT_FALSE(app.engine->insertIntoOwnWindow(QStringLiteral("later")));
}
