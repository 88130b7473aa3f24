// Hands-free sessions of the wake controller: starting a cursor or a wake turn, hearing
// its end phrase, the watchdog that ends it after silence, and finishing it once.
#include "Pelmor_Voice/WakeController.h"

#include "DictationEngine/EndPhrase.h"
#include "DictationEngine/HandsFreeEngine.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/Localization.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/PartialSpeechRecognizer.h"

#include <cmath>
#include <mutex>
#include <vector>

namespace {

const Logger& wakeLog()
{
    static const Logger logger(QStringLiteral("wake"));
    return logger;
}

// In log fields, an absent value is written as "nil".
QString orNil(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("nil");
}

qint64 wholeMilliseconds(double seconds)
{
    // Rounds down to whole milliseconds: 0.2349 seconds gives 234.
    return qint64(std::floor(seconds * 1000));
}

// Becomes the engine's prompt hint only when wake hints are on; otherwise startRecognition sets an
// empty hint.
const QString kPromptHint = QStringLiteral(" 끝맺음 말: 입력완료, 입력했어, 엔터.");

const QStringList& contextualPhrases()
{
    // Given to the partial recognizer as context phrases only when hints are on; the list includes
    // spacing variants of the same phrase.
    static const QStringList phrases { QStringLiteral("입력완료"), QStringLiteral("입력 완료"),
                                       QStringLiteral("입력했어"), QStringLiteral("엔터") };
    return phrases;
}

} // namespace

void WakeController::installAudioHook()
{
    // The callback holds the tap by shared_ptr and the controller only weakly. After the
    // controller is gone, audio still reaches the tap, and the posted speech marks are dropped.
    std::weak_ptr<WakeController*> weak = m_self;
    std::shared_ptr<AudioTap> tap = m_audioTap;
    Scheduler* scheduler = &m_c.scheduler;
    m_c.engine.setOnHandsFreeAudio(
        [weak, tap, scheduler](const QByteArray& chunk) { tapAudio(*tap, weak, *scheduler, chunk); });
}

void WakeController::handleAudio(const QByteArray& chunk)
{
    tapAudio(*m_audioTap, m_self, m_c.scheduler, chunk);
}

// Runs on the engine's audio thread: it touches only the tap and posts speech marks.
void WakeController::tapAudio(AudioTap& tap, const std::weak_ptr<WakeController*>& weak, Scheduler& scheduler,
                              const QByteArray& chunk)
{
    // Reads the chunk as 16-bit samples; an odd trailing byte is ignored, and a chunk of one byte
    // does nothing. It runs on the audio thread.
    const qsizetype count = chunk.size() / 2;
    if (count < 1)
        return;
    std::vector<float> samples(size_t(count), 0.0f);
    const auto* bytes = reinterpret_cast<const uchar*>(chunk.constData());
    double sum = 0;
    for (qsizetype index = 0; index < count; ++index) {
        // Assembles low byte then high byte, whatever the host's byte order. Example: bytes 0x00,
        // 0x80 give -32768, which scales to -1.0.
        const auto sample = qint16(quint16(bytes[2 * index]) | quint16(quint16(bytes[2 * index + 1]) << 8));
        const float scaled = float(sample) / 32768.0f;
        samples[size_t(index)] = scaled;
        sum += double(scaled) * double(scaled);
    }
    {
        // The lock guards live against startRecognition and stopRecognition swapping the
        // recognizer from the scheduler side. Samples reach the recognizer whatever their level.
        const std::lock_guard guard(tap.lock);
        if (tap.live)
            tap.live->append(samples);
    }
    // Root mean square level. Example: every sample at 0.05 gives 0.05, which counts as speech
    // only if it is at least speechLevel.
    if (std::sqrt(sum / double(count)) < speechLevel)
        return;
    // The time is read on the audio thread, so the mark records when the audio arrived, not when
    // the posted task runs.
    const double at = scheduler.clock().uptime();
    scheduler.post([weak, at] {
        if (const auto self = weak.lock())
            (*self)->markAudioSpeech(at);
    });
}

HandsFreeCursorBridge& WakeController::bridge() const
{
    return m_c.bridge ? *m_c.bridge : HandsFreeCursorBridge::shared();
}

bool WakeController::isHandsFreeListening() const
{
    return m_c.engine.isHandsFreeListening();
}

double WakeController::now() const
{
    return m_c.scheduler.clock().uptime();
}

