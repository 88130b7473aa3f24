// Hands-free sessions in virtual time: cursor sessions ended by the audio level, wake
// sessions ended by a spoken end phrase or silence, finishing once, and the public
// command and wake link routes that start them.
#include "WakeControllerFakes.h"

#include "Pelmor_Voice/Localization.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/TestLogSink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The editor, a chat application, this application itself (process 777) and a launcher. Which one
// is in front decides where a turn is expected to type.
const RunningApplication kEditor { 4100, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor") };
const RunningApplication kChat { 4200, QStringLiteral("org.telegram.desktop"), QStringLiteral("Telegram") };
const RunningApplication kOurs { 777, QStringLiteral("ca.pelmorable.pelmor-voice"), QStringLiteral("Pelmor Roduv") };
const RunningApplication kLauncher { 4300, QStringLiteral("krunner"), QStringLiteral("KRunner") };

// `seconds` of 24 kHz 16-bit mono PCM at a constant amplitude (0..1).
QByteArray pcm(double seconds, double amplitude)
{
    // 24000 samples a second: 0.5 s gives 12000 samples, the count the recogniser test expects,
    // and 24000 bytes.
    const qsizetype samples = qsizetype(seconds * 24000);
    QByteArray bytes(samples * 2, Qt::Uninitialized);
    for (qsizetype index = 0; index < samples; ++index) {
        // The sign alternates every sample, and the amplitude scales to full range. For example,
        // 0.3 gives ±9830 after truncation toward zero.
        const qint16 value = qint16((index % 2 ? 1 : -1) * amplitude * 32767);
        qToLittleEndian(value, bytes.data() + 2 * index);
    }
    return bytes;
}

// One controller per test, over the fixture's fakes and wired as this application's own process.
// The engine state, permissions and session lock are read through lambdas, so a test changes them
// by assigning the fields below.
class WakeSessionTest : public WakeControllerFakes {
protected:
    WakeSessionTest()
    {
        workspace.setRunningApplications({ kEditor, kChat, kOurs, kLauncher });
        workspace.setFrontmostApplication(kEditor);
        engine.beginWorks = true;
        WakeController::Collaborators wiring = collaborators(kOurs.processID, *kOurs.identifier);
        wiring.recognizer = &recognizer;
        wiring.bridge = &bridge;
        wiring.engineState = [this] { return engineState; };
        wiring.permissionsGranted = [this] { return permissionsGranted; };
        wiring.sessionLocked = [this] { return locked; };
        controller = std::make_unique<WakeController>(wiring);
        // The HUD notice is captured in `hudNotice`, so tests can check it is shown and then
        // cleared with the session.
        controller->setShowNotice([this](const std::optional<QString>& notice) { hudNotice = notice; });
    }

    // Audio through the engine's hook, then the main thread's posted speech marks.
    void audio(double seconds, double amplitude)
    {
        ASSERT_TRUE(engine.onAudio);
        engine.onAudio(pcm(seconds, amplitude));
        // The speech marks are posted to the main thread, so without running pending tasks the
        // controller would not yet know audio arrived.
        scheduler.runPending();
    }

    // Moves virtual time on in small steps, running tasks on the way; it ends a hair
    // past the end so rounding never leaves a timer due at the end unrun.
    void advance(double seconds)
    {
        // Each step is at most 0.05 s, and at least one step is taken. 0.1 s, for example, moves
        // two steps of 0.05 s, processing Qt events after each.
        const int steps = std::max(1, int(std::ceil(seconds / 0.05)));
        for (int step = 0; step < steps; ++step) {
            scheduler.advance(seconds / steps);
            QCoreApplication::processEvents();
        }
        // The extra microsecond covers the case where the divided steps sum to slightly less than
        // `seconds`.
        scheduler.advance(1e-6);
    }

    // Runs tasks (file reads on worker threads included) until `done` or a few seconds.
    // Without a condition: the virtual seconds and a moment of real time for workers.
    bool settle(const std::function<bool()>& done, double virtualSeconds = 5, qint64 realMs = 5000)
    {
        QElapsedTimer real;
        real.start();
        double moved = 0;
        // The loop keeps going while virtual time remains or the real minimum has not passed, but
        // never beyond 5 s of real time. With `done` never true, (0.5, 300) moves 50 virtual steps
        // of 0.01 s and waits at least 300 ms.
        while (!done() && (moved < virtualSeconds || real.elapsed() < realMs) && real.elapsed() < 5000) {
            QCoreApplication::processEvents();
            scheduler.runPending();
            // Checked again after running tasks, so virtual time does not move past the moment the
            // condition became true.
            if (done())
                break;
            if (moved < virtualSeconds) {
                scheduler.advance(0.01);
                moved += 0.01;
            }
            // A short real sleep leaves room for worker threads, such as file reads, to post their
            // results.
            QThread::usleep(200);
        }
        return done();
    }

    WakeTarget editorTarget() const
    {
        WakeTarget target;
        target.id = QStringLiteral("notes");
        target.bundleID = *kEditor.identifier;
        return target;
    }

    // A wake session for the editor, begun.
    void beginWake()
    {
        // beginWakeSession is run as a task on the scheduler, and settle runs that task and any
        // file reads until it finishes.
        auto task = TaskHandle<void>::spawn(scheduler, [this](CancellationToken) {
            return controller->beginWakeSession(editorTarget(), scheduler.now());
        });
        ASSERT_TRUE(settle([&] { return task.isFinished(); }));
        ASSERT_TRUE(engine.listening);
    }

    void writeTargets(const QByteArray& bytes)
    {
        // The file is written into the fixture folder under the configured file name, where the
        // controller looks for it.
        QFile file(folder.filePath(WakeTargetConfig::fileName()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // With a bundle identifier the command targets that application; without one it targets the
    // cursor.
    HandsFreeCommand storeCommand(std::optional<QString> bundleID)
    {
        HandsFreeCommand command;
        command.id = QUuid::createUuid();
        command.destination = bundleID ? HandsFreeCommand::Destination::app : HandsFreeCommand::Destination::cursor;
        command.bundleID = std::move(bundleID);
        command.wakePhrase = QStringLiteral("메모");
        command.endWord = QStringLiteral("끝");
        // Saves a list holding just this command into the test defaults, so its wake link can be
        // resolved.
        HandsFreeCommand::save({ command }, scope.defaults());
        return command;
    }

    // The engine state returned to the controller, default-constructed until a test assigns it.
    EngineState engineState;
    bool permissionsGranted = true;
    bool locked = false;
    std::optional<QString> hudNotice;
    std::shared_ptr<TestLogSink> sink = TestLogSink::install();
    std::unique_ptr<WakeController> controller;
};

} // namespace

// ---- cursor sessions

TEST_F(WakeSessionTest, ACursorSessionEndsAfterMoreThanItsSilenceAndDeliversWithoutReturn)
{
    // Without a named application the session targets whichever application is in front, here the
    // editor.
    controller->startCursorSession(QStringLiteral("url"), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(engine.begins.size(), 1);
    EXPECT_TRUE(engine.begins[0].cursor);
    EXPECT_EQ(engine.begins[0].expectedBundleID, kEditor.identifier) << "the application in front";
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::listening());
    EXPECT_EQ(bridge.lastTriggerSource(), QStringLiteral("url"));
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_cursor_started source=url app=org.gnome.TextEditor")));

    audio(0.1, 0.3);
    audio(0.1, 0.001); // quiet audio is no speech
    // Silence is counted from the last loud audio. At 2.2 s the session still listens; by 2.3 s it
    // has finished without Return.
    advance(2.2);
    EXPECT_TRUE(engine.listening) << "2.2 s is not more than the silence";
    advance(0.1);
    EXPECT_FALSE(engine.listening);
    EXPECT_EQ(engine.finishes, QList<bool> { false });
    EXPECT_EQ(engine.cancels, 0);
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_finish reason=silence cursor=true submit=false")));
    // Once the session finishes, its watchdog is gone as well.
    EXPECT_FALSE(controller->hasWatchdog());
}

TEST_F(WakeSessionTest, ACursorSessionWithoutSpeechIsCancelledAfterTenSeconds)
{
    controller->startCursorSession(QStringLiteral("url"), std::nullopt, std::nullopt, std::nullopt);
    // The amplitude 0.01 stays below speech, so the session waits for speech; it is still
    // listening at 10 s and cancelled by 10.3 s.
    audio(0.5, 0.01);
    advance(10.0);
    EXPECT_TRUE(engine.listening);
    advance(0.3);
    EXPECT_FALSE(engine.listening);
    EXPECT_EQ(engine.cancels, 1);
    EXPECT_TRUE(engine.finishes.isEmpty()) << "nothing is delivered";
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_finish reason=no_speech cursor=true submit=false seconds=10")));
}

TEST_F(WakeSessionTest, ARefusedCursorTurnSaysBusyOrPermissions)
{
    // With the engine refusing to begin, the failure says busy. Once permissions are missing, the
    // same call reports the permissions error instead.
    engine.beginWorks = false;
    controller->startCursorSession(QStringLiteral("url"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::failed(localized("handsfree.test.errorBusy")));
    // After a refusal the controller is left out of cursor mode, with no watchdog running.
    EXPECT_FALSE(controller->isCursorMode());
    EXPECT_FALSE(controller->hasWatchdog());
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_cursor_engine_refused source=url")));
    permissionsGranted = false;
    controller->startCursorSession(QStringLiteral("url"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(bridge.livePhase(),
              HandsFreeCursorBridge::LivePhase::failed(localized("handsfree.test.errorPermissions")));
}

// ---- wake sessions

TEST_F(WakeSessionTest, AWakeSessionListensInKoreanWithTheEndPhraseHints)
{
    beginWake();
    ASSERT_EQ(recognizer.starts().size(), 1);
    EXPECT_EQ(recognizer.starts()[0].language, QStringLiteral("ko"));
    EXPECT_EQ(recognizer.starts()[0].contextualPhrases,
              (QStringList { "입력완료", "입력 완료", "입력했어", "엔터" }));
    // The prompt hint names fewer phrases than the recogniser's contextual list.
    EXPECT_EQ(engine.promptHint, QStringLiteral(" 끝맺음 말: 입력완료, 입력했어, 엔터."));
    EXPECT_TRUE(engine.submitAllowed);
    EXPECT_FALSE(engine.begins[0].cursor);
    EXPECT_EQ(engine.begins[0].expectedBundleID, kEditor.identifier);
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_focus target=notes ok=true")));
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_begin_ms ms=")));

    // The audio reaches the recogniser as float samples.
    audio(0.5, 0.2);
    EXPECT_EQ(recognizer.samples(), 12000);
}

TEST_F(WakeSessionTest, AnInputDonePhraseSubmitsAtOnceUnlessDryRun)
{
    // The loop begins a wake session again on the second pass, which works because the first
    // session finished. The finishes and log are cleared so each pass checks only its own turn.
    for (const bool dryRun : { false, true }) {
        SCOPED_TRACE(dryRun ? "dry run" : "submitting");
        sink->clear();
        engine.finishes.clear();
        scope.defaults().setBool(WakeController::wakeDryRunKey(), dryRun);
        beginWake();
        // In a dry run the engine is not allowed to submit, the finish passes false, and the log
        // records that Return would have been sent.
        EXPECT_EQ(engine.submitAllowed, !dryRun);
        recognizer.hear(QStringLiteral("회의는 목요일로 입력완료"));
        EXPECT_EQ(engine.finishes, QList<bool> { !dryRun });
        EXPECT_TRUE(controller->endPhraseSeenAt());
        EXPECT_EQ(sink->contains(QStringLiteral("wake_dryrun_would_submit")), dryRun);
        EXPECT_TRUE(sink->contains(QStringLiteral("wake_finish reason=end_phrase cursor=false submit=")
                                   + (dryRun ? QStringLiteral("false") : QStringLiteral("true"))));
        EXPECT_FALSE(recognizer.isRunning()) << "recognition ends with the turn";
    }
}

TEST_F(WakeSessionTest, ASpokenEnterSubmitsOnlyWhenNothingFollowsForItsPause)
{
    beginWake();
    recognizer.hear(QStringLiteral("보고서 엔터"));
    // A word following the spoken enter within its pause cancels the pending submit.
    advance(0.5);
    recognizer.hear(QStringLiteral("보고서 엔터 그리고"));
    advance(1.0);
    EXPECT_TRUE(engine.finishes.isEmpty()) << "a word after the enter cancels it";
    EXPECT_TRUE(engine.listening);

    recognizer.hear(QStringLiteral("보고서 엔터 그리고 enter"));
    // The pause after the final enter lies between 0.75 s and 0.85 s: no finish yet at 0.75 s, and
    // a submitting finish after another 0.1 s.
    advance(0.75);
    EXPECT_TRUE(engine.finishes.isEmpty());
    advance(0.1);
    EXPECT_EQ(engine.finishes, QList<bool> { true });
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_finish reason=enter cursor=false submit=true")));
}

TEST_F(WakeSessionTest, TheSamePartialAgainDoesNotMoveTheLastChangeAndSilenceEndsWithoutSubmit)
{
    beginWake();
    recognizer.hear(QStringLiteral("안녕하세요"));
    // Repeating the same partial must not move this mark, so silence keeps counting from the first
    // hearing.
    const double changed = controller->lastChangeAt();
    advance(2.0);
    recognizer.hear(QStringLiteral("안녕하세요"));
    EXPECT_EQ(controller->lastChangeAt(), changed);
    // 2.0 + 1.5 = 3.5 s since the change: still listening. Another 0.25 s ends the session, logged
    // with the whole seconds as 3.
    advance(1.5);
    EXPECT_TRUE(engine.listening) << "3.5 s is not more than the silence";
    advance(0.25);
    EXPECT_EQ(engine.finishes, QList<bool> { false });
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_finish reason=silence cursor=false submit=false seconds=3")));
}

TEST_F(WakeSessionTest, FinishingTwiceReachesTheEngineOnce)
{
    beginWake();
    // The second finish, of another kind, is ignored. Only the first reaches the engine and the
    // log.
    controller->finish(true, QStringLiteral("end_phrase"));
    controller->finish(false, QStringLiteral("manual_stop"));
    EXPECT_EQ(engine.finishes, QList<bool> { true });
    EXPECT_EQ(sink->lines(QStringLiteral("wake")).filter(QStringLiteral("wake_finish")).size(), 1);
}

TEST_F(WakeSessionTest, ATurnTheEngineEndedStopsTheWatchdogAtTheFirstTickAfterTwoSeconds)
{
    beginWake();
    // The engine stops listening on its own, so the controller sees it only at a watchdog tick.
    // That tick comes after 2.0 s and by 2.25 s, and it stops recognition without finishing or
    // cancelling.
    engine.listening = false; // the engine ended the turn by itself
    advance(2.0);
    EXPECT_TRUE(controller->hasWatchdog());
    EXPECT_TRUE(recognizer.isRunning());
    advance(0.25);
    EXPECT_FALSE(controller->hasWatchdog());
    EXPECT_FALSE(recognizer.isRunning());
    EXPECT_TRUE(engine.finishes.isEmpty());
    EXPECT_EQ(engine.cancels, 0);
    EXPECT_FALSE(sink->contains(QStringLiteral("wake_finish")));
}

TEST_F(WakeSessionTest, WithoutARecognizerTheSpeechIsDeliveredAfterSilenceWithoutReturn)
{
    recognizer.setUnavailable(QStringLiteral("no_model"));
    beginWake();
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_speech_on_device_unavailable reason=no_model")));
    // Without a recogniser the same notice goes both to the HUD and to the bridge's live test.
    EXPECT_EQ(hudNotice, localized("handsfree.wake.noRecognizer"));
    EXPECT_EQ(bridge.liveNotice(), localized("handsfree.wake.noRecognizer"));

    audio(0.3, 0.3);
    advance(2.2);
    EXPECT_TRUE(engine.listening);
    advance(0.1);
    EXPECT_EQ(engine.finishes, QList<bool> { false }) << "what was said is delivered, without Return";
    EXPECT_EQ(engine.cancels, 0);
    EXPECT_FALSE(hudNotice) << "the notice goes with the session";
    EXPECT_FALSE(bridge.liveNotice());
}

TEST_F(WakeSessionTest, WithoutARecognizerNothingLoudInTwelveSecondsCancels)
{
    // The recogniser refuses to start rather than being unavailable. The wake session's no-speech
    // limit then lies between 11 s and 12.25 s, longer than the cursor session's 10 s.
    recognizer.setRefusesStart(true);
    beginWake();
    advance(11.0);
    EXPECT_TRUE(engine.listening) << "the wake session's own no-speech time";
    advance(1.25);
    EXPECT_EQ(engine.cancels, 1);
}

// ---- public commands and wake links

TEST_F(WakeSessionTest, TheCursorLinkStartsDictationAtTheCursorWithItsPhrase)
{
    // The percent-encoded phrase in the query reaches the engine decoded.
    controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/cursor?phrase=%EB%A9%94%EB%AA%A8"));
    ASSERT_EQ(engine.begins.size(), 1);
    EXPECT_EQ(engine.begins[0].phrase, QStringLiteral("메모"));
    EXPECT_TRUE(engine.begins[0].cursor);

    // A second trigger while it listens ends it without submitting and starts nothing.
    controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/cursor"));
    EXPECT_EQ(engine.begins.size(), 1);
    EXPECT_EQ(engine.finishes, QList<bool> { false });
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_finish reason=retrigger")));
}

TEST_F(WakeSessionTest, LinksOfOtherHostsOrWithoutAStoredCommandDoNothing)
{
    const HandsFreeCommand stored = storeCommand(std::nullopt);
    // The host is matched case-sensitively. A command link without a valid, stored id is also
    // ignored, and all of these leave no wake log line.
    for (const QString& link : { QStringLiteral("pelmorvoice://Wake/cursor"), QStringLiteral("pelmorvoice://WAKE/cursor"),
                                 QStringLiteral("pelmorvoice://wake/command/not-an-id"),
                                 QStringLiteral("pelmorvoice://wake/command"),
                                 QStringLiteral("pelmorvoice://wake/command/") + QUuid::createUuid().toString(QUuid::WithoutBraces) }) {
        SCOPED_TRACE(link.toStdString());
        controller->handleWakeURL(link);
        settle([] { return false; }, 0.5, 300);
        EXPECT_TRUE(engine.begins.isEmpty());
        EXPECT_TRUE(sink->lines(QStringLiteral("wake")).isEmpty()) << sink->lines().join('\n').toStdString();
    }
    // The stored command's own link starts a turn carrying its wake phrase and end word.
    controller->handleWakeURL(stored.wakeURL());
    ASSERT_EQ(engine.begins.size(), 1);
    EXPECT_EQ(engine.begins[0].phrase, QStringLiteral("메모"));
    EXPECT_EQ(engine.begins[0].endWord, QStringLiteral("끝"));
    EXPECT_EQ(bridge.lastTriggerSource(), QStringLiteral("command"));
}

TEST_F(WakeSessionTest, ACommandBringsItsApplicationForwardFirstAndRefusesASecondMeanwhile)
{
    const HandsFreeCommand stored = storeCommand(kChat.identifier);
    // The window manager takes its time to bring the application forward.
    workspace.setActivationWorks(false);
    controller->handleWakeURL(stored.wakeURL());
    EXPECT_TRUE(controller->publicFocusPending());
    controller->handleWakeURL(stored.wakeURL());
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::failed(localized("handsfree.test.errorBusy")));
    EXPECT_TRUE(engine.begins.isEmpty());
    settle([] { return false; }, 0.5, 300);
    // Once the chat application comes forward by itself, the pending focus resolves and the turn
    // begins there.
    workspace.switchTo(kChat);
    ASSERT_TRUE(settle([&] { return !controller->publicFocusPending(); }));
    ASSERT_EQ(engine.begins.size(), 1);
    EXPECT_EQ(engine.begins[0].expectedBundleID, kChat.identifier);
    EXPECT_EQ(workspace.frontmostApplication(), kChat);
}

TEST_F(WakeSessionTest, ASettingsTestStaysInOurWindow)
{
    const HandsFreeCommand stored = storeCommand(kChat.identifier);
    workspace.switchTo(kOurs);
    // The settings test expects our own window and never launches or focuses the command's
    // application.
    controller->startPublicCommand(QStringLiteral("settings_test"), stored, std::nullopt);
    EXPECT_FALSE(controller->publicFocusPending()) << "the command's application is not opened";
    ASSERT_EQ(engine.begins.size(), 1);
    EXPECT_EQ(engine.begins[0].expectedBundleID, kOurs.identifier);
    EXPECT_TRUE(launcher.requests().isEmpty());
}

TEST_F(WakeSessionTest, ASettingsTestExpectsOurWindowAsTheDesktopNamesIt)
{
    // Run without an installed desktop entry, X11 names our window by its window class.
    const RunningApplication byClass { kOurs.processID, QStringLiteral("Pelmor Roduv"), QStringLiteral("Pelmor Roduv") };
    // Here our process's front window carries the window class as its identifier, and that
    // identifier is what the turn expects.
    workspace.switchTo(byClass);
    controller->startPublicCommand(QStringLiteral("settings_test"), std::nullopt, std::nullopt);
    ASSERT_EQ(engine.begins.size(), 1);
    EXPECT_EQ(engine.begins[0].expectedBundleID, byClass.identifier);

    // Another application in front keeps our identifier, so the engine refuses it.
    engine.begins.clear();
    // The previous turn is marked ended, so the engine accepts a new begin.
    engine.listening = false;
    workspace.switchTo(kChat);
    controller->startPublicCommand(QStringLiteral("settings_test"), std::nullopt, std::nullopt);
    ASSERT_EQ(engine.begins.size(), 1);
    EXPECT_EQ(engine.begins[0].expectedBundleID, kOurs.identifier);
}

TEST_F(WakeSessionTest, OurOwnRecentActivationStillDictatesIntoTheApplicationBefore)
{
    struct Case {
        double ago;
        std::optional<QString> expected;
    };
    // When our application came forward 1.4 s ago, the turn still targets the chat application
    // before it; at 1.6 s it targets our own. The cut-off lies between the two.
    for (const Case& c : { Case { 1.4, kChat.identifier }, Case { 1.6, kOurs.identifier } }) {
        SCOPED_TRACE(c.ago);
        engine.begins.clear();
        engine.listening = false;
        workspace.switchTo(kChat);
        workspace.switchTo(kOurs);
        advance(c.ago);
        controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/cursor"));
        ASSERT_TRUE(settle([&] { return !controller->publicFocusPending(); }));
        ASSERT_EQ(engine.begins.size(), 1);
        EXPECT_EQ(engine.begins[0].expectedBundleID, c.expected);
        // Each pass ends its turn, so the next pass can begin a new one.
        controller->finish(false, QStringLiteral("manual_stop"));
    }
}

TEST_F(WakeSessionTest, ALauncherInFrontDictatesIntoTheVisibleApplicationOrNowhere)
{
    workspace.switchTo(kChat);
    // With the launcher in front, the turn targets the application that was in front before it.
    workspace.switchTo(kLauncher);
    controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/cursor"));
    ASSERT_TRUE(settle([&] { return !controller->publicFocusPending(); }));
    ASSERT_EQ(engine.begins.size(), 1);
    EXPECT_EQ(engine.begins[0].expectedBundleID, kChat.identifier);
    controller->finish(false, QStringLiteral("manual_stop"));

    // The application it was in has quit meanwhile.
    engine.begins.clear();
    workspace.setRunningApplications({ kEditor, kOurs, kLauncher });
    workspace.setFrontmostApplication(kLauncher);
    controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/cursor"));
    // Once that application has quit, no turn begins and the failure reports the command as
    // unavailable.
    settle([&] { return !controller->publicFocusPending(); });
    EXPECT_TRUE(engine.begins.isEmpty());
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::failed(localized("handsfree.command.unavailable")));
}

TEST_F(WakeSessionTest, BusyWhileAnotherTurnRunsOrTheShellForbids)
{
    // A processing engine state counts as busy. So does a start callback that forbids public
    // commands, even with the engine idle.
    engineState = EngineState::processing(DictationMode::bilingual);
    controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/cursor"));
    EXPECT_TRUE(engine.begins.isEmpty());
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::failed(localized("handsfree.test.errorBusy")));
    engineState = EngineState::idle();
    // Cleared so the second busy failure is shown to come from the callback alone.
    bridge.resetLiveTest();
    controller->setCanStartPublicCommand([] { return false; });
    controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/cursor"));
    EXPECT_TRUE(engine.begins.isEmpty());
    EXPECT_EQ(bridge.livePhase(), HandsFreeCursorBridge::LivePhase::failed(localized("handsfree.test.errorBusy")));
}

TEST_F(WakeSessionTest, NothingStartsWhileTheSessionIsLocked)
{
    locked = true;
    const HandsFreeCommand stored = storeCommand(std::nullopt);
    scope.defaults().setBool(WakeController::wakeDeveloperEnabledKey(), true);
    scope.defaults().setBool(WakeController::wakeEnabledKey(), true);
    for (const QString& link : { QStringLiteral("pelmorvoice://wake/cursor"), stored.wakeURL(),
                                 QStringLiteral("pelmorvoice://wake/notes") }) {
        controller->handleWakeURL(link);
        settle([] { return false; }, 0.3, 300);
    }
    controller->startPublicCommand(QStringLiteral("app_intent"), std::nullopt, std::nullopt);
    EXPECT_TRUE(engine.begins.isEmpty());
    // Three links plus one direct start give four ignored-while-locked lines and no turn at all.
    EXPECT_EQ(sink->lines(QStringLiteral("wake")).filter(QStringLiteral("wake_ignored_locked")).size(), 4);
    locked = false;
    controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/cursor"));
    EXPECT_EQ(engine.begins.size(), 1);
}

TEST_F(WakeSessionTest, DeveloperTargetsNeedTheSwitchOrAFileAndWakeOn)
{
    // The table covers the gate for developer targets. A file with targets works without the
    // developer switch, but only with wake on. An empty file counts as no file, and an unknown id
    // or a missing path is rejected as an unknown target.
    const QByteArray oneTarget = R"({"targets":[{"id":"notes","bundleID":"org.gnome.TextEditor"}]})";
    struct Case {
        const char* what;
        bool developer;
        std::optional<QByteArray> file;
        bool wake;
        const char* link;
        const char* logged; // nullptr: the session begins
    };
    const QList<Case> cases {
        { "nothing enabled, no file", false, std::nullopt, true, "pelmorvoice://wake/notes", "wake_ignored_disabled" },
        { "an empty file", false, QByteArray(R"({"targets":[]})"), true, "pelmorvoice://wake/notes", "wake_ignored_disabled" },
        { "a file, wake off", false, oneTarget, false, "pelmorvoice://wake/notes", "wake_ignored_disabled" },
        { "a file, wake on", false, oneTarget, true, "pelmorvoice://wake/notes", nullptr },
        { "switch on, unknown id", true, oneTarget, true, "pelmorvoice://wake/other", "wake_ignored_unknown_target" },
        { "no path", true, oneTarget, true, "pelmorvoice://wake", "wake_ignored_unknown_target" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink->clear();
        engine.begins.clear();
        // Each case resets the log, the begins and the listening flag, and removes the targets
        // file, so no earlier case's state decides the next.
        engine.listening = false;
        QFile::remove(folder.filePath(WakeTargetConfig::fileName()));
        if (c.file)
            writeTargets(*c.file);
        scope.defaults().setBool(WakeController::wakeDeveloperEnabledKey(), c.developer);
        scope.defaults().setBool(WakeController::wakeEnabledKey(), c.wake);
        controller->handleWakeURL(QString::fromLatin1(c.link));
        if (c.logged) {
            // The log line can come after an asynchronous read of the file, so settle waits for it
            // rather than checking at once.
            EXPECT_TRUE(settle([&] { return sink->contains(QString::fromLatin1(c.logged)); }))
                << sink->lines().join('\n').toStdString();
            EXPECT_TRUE(engine.begins.isEmpty());
        } else {
            EXPECT_TRUE(settle([&] { return !engine.begins.isEmpty(); })) << sink->lines().join('\n').toStdString();
        }
    }
}
