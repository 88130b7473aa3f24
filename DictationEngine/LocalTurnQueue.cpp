/*
 * Transcribes released local-mode turns one by one: `enqueue` appends a turn and spawns a single
 * drain task, which takes turns from the front and runs `processTurn` for each. `processTurn`
 * finishes the turn's streaming session when one cut chunks mid-speech, and otherwise transcribes
 * the whole audio. It then passes the text to `handleResult`, which applies the dictionary, picks
 * whether Return may follow, and hands the text to the turn's sink or to the host's `deliver`.
 * Coroutines hold the queue through the weak `m_self`, which the destructor clears, so a task
 * resumed after destruction stops. `stop` cancels everything and keeps each unfinished turn's
 * audio in the store under the given code.
 */
#include "DictationEngine/LocalTurnQueue.h"

#include "DictationEngine/EndPhrase.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "DictationEngine/LocalPersonalDictionary.h"
#include "DictationEngine/LocalStreamingSession.h"
#include "DictationEngine/RecentContext.h"
#include "DictationEngine/RecoveryStore.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/Support/Milliseconds.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

#include <QRegularExpression>

namespace {

LocalTurnQueue* lock(const std::weak_ptr<LocalTurnQueue*>& self)
{
    // Yields null once the destructor has reset `m_self`, so each resumed coroutine must call this
    // again after every `co_await` before it touches the queue.
    const auto alive = self.lock();
    return alive ? *alive : nullptr;
}

QString joinedWords(const QString& text)
{
    // Collapses each run of whitespace into one space and drops leading and trailing blanks, so "
    // a\n  b " becomes "a b".
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return text.split(whitespace, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

} // namespace

LocalTurnQueue::LocalTurnQueue(Scheduler& scheduler, Host& host, RecoveryStore& store,
                               LocalPersonalDictionary& dictionary, RecentContext& recent)
    : m_scheduler(scheduler)
    , m_host(host)
    , m_store(store)
    , m_dictionary(dictionary)
    , m_recent(recent)
{
}

LocalTurnQueue::~LocalTurnQueue()
{
    // Reset before cancelling, so any drain coroutine that resumes finds `lock` returning null and
    // leaves the dying queue alone.
    m_self.reset();
    if (m_drainTask)
        m_drainTask->cancel();
}

QStringList LocalTurnQueue::turnIDs() const
{
    QStringList ids;
    if (m_inFlight)
        ids.append(m_inFlight->id);
    for (const LocalPendingTurn& turn : m_queue)
        ids.append(turn.id);
    return ids;
}

QString LocalTurnQueue::backendID() const
{
    std::shared_ptr<LocalDictationTranscriber> transcriber = m_host.transcriber();
    return transcriber ? transcriber->backendID() : QStringLiteral("none");
}

void LocalTurnQueue::enqueue(LocalPendingTurn turn)
{
    const DictationMode mode = turn.mode;
    m_queue.append(std::move(turn));
    // A live turn owns the engine's state, so "processing" is shown only when none runs.
    if (!m_host.hasActiveTurn())
        m_host.setState(EngineState::processing(mode));
    // A running drain task checks `m_queue` again after each turn, so it will pick up this one.
    if (m_drainTask)
        return;
    std::weak_ptr<LocalTurnQueue*> self = m_self;
    // The drain stops at the next turn once the host's generation moves on; the turns left wait in
    // `m_queue`.
    const quint64 generation = m_host.generation();
    auto body = [self, generation](CancellationToken token) -> QCoro::Task<void> {
        co_await drain(self, generation, token);
    };
    TaskHandle<void> task = TaskHandle<void>::spawn(m_scheduler, std::move(body));
    // A queue worked without waiting has finished already.
    if (!task.isFinished())
        m_drainTask = std::move(task);
}

QCoro::Task<void> LocalTurnQueue::drain(std::weak_ptr<LocalTurnQueue*> self, quint64 generation,
                                        CancellationToken token)
{
    LocalTurnQueue* queue = lock(self);
    // The loop also ends when the host stops running or its generation changes; the remaining
    // turns then stay queued.
    while (queue && !token.isCancelled() && queue->m_host.isRunning() && queue->m_host.generation() == generation
           && !queue->m_queue.isEmpty()) {
        LocalPendingTurn turn = queue->m_queue.takeFirst();
        // Kept as a copy so that `stop` can still mark this turn while it is being processed.
        queue->m_inFlight = turn;
        if (!queue->m_host.hasActiveTurn())
            queue->m_host.setState(EngineState::processing(turn.mode));
        co_await queue->processTurn(std::move(turn), token);
        queue = lock(self);
        // A cancelled task leaves `m_inFlight` alone: `stop` has cleared it already, and it may
        // now belong to a newer drain task.
        if (queue && !token.isCancelled())
            queue->m_inFlight.reset();
    }
    // A stop cancelled this task and may have started another since; that one is left alone.
    if (queue && queue->m_drainTask && queue->m_drainTask->token() == token) {
        queue->m_drainTask.reset();
        queue->m_inFlight.reset();
    }
}

QCoro::Task<void> LocalTurnQueue::drained()
{
    if (!m_drainTask)
        co_return;
    // A copy of the handle, so `stop` or the task's own end can reset `m_drainTask` while this
    // waits. Failures and cancellation are swallowed.
    const TaskHandle<void> task = *m_drainTask;
    try {
        co_await task.result();
    } catch (...) {
    }
}

void LocalTurnQueue::stop(const QString& stoppedCode)
{
    QList<LocalPendingTurn> unfinished = m_queue;
    // The turn in progress goes first, so it is marked before the queued ones, in the same order
    // as `turnIDs`.
    if (m_inFlight)
        unfinished.prepend(*m_inFlight);
    for (const LocalPendingTurn& turn : unfinished) {
        if (turn.localStream)
            turn.localStream->cancel();
        // The audio stays in the store under `stoppedCode`, so the turn can be recovered later.
        keepFor(turn.id, stoppedCode);
    }
    if (m_drainTask)
        m_drainTask->cancel();
    // Reset right after cancelling, so the ending check in `drain` finds no matching token and
    // clears nothing.
    m_drainTask.reset();
    m_inFlight.reset();
    m_queue.clear();
}

void LocalTurnQueue::completeAndRemove(const QString& id, const QString& errorCode)
{
    // The store's failures change nothing here: the turn is over either way.
    try {
        // An empty `errorCode` stores no code; the entry is then removed, so its audio is not
        // kept.
        m_store.update(id, std::nullopt, std::nullopt,
                       errorCode.isEmpty() ? std::nullopt : std::optional<QString>(errorCode), true);
    } catch (const std::exception&) {
    }
    try {
        m_store.remove(id);
    } catch (const std::exception&) {
    }
}

void LocalTurnQueue::keepFor(const QString& id, const QString& errorCode)
{
    try {
        // The entry stays, so the audio can still be recovered; only the error code is recorded.
        m_store.update(id, std::nullopt, std::nullopt, errorCode, std::nullopt);
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> LocalTurnQueue::processTurn(LocalPendingTurn turn, CancellationToken token)
{
    std::weak_ptr<LocalTurnQueue*> self = m_self;
    const qint64 bytes = turn.localAudio.size();
    // 48,000 bytes per second, so 96,000 bytes gives 2,000 ms.
    const double durationMS = double(bytes) / bytesPerSecond * 1000.0;
    // Below 4,800 bytes (0.1 s) the turn is dropped unheard, and the error is shown only when
    // nothing else is live or queued.
    if (bytes < shortestBytes) {
        completeAndRemove(turn.id, QStringLiteral("recording_too_short"));
        if (idleWithEmptyQueue())
            m_host.fail(EngineError::tooShort());
        co_return;
    }
    std::shared_ptr<LocalDictationTranscriber> transcriber = m_host.transcriber();
    if (!transcriber || !transcriber->isReady()) {
        const QString code = QStringLiteral("local_model_missing");
        keepFor(turn.id, code);
        m_host.diagnostic(DiagnosticEvent(QStringLiteral("dictation_fail"), turn.id, durationMS, std::nullopt, code));
        // The audio is kept and the error is shown only when no live turn owns the state; the
        // queue still moves on to the next turn.
        if (!m_host.hasActiveTurn())
            m_host.fail(EngineError::server(code));
        co_return;
    }

    // At most 16 dictionary terms are asked for; the screen terms of the turn are added after
    // them.
    QStringList terms = co_await m_dictionary.promptTermsInBackground(dictionaryPromptTerms);
    LocalTurnQueue* queue = lock(self);
    if (!queue)
        co_return;
    terms += turn.screenTerms;
    m_host.progress(std::nullopt);

    std::exception_ptr error;
    std::optional<QString> text;
    // The stream is used only when it cut at least one chunk mid-speech. Otherwise its chunks
    // would hold nothing the whole-audio pass below lacks.
    if (turn.localStream && turn.localStream->committedMidSpeechCount() > 0) {
        auto onProgress = [self](double fraction) {
            if (LocalTurnQueue* alive = lock(self))
                alive->m_host.progress(fraction);
        };
        std::optional<QString> streamed;
        try {
            streamed = co_await turn.localStream->finish(onProgress, token);
        } catch (...) {
            error = std::current_exception();
        }
        if (!lock(self))
            co_return;
        if (streamed && !streamed->isEmpty()) {
            co_await handleResult(turn, *streamed, true, token);
            co_return;
        }
        // A stream that finished with empty text heard nothing, which differs from a stream that
        // failed (`streamed` unset).
        if (streamed) {
            // The stream heard nothing: the whole audio once, silently.
            try {
                text = co_await transcriber->transcribe(turn.localAudio, turn.mode, terms, token);
            } catch (...) {
                error = std::current_exception();
            }
            if (!lock(self))
                co_return;
            if (text) {
                co_await handleResult(turn, *text, false, token);
                co_return;
            }
        }
        // A cancellation, whether it came from the stream or from the silent retry, ends the turn
        // here without a full transcription.
        if (isCancellation(error)) {
            reportFailure(turn, error, token);
            co_return;
        }
        // If the silent retry fails with any other error, the turn falls through to one more full
        // transcription below.
        EngineLog::engine().notice(QStringLiteral("local_stream_fallback_full"),
                                   { { QStringLiteral("err"), failureCode(error) } });
        m_host.progress(std::nullopt);
    }

    // The stream's failure is cleared, so only the full transcription's outcome decides the turn.
    error = nullptr;
    try {
        text = co_await transcriber->transcribe(turn.localAudio, turn.mode, terms, token);
    } catch (...) {
        error = std::current_exception();
    }
    if (!lock(self))
        co_return;
    if (error) {
        reportFailure(turn, error, token);
        co_return;
    }
    co_await handleResult(turn, text.value_or(QString()), false, token);
}

void LocalTurnQueue::reportFailure(const LocalPendingTurn& turn, const std::exception_ptr& error,
                                   const CancellationToken& token)
{
    // A cancelled token means `stop` or the destructor ended the turn and has already dealt with
    // its store entry, so only the progress is cleared.
    if (token.isCancelled()) {
        m_host.progress(std::nullopt);
        return;
    }
    const QString code = QStringLiteral("local_transcription_failed");
    keepFor(turn.id, code);
    m_host.diagnostic(DiagnosticEvent(QStringLiteral("dictation_fail"), turn.id,
                                      double(turn.localAudio.size()) / bytesPerSecond * 1000.0, std::nullopt, code));
    m_host.notify(DictationNotice::recoveryAvailable());
    EngineLog::engine().error(QStringLiteral("local_dictation_error"),
                              { { QStringLiteral("backend"), backendID() },
                                { QStringLiteral("err"), failureCode(error) } });
    // "audio_saved" tells the user the audio was kept for recovery; with a live turn the failure
    // shows only as the notice.
    if (!m_host.hasActiveTurn())
        m_host.fail(EngineError::server(QStringLiteral("audio_saved")));
    m_host.progress(std::nullopt);
}

QCoro::Task<void> LocalTurnQueue::handleResult(const LocalPendingTurn& turn, QString text, bool streamed,
                                               CancellationToken token)
{
    std::weak_ptr<LocalTurnQueue*> self = m_self;
    if (token.isCancelled()) {
        m_host.progress(std::nullopt);
        co_return;
    }
    const std::optional<QString> custom = turn.cursorWakePhrase ? turn.cursorWakePhrase->custom : std::nullopt;
    const QString spoken = turn.cursorWakePhrase ? CursorWakePhrase::stripWakePhrase(text, custom) : text;
    // The second test tells a text that was only the wake phrase apart from a text that was empty
    // from the start. The latter goes on through the dictionary and the empty-text path.
    if (spoken.isEmpty() && spoken != text) {
        // Nothing but the wake phrase was said.
        completeAndRemove(turn.id, QString());
        m_host.notify(std::nullopt);
        if (idleWithEmptyQueue())
            m_host.setState(EngineState::idle());
        m_host.progress(std::nullopt);
        co_return;
    }

    // The rules file is read off the main thread.
    const QString finalText = co_await m_dictionary.applyInBackground(spoken);
    if (!lock(self))
        co_return;
    // Checked again because the token may have been cancelled while the dictionary was being
    // applied.
    if (token.isCancelled()) {
        m_host.progress(std::nullopt);
        co_return;
    }
    const qint64 bytes = turn.localAudio.size();
    const double audioSeconds = double(bytes) / bytesPerSecond;
    if (finalText.isEmpty()) {
        // Empty text from 72,000 bytes (1.5 s) or more keeps the audio as a failure; shorter audio
        // is taken as silence and dropped.
        if (bytes >= keptEmptyBytes) {
            const QString code = QStringLiteral("local_empty_transcript");
            keepFor(turn.id, code);
            m_host.diagnostic(DiagnosticEvent(QStringLiteral("dictation_fail"), turn.id, audioSeconds * 1000.0,
                                              std::nullopt, code));
            EngineLog::engine().error(QStringLiteral("local_dictation_empty"),
                                      { { QStringLiteral("backend"), backendID() },
                                        { QStringLiteral("audio_s"), audioSeconds } });
            m_host.notify(DictationNotice::recoveryAvailable());
            if (!m_host.hasActiveTurn())
                m_host.fail(EngineError::server(QStringLiteral("local_empty_saved")));
        } else {
            completeAndRemove(turn.id, QStringLiteral("no_speech"));
            EngineLog::engine().info(QStringLiteral("local_dictation_no_speech"),
                                     { { QStringLiteral("backend"), backendID() },
                                       { QStringLiteral("audio_s"), audioSeconds } });
            if (idleWithEmptyQueue())
                m_host.fail(EngineError::noSpeech());
        }
        m_host.progress(std::nullopt);
        co_return;
    }

    const double latency = roundedMilliseconds(m_scheduler.clock().uptime() - turn.released);
    try {
        // The raw and the cleaned text are both stored, and the entry is kept as a finished turn.
        m_store.update(turn.id, text, finalText, std::nullopt, false);
    } catch (const std::exception&) {
    }
    m_host.setAudioComplete(turn.id, true);
    m_host.diagnostic(
        DiagnosticEvent(QStringLiteral("dictation_success"), turn.id, audioSeconds * 1000.0, latency, std::nullopt));
    const std::optional<QString> bundleID = turn.target.app ? turn.target.app->identifier : std::nullopt;
    if (m_recent.isEnabled()) {
        // The whitespace-collapsed forms are recorded, so line breaks and repeated spaces never
        // reach the recent context.
        m_recent.record(turn.id, joinedWords(spoken), joinedWords(finalText), turn.mode, bundleID,
                        m_scheduler.clock().uptime());
    }
    m_host.setLastResult(finalText);
    m_host.notify(std::nullopt);

    // Whether Return may follow: trigger turns asked for it themselves; hands-free turns
    // without a wake phrase may also ask by a spoken end command.
    bool handsFree = false;
    bool submit = turn.submit;
    switch (turn.origin.kind()) {
    case TurnOrigin::Kind::modifier:
    case TurnOrigin::Kind::mouse:
    case TurnOrigin::Kind::key:
        break;
    case TurnOrigin::Kind::manual:
    case TurnOrigin::Kind::handsFree:
    case TurnOrigin::Kind::recovery:
        // Only hands-free turns without a wake phrase count as hands-free; for manual and recovery
        // turns this stays false.
        handsFree = turn.origin.kind() == TurnOrigin::Kind::handsFree && !turn.cursorWakePhrase;
        if (turn.submit)
            submit = handsFree ? m_host.handsFreeSubmitAllowed() : true;
        else
            submit = handsFree && EndPhrase::removingEndCommand(finalText) != finalText.trimmed()
                && m_host.handsFreeSubmitAllowed();
        break;
    }

    if (turn.sink) {
        // A sink gets the text with the end command removed and bypasses `resolveSubmit` and
        // `deliver`.
        turn.sink(EndPhrase::removingEndCommand(finalText), latency, submit);
        if (idleWithEmptyQueue())
            m_host.setState(EngineState::idle());
        m_host.progress(std::nullopt);
        co_return;
    }

    const std::optional<QString> endWord = turn.cursorWakePhrase ? turn.cursorWakePhrase->endWord : std::nullopt;
    const SubmitResolution resolution = m_host.resolveSubmit(finalText, turn.mode, bundleID, handsFree,
                                                             turn.origin.kind() == TurnOrigin::Kind::recovery, endWord);
    // Only the send phrase was said: nothing is delivered, and the audio's "complete" mark set
    // above is withdrawn.
    if (resolution.sendPhraseMatched && resolution.text.isEmpty()) {
        completeAndRemove(turn.id, QString());
        m_host.setAudioComplete(turn.id, false);
        if (idleWithEmptyQueue())
            m_host.setState(EngineState::idle());
        EngineLog::engine().info(QStringLiteral("send_by_voice_empty_after_strip"));
        m_host.progress(std::nullopt);
        co_return;
    }
    if (resolution.sendPhraseMatched)
        m_host.setLastResult(resolution.text);

    // The `submit` chosen here fills `handsFreeSubmit`, while `resolution.submit` fills `submit`.
    // `keepState` is true when a live turn owns the state.
    m_host.deliver(Delivery { resolution.text, turn.target, turn.id, turn.mode, handsFree, submit, resolution.submit,
                              resolution.allApps, m_host.hasActiveTurn() });
    EngineLog::engine().info(QStringLiteral("local_result"), { { QStringLiteral("backend"), backendID() },
                                                                { QStringLiteral("streamed"), streamed },
                                                                { QStringLiteral("release_to_ready_ms"), latency },
                                                                { QStringLiteral("audio_s"), audioSeconds } });
    m_host.progress(std::nullopt);
}