EngineState WakeController::engineState() const
{
    // When no state callback is provided, the engine counts as idle and the state check in
    // startPublicCommand never refuses.
    return m_c.engineState ? m_c.engineState() : EngineState::idle();
}

void WakeController::bridgeFailure(const QString& key)
{
    bridge().fail(localized(key));
}

void WakeController::stopTimer(std::optional<Scheduler::TimerId>& timer)
{
    if (timer)
        m_c.scheduler.cancel(*timer);
    // Clearing the optional keeps a later call from cancelling an id that is no longer in use.
    timer.reset();
}

// ---- starting

void WakeController::startCursorSession(const QString& source, const std::optional<QString>& phrase,
                                        const std::optional<QString>& endWord,
                                        const std::optional<QString>& expectedBundleID)
{
    // The trigger is recorded before any refusal. Cursor turns have no partial recognizer: they
    // end on audio-level silence in watchdogTick and never submit in finish. Raising the
    // generation drops partial callbacks from an earlier recognizer start.
    bridge().recordTrigger(source);
    if (m_c.engine.isHandsFreeListening()) {
        finish(false, QStringLiteral("retrigger"));
        return;
    }
    // A wake session the engine ended by itself may still be listening along.
    stopRecognition();
    // Must come after stopRecognition, which clears m_cursorMode.
    m_currentTarget.reset();
    m_cursorMode = true;
    m_heardAudioSpeech = false;
    m_startedAt = now();
    m_lastAudioSpeechAt = m_startedAt;
    m_lastChangeAt = m_startedAt;
    m_lastPartial.clear();
    m_finishing = false;
    ++m_sessionGeneration;

    const std::optional<RunningApplication> front = m_c.workspace.frontmostApplication();
    const std::optional<QString> frontID = front ? front->identifier : std::nullopt;
    // Uses the given bundle ID if there is one, otherwise the frontmost app's identifier, which
    // may be absent.
    const std::optional<QString> expected = expectedBundleID ? expectedBundleID : frontID;
    const bool began = m_c.engine.beginHandsFree(DictationMode::bilingual, expected, true, phrase, endWord);
    if (began) {
        bridge().setLivePhase(HandsFreeCursorBridge::LivePhase::listening());
        startWatchdog();
        wakeLog().notice(QStringLiteral("wake_cursor_started"),
                         { { QStringLiteral("source"), source }, { QStringLiteral("app"), orNil(frontID) } });
        return;
    }
    m_cursorMode = false;
    // Permissions are blamed only when a permissions callback exists and returns false; every
    // other refusal is reported as busy.
    const bool granted = !m_c.permissionsGranted || m_c.permissionsGranted();
    bridgeFailure(granted ? QStringLiteral("handsfree.test.errorBusy") : QStringLiteral("handsfree.test.errorPermissions"));
    wakeLog().notice(QStringLiteral("wake_cursor_engine_refused"), { { QStringLiteral("source"), source } });
}

QCoro::Task<void> WakeController::beginWakeSession(WakeTarget target, double receivedAt)
{
    // Sets the target and activates it. If another app is still in front, it activates the running
    // target again and waits up to wakeRefocusSeconds. Recognition starts before the engine begins
    // its turn and is stopped again if the engine refuses. Each await is followed by a weak check.
    if (m_c.engine.isHandsFreeListening()) {
        finish(false, QStringLiteral("retrigger"));
        co_return;
    }
    m_cursorMode = false;
    m_currentTarget = target;
    std::weak_ptr<WakeController*> weak = m_self;
    const bool activated = co_await activateTarget(target);
    if (!weak.lock())
        co_return;
    wakeLog().notice(QStringLiteral("wake_focus"), { { QStringLiteral("target"), target.id },
                                                     { QStringLiteral("ok"), activated },
                                                     { QStringLiteral("ms"), wholeMilliseconds(now() - receivedAt) } });
    if (!activated)
        co_return;
    const std::optional<RunningApplication> front = m_c.workspace.frontmostApplication();
    if (!front || front->identifier != target.bundleID) {
        if (const std::optional<RunningApplication> app = runningApplication(target.bundleID))
            m_c.workspace.activate(*app);
        const bool inFront = co_await waitForFrontmost(target.bundleID, wakeRefocusSeconds);
        if (!weak.lock())
            co_return;
        if (!inFront) {
            wakeLog().notice(QStringLiteral("wake_focus_lost"));
            co_return;
        }
    }
    startRecognition();
    // Cleared only here and in startCursorSession, so finish runs at most once per turn.
    m_finishing = false;
    if (m_c.engine.beginHandsFree(DictationMode::bilingual, target.bundleID, false, std::nullopt, std::nullopt)) {
        // After the begin: a new turn clears the HUD's notice line.
        if (m_audioRules)
            showNoRecognizerNotice();
        wakeLog().info(QStringLiteral("wake_begin_ms"), { { QStringLiteral("ms"), wholeMilliseconds(now() - receivedAt) } });
        co_return;
    }
    stopRecognition();
    wakeLog().notice(QStringLiteral("wake_engine_refused"));
}

void WakeController::startRecognition()
{
    stopRecognition();
    ++m_sessionGeneration;
    // Resets the turn's timing and starts the watchdog, then starts the "ko" partial recognizer.
    // When there is no recognizer, it reports a reason, or its start fails, the turn falls back to
    // audio-level rules. Submitting is allowed unless dry run is on.
    const bool hints = wakeHints(m_c.defaults);
    m_c.engine.setHandsFreeSubmitAllowed(!m_c.defaults.boolValue(wakeDryRunKey(), false));
    m_c.engine.setHandsFreePromptHint(hints ? kPromptHint : QString());
    m_startedAt = now();
    m_lastChangeAt = m_startedAt;
    m_lastAudioSpeechAt = m_startedAt;
    m_lastPartial.clear();
    m_endPhraseSeenAt.reset();
    startWatchdog();

    PartialSpeechRecognizer* recognizer = m_c.recognizer;
    if (recognizer && !recognizer->unavailableReason()) {
        std::weak_ptr<WakeController*> weak = m_self;
        // A callback carrying an older generation is ignored, so a late partial from a stopped
        // recognizer cannot end the new turn.
        const quint64 generation = m_sessionGeneration;
        const bool started = recognizer->start(QStringLiteral("ko"), hints ? contextualPhrases() : QStringList(),
                                               [weak, generation](const QString& text) {
                                                   const auto self = weak.lock();
                                                   if (self && (*self)->m_sessionGeneration == generation)
                                                       (*self)->handlePartial(text);
                                               });
        if (started) {
            m_recognizing = true;
            const std::lock_guard guard(m_audioTap->lock);
            // Audio is forwarded only after a successful start, under the same lock that tapAudio
            // takes.
            m_audioTap->live = recognizer;
            return;
        }
    }
    const std::optional<QString> reason
        = recognizer ? recognizer->unavailableReason().value_or(QStringLiteral("start_failed")) : QStringLiteral("none");
    wakeLog().error(QStringLiteral("wake_speech_on_device_unavailable"), { { QStringLiteral("reason"), *reason } });
    // The turn still dictates; it ends by the audio level instead of an end phrase.
    m_audioRules = true;
    m_heardAudioSpeech = false;
}

void WakeController::showNoRecognizerNotice()
{
    const QString text = localized(QStringLiteral("handsfree.wake.noRecognizer"));
    bridge().setLiveNotice(text);
    if (m_showNotice)
        m_showNotice(text);
    // Lets stopRecognition clear the notice once, and only when one was shown.
    m_noticeShown = true;
}

void WakeController::stopRecognition()
{
    // Runs both at the end of a turn and before a new one starts, so it leaves every per-turn
    // mechanism idle. The tap's pointer is cleared before the recognizer stops, so no audio is
    // appended to a stopped recognizer.
    stopTimer(m_watchdog);
    stopTimer(m_enterTimer);
    m_cursorMode = false;
    m_audioRules = false;
    m_heardAudioSpeech = false;
    {
        const std::lock_guard guard(m_audioTap->lock);
        m_audioTap->live = nullptr;
    }
    // Stops the recognizer only if this controller started it.
    if (m_recognizing && m_c.recognizer)
        m_c.recognizer->stop();
    m_recognizing = false;
    if (m_noticeShown) {
        m_noticeShown = false;
        bridge().setLiveNotice(std::nullopt);
        if (m_showNotice)
            m_showNotice(std::nullopt);
    }
}

// ---- listening

void WakeController::handlePartial(const QString& text)
{
    // Ignores partials once the turn is finishing or the engine stopped listening. Each change of
    // text moves m_lastChangeAt, which the silence rule uses.
    if (!m_c.engine.isHandsFreeListening() || m_finishing)
        return;
    if (text != m_lastPartial) {
        m_lastPartial = text;
        m_lastChangeAt = now();
    }
    // An input-done phrase finishes and submits at once. A trailing enter command only arms a
    // delayed submit.
    if (EndPhrase::containsInputDonePhrase(text)) {
        m_endPhraseSeenAt = now();
        finish(true, QStringLiteral("end_phrase"));
        return;
    }
    // Each newer partial first cancels a pending enter timer.
    stopTimer(m_enterTimer);
    if (!EndPhrase::endsWithEnterCommand(text))
        return;
    std::weak_ptr<WakeController*> weak = m_self;
    m_enterTimer = m_c.scheduler.after(enterPause, [weak, text] {
        const auto self = weak.lock();
        if (!self)
            return;
        WakeController* that = *self;
        that->m_enterTimer.reset();
        // Submits only if no different partial arrived during enterPause and the text still ends
        // with the enter command.
        if (that->m_lastPartial == text && EndPhrase::endsWithEnterCommand(text)) {
            that->m_endPhraseSeenAt = that->now();
            that->finish(true, QStringLiteral("enter"));
        }
    });
}

void WakeController::startWatchdog()
{
    // Cancels any earlier watchdog so that only one ticks.
    stopTimer(m_watchdog);
    std::weak_ptr<WakeController*> weak = m_self;
    m_watchdog = m_c.scheduler.every(watchdogInterval, [weak] {
        if (const auto self = weak.lock())
            (*self)->watchdogTick();
    });
}

void WakeController::watchdogTick()
{
    const double at = now();
    // If the engine stopped listening and the grace time has passed since the start, only
    // recognition is torn down; finish is not called.
    if (!m_c.engine.isHandsFreeListening() && at - m_startedAt > engineEndedGraceSeconds) {
        stopRecognition();
        return;
    }
    // Cursor and audio-level turns use audio marks: silence after speech was heard, or no speech
    // within cursorNoSpeechSeconds for cursor turns and noSpeechSeconds otherwise.
    if (m_cursorMode || m_audioRules) {
        if (m_heardAudioSpeech) {
            if (at - m_lastAudioSpeechAt > cursorSilenceSeconds)
                finish(false, QStringLiteral("silence"));
        } else if (at - m_startedAt > (m_cursorMode ? cursorNoSpeechSeconds : noSpeechSeconds)) {
            finish(false, QStringLiteral("no_speech"));
        }
        return;
    }
    // Recognizer turns use partials instead. Example: if silenceSeconds were 2 and the last change
    // came at 10.0, a tick at 12.5 finishes with "silence".
    if (!m_lastPartial.isEmpty()) {
        if (at - m_lastChangeAt > silenceSeconds)
            finish(false, QStringLiteral("silence"));
    } else if (at - m_startedAt > noSpeechSeconds) {
        finish(false, QStringLiteral("no_speech"));
    }
}

void WakeController::markAudioSpeech(double at)
{
    // Marks count only for audio-level turns that are still listening and not finishing.
    if (!(m_cursorMode || m_audioRules) || !m_c.engine.isHandsFreeListening() || m_finishing)
        return;
    m_heardAudioSpeech = true;
    m_lastAudioSpeechAt = at;
}

// ---- ending

void WakeController::finish(bool submit, const QString& reason)
{
    // Submits only when the turn is not a cursor turn, a submit was asked for, and dry run is off.
    // "no_speech" cancels the engine's turn; every other reason finishes it, then recognition is
    // torn down.
    if (m_finishing)
        return;
    m_finishing = true;
    const bool dryRun = m_c.defaults.boolValue(wakeDryRunKey(), false);
    const bool effectiveSubmit = !m_cursorMode && submit && !dryRun;
    if (submit && dryRun)
        wakeLog().info(QStringLiteral("wake_dryrun_would_submit"));
    wakeLog().notice(QStringLiteral("wake_finish"), { { QStringLiteral("reason"), reason },
                                                      { QStringLiteral("cursor"), m_cursorMode },
                                                      { QStringLiteral("submit"), effectiveSubmit },
                                                      { QStringLiteral("seconds"), qint64(std::floor(now() - m_startedAt)) } });
    if (reason == QStringLiteral("no_speech"))
        m_c.engine.cancelHandsFree();
    else
        m_c.engine.finishHandsFree(effectiveSubmit);
    stopRecognition();
}
