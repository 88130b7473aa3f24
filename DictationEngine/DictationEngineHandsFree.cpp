// Hands-free turns, hands-free insertion and the synthetic replays of the engine.
#include "DictationEngine/DictationEngine.h"

#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/EndPhrase.h"
#include "DictationEngine/RecoveryStore.h"
#include "DictationEngine/Support/EngineLog.h"
#include "Platform/CancellableSleep.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"
#include "Platform/Pasteboard.h"
#include "Platform/PermissionProbe.h"
#include "Platform/Workspace.h"

#include <QUuid>

namespace {

// Where the text goes letter by letter instead of through the clipboard.
const QString kTypedTargetID = QStringLiteral("org.telegram.desktop");
const QString kSyntheticAppName = QStringLiteral("Synthetic QA");
constexpr double kDefaultHandsFreeDelay = 0.25;
// A preparation answering more than this (or nothing sensible) gets the default.
constexpr double kMaxHandsFreeDelay = 5.0;
constexpr double kTypedSubmitDelay = 0.3;
constexpr double kPastedSubmitDelay = 0.45;
constexpr qsizetype kSyntheticSliceBytes = 2'400; // 50 ms
constexpr double kPCMBytesPerSecond = 48'000;

// Trims spaces and tabs (not line breaks) at both ends.
QString trimmedKeepingLineBreaks(const QString& text)
{
    // A character is blank when it is whitespace but neither a newline nor a carriage return; "
    // \thello\n " becomes "hello\n".
    auto blank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString orNil(const std::optional<QString>& value)
{
    // Log fields show "nil" for a missing value.
    return value ? *value : QStringLiteral("nil");
}

QString syntheticTurnID()
{
    // The diagnostic prefix marks the id as synthetic; the uuid is upper-cased without braces.
    return DeliveryRecord::diagnosticIDPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

bool DictationEngine::isHandsFreeListening() const
{
    // A hands-free turn counts as listening only until it is released.
    return m_active && m_active->origin.kind() == Origin::Kind::handsFree && !m_active->released;
}

bool DictationEngine::beginHandsFree(DictationMode mode, const std::optional<QString>& expectedBundleID, bool cursor,
                                     const std::optional<QString>& customWakePhrase,
                                     const std::optional<QString>& endWord)
{
    // The outer optional records whether focus was checked at all; the inner one is empty when no
    // application is frontmost, which also refuses the turn.
    std::optional<std::optional<RunningApplication>> front;
    if (expectedBundleID) {
        front = m_services.workspace->frontmostApplication();
        if (!*front || (*front)->identifier != expectedBundleID) {
            EngineLog::engine().notice(QStringLiteral("handsfree_refused_focus_changed"));
            return false;
        }
    }
    if (!canBeginTurn())
        return false;
    std::optional<CursorWakePhrase> wakePhrase;
    if (cursor)
        wakePhrase = CursorWakePhrase::make(customWakePhrase, endWord);
    else if (!m_handsFreePromptHint.isEmpty() && m_pipeline)
        m_pipeline->setTurnPromptSuffix(m_handsFreePromptHint);
    // The frontmost application is handed on only when it was checked.
    beginTurn(mode, Origin::handsFree(), wakePhrase, m_scheduler.clock().uptime(), front ? &*front : nullptr);
    // beginTurn may decline, so success is read from the active turn rather than assumed.
    const bool began = m_active && m_active->origin.kind() == Origin::Kind::handsFree;
    // A refused begin leaves no hint behind for someone else's turn.
    if (!began && m_pipeline)
        m_pipeline->setTurnPromptSuffix(QString());
    return began;
}

void DictationEngine::finishHandsFree(bool submit)
{
    if (!isHandsFreeListening())
        return;
    // The submit choice is stored before release so the released turn carries it.
    m_active->submit = submit;
    releaseTurn();
}

void DictationEngine::cancelHandsFree()
{
    // Cancels a hands-free turn whether or not it was already released.
    if (m_active && m_active->origin.kind() == Origin::Kind::handsFree)
        cancelTurn(false, QStringLiteral("unspecified"));
}

// Does nothing while any turn is active; otherwise captures the target first and then strips the
// end command, so the insertion aims at whatever had the focus when the text arrived.
void DictationEngine::deliverHandsFreeText(const QString& text, bool submit)
{
    if (m_active)
        return;
    // The task holds only a weak reference, so an engine destroyed while the target is being
    // captured ends the task without touching it.
    std::weak_ptr<DictationEngine*> self = m_self;
    std::shared_ptr<EnginePaster> paster = m_paster;
    auto body = [self, paster, text, submit](CancellationToken) -> QCoro::Task<void> {
        const EnginePaster::Target target = co_await paster->captureTarget();
        const auto engine = self.lock();
        if (!engine)
            co_return;
        DictationEngine* that = *engine;
        const QString stripped = EndPhrase::removingEndCommand(text);
        // Text that was nothing but the end command leaves nothing to insert; the engine goes back
        // to idle instead of scheduling an empty insertion.
        if (stripped.isEmpty()) {
            that->setState(EngineState::idle());
            EngineLog::engine().info(QStringLiteral("handsfree_empty_after_end_phrase"));
            co_return;
        }
        // No turn id: nothing is reported to the application as a dictation.
        auto context = std::make_shared<DeliveryContext>();
        context->text = stripped;
        context->target = target;
        context->at = that->m_scheduler.clock().now();
        context->startUptime = that->m_scheduler.clock().uptime();
        that->scheduleHandsFreeInsertion(std::move(context), submit, false);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

void DictationEngine::scheduleHandsFreeInsertion(std::shared_ptr<DeliveryContext> context, bool handsFreeSubmit,
                                                 bool keepState)
{
    // Stays empty when the captured target has no application; the preparation is then asked with
    // no identifier.
    const std::optional<QString> bundleID = context->target.app ? context->target.app->identifier : std::nullopt;
    // Without a preparation step the insertion simply waits the default 0.25 seconds.
    if (!m_prepareHandsFreeDelivery) {
        afterDelay(kDefaultHandsFreeDelay, [this, context, handsFreeSubmit, keepState] {
            insertHandsFree(context, handsFreeSubmit, keepState);
        });
        return;
    }
    // The preparation activates windows and asks other applications over the
    // accessibility bus: it runs as a task, and the insertion waits for its answer.
    std::weak_ptr<DictationEngine*> self = m_self;
    // Captured before the preparation is awaited; alive receives this value, not the generation
    // current when the answer arrives.
    const quint64 generation = m_lifecycle.generation;
    DeliveryPreparation prepare = m_prepareHandsFreeDelivery;
    auto body = [self, generation, prepare, bundleID, context, handsFreeSubmit,
                 keepState](CancellationToken) -> QCoro::Task<void> {
        double delay = co_await prepare(bundleID);
        DictationEngine* that = alive(self, generation);
        if (!that)
            co_return;
        // The negated comparison also catches NaN: an answer of NaN, -1 or 7 becomes 0.25, while 2
        // is kept as 2 seconds.
        if (!(delay >= 0) || delay > kMaxHandsFreeDelay)
            delay = kDefaultHandsFreeDelay;
        that->afterDelay(delay, [that, context, handsFreeSubmit, keepState] {
            that->insertHandsFree(context, handsFreeSubmit, keepState);
        });
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

void DictationEngine::insertHandsFree(std::shared_ptr<DeliveryContext> context, bool handsFreeSubmit, bool keepState)
{
    const bool trusted = m_services.permissions->accessibilityTrusted();
    const std::optional<RunningApplication>& app = context->target.app;
    const std::optional<qint64> front = frontmostPID();
    // The text is held when accessibility is not trusted, the target has no application, no
    // frontmost process is known, or the frontmost process is not the target's; the log shows both
    // identifiers, with "nil" for a missing one.
    if (!trusted || !app || !front || *front != app->processID) {
        const std::optional<RunningApplication> frontApp = m_services.workspace->frontmostApplication();
        EngineLog::paste().notice(QStringLiteral("handsfree_held"),
                                  { { QStringLiteral("reason"), QStringLiteral("focus") },
                                    { QStringLiteral("front"), orNil(frontApp ? frontApp->identifier : std::nullopt) },
                                    { QStringLiteral("target"), orNil(app ? app->identifier : std::nullopt) },
                                    { QStringLiteral("ax"), trusted } });
        holdText(context, keepState);
        return;
    }
    const std::optional<QString> bundleID = app->identifier;
    const bool typed = bundleID == kTypedTargetID;
    // The prefix is used by exactly one insertion and cleared at once, so a later insertion does
    // not repeat it.
    context->text = m_handsFreeInsertPrefix + context->text;
    m_handsFreeInsertPrefix.clear();

    std::weak_ptr<DictationEngine*> self = m_self;
    std::shared_ptr<EnginePaster> paster = m_paster;
    std::shared_ptr<Pasteboard> pasteboard = m_services.pasteboard;
    const qint64 pid = app->processID;
    // Runs only after a confirmed insertion, by either path: reports a pasted delivery, passes the
    // trimmed text on, shows the pasted state unless keepState, and schedules the submit for the
    // target's process id.
    auto inserted = [self, context, handsFreeSubmit, keepState, typed, bundleID, pid] {
        const auto engine = self.lock();
        if (!engine)
            return;
        DictationEngine* that = *engine;
        reportDelivery(self, context, DeliveryOutcome::pasted);
        if (that->m_onHandsFreeInserted)
            that->m_onHandsFreeInserted(bundleID, trimmedKeepingLineBreaks(context->text));
        if (!keepState) {
            // keepState leaves the state to the caller; otherwise the pasted state is shown and
            // idle follows after pastedDisplaySeconds.
            that->setState(EngineState::pasted(context->text));
            that->afterDelay(pastedDisplaySeconds, [that] { that->idleAfterDelivery(); });
        }
        EngineLog::paste().notice(QStringLiteral("handsfree_delivered"),
                                  { { QStringLiteral("method"), typed ? QStringLiteral("type") : QStringLiteral("paste") },
                                    { QStringLiteral("chars"), int(context->text.size()) },
                                    { QStringLiteral("app"), orNil(bundleID) } });
        if (handsFreeSubmit) {
            // Typed text waits 0.3 seconds before Return, pasted text 0.45; submitHandsFree then
            // checks the focus again against the captured pid.
            that->afterDelay(typed ? kTypedSubmitDelay : kPastedSubmitDelay,
                             [that, pid] { that->submitHandsFree(pid); });
        }
    };

    if (typed) {
        // Typing never touches the clipboard, so the transcript is written there separately when
        // it is meant to stay on the clipboard.
        if (paster->keepTranscriptOnClipboard()) {
            pasteboard->clear();
            pasteboard->writeText(context->text);
        }
        auto body = [paster, context, inserted](CancellationToken) -> QCoro::Task<void> {
            co_await paster->typeUnicode(context->text);
            inserted();
        };
        TaskHandle<void>::spawn(m_scheduler, std::move(body));
        return;
    }
    // Pasted like any delivery: the paster keeps the user's clipboard aside and puts it
    // back once the paste is confirmed (unless the transcript is to stay there).
    QString pasted = context->text;
    // Only the pasted copy loses its line breaks ("a\nb" is pasted as "a b"); the context keeps
    // them, so the reported character count and callback text still include the newline.
    pasted.replace(QLatin1Char('\n'), QLatin1Char(' '));
    auto body = [self, paster, context, pasted, inserted, keepState](CancellationToken) -> QCoro::Task<void> {
        const EnginePaster::InsertResult result
            = co_await paster->insert(pasted, context->target, [](EnginePaster::Check) { });
        const auto engine = self.lock();
        if (!engine)
            co_return;
        // Any result other than Pasted holds the text rather than losing it.
        if (result.is<EnginePaster::InsertResult::Pasted>())
            inserted();
        else
            (*engine)->holdText(context, keepState);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

void DictationEngine::submitHandsFree(std::optional<qint64> pid)
{
    // A missing pid or a different frontmost process skips the Return key, so it never goes to a
    // window the user has switched to.
    if (pid && frontmostPID() == pid) {
        postReturnKey();
        EngineLog::engine().notice(QStringLiteral("handsfree_submitted"));
    } else {
        EngineLog::engine().notice(QStringLiteral("handsfree_submit_skipped_focus"));
    }
}

// ---- synthetic replays

bool DictationEngine::beginSyntheticEntry(const QString& id, DictationMode mode)
{
    // A recovery store failure is turned into false, which makes both replays give up before any
    // turn state is set.
    try {
        m_recovery->begin(id, mode, kSyntheticAppName, std::nullopt, std::nullopt);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

QCoro::Task<bool> DictationEngine::feedSynthetic(QString id, QByteArray pcm, bool stopOnSaveFailure,
                                                 bool toHandsFreeAudio)
{
    std::weak_ptr<DictationEngine*> self = m_self;
    const double streamStart = m_scheduler.clock().uptime();
    for (qsizetype offset = 0; offset < pcm.size(); offset += kSyntheticSliceBytes) {
        const auto engine = self.lock();
        // Feeding stops with false as soon as the engine is gone, another turn is active, or this
        // turn is released or stopping.
        if (!engine || !m_active || m_active->id != id || m_active->released || m_active->stopping)
            co_return false;
        const QByteArray slice = pcm.mid(offset, kSyntheticSliceBytes);
        try {
            m_recovery->appendAudio(slice, id);
        } catch (const std::exception&) {
            // With stopOnSaveFailure false the slice still reaches the pipeline even though it was
            // not saved.
            if (stopOnSaveFailure)
                co_return false;
        }
        if (m_pipeline)
            m_pipeline->appendAudio(slice);
        if (toHandsFreeAudio && m_onHandsFreeAudio)
            m_onHandsFreeAudio(slice);
        // Real-time pace: this slice's end is not passed before its time.
        const double due = streamStart + double(offset + slice.size()) / kPCMBytesPerSecond;
        const double wait = due - m_scheduler.clock().uptime();
        if (wait > 0) {
            // A failed or interrupted sleep is ignored and feeding goes on with the next slice.
            try {
                co_await sleepFor(m_scheduler, wait, CancellationToken());
            } catch (...) {
            }
        }
    }
    // True only when every slice was fed without the turn ending.
    co_return true;
}

// Answers the uptime at which feeding started, or nothing when replays are not allowed, no
// pipeline exists, a turn cannot begin or the recovery entry fails.
QCoro::Task<std::optional<double>> DictationEngine::replayHandsFreeAudio(QByteArray pcm, HandsFreeSink sink)
{
    if (!m_diagnosticReplaysAllowed) {
        EngineLog::engine().notice(QStringLiteral("synthetic_replay_refused"));
        co_return std::nullopt;
    }
    if (!m_pipeline || !canBeginTurn())
        co_return std::nullopt;
    const QString id = syntheticTurnID();
    const DictationMode mode = DictationMode::bilingual;
    if (!beginSyntheticEntry(id, mode))
        co_return std::nullopt;
    if (!m_handsFreePromptHint.isEmpty())
        m_pipeline->setTurnPromptSuffix(m_handsFreePromptHint);
    // The turn is built directly instead of through beginTurn, with a hands-free origin and the
    // caller's sink receiving its result.
    Active active;
    active.id = id;
    active.mode = mode;
    active.origin = Origin::handsFree();
    active.pressAt = active.beganAt = m_scheduler.clock().uptime();
    active.sink = std::move(sink);
    m_active = std::move(active);
    // The pipeline turn is started at once only when the pipeline is running and has no turn; the
    // spawned beginTurn follows asynchronously.
    if (!m_pipeline->isShutdown() && !m_pipeline->currentTurnID())
        m_pipeline->startTurn(id, mode, std::nullopt);
    enterListening();
    startSyntheticPipelineTurn(id, mode, std::nullopt);

    const double streamStart = m_scheduler.clock().uptime();
    if (isActiveTurn(id))
        m_active->firstAudioAt = streamStart;
    std::weak_ptr<DictationEngine*> self = m_self;
    // The feed result is not checked: the turn is released either way unless it already ended.
    co_await feedSynthetic(id, pcm, false, true);
    // Once the engine is gone, the start time is still answered.
    if (!self.lock())
        co_return streamStart;
    if (isActiveTurn(id) && !m_active->released && !m_active->stopping)
        releaseTurn();
    co_return streamStart;
}

QCoro::Task<std::optional<double>> DictationEngine::replayRecordedDictation(QByteArray pcm, DictationMode mode)
{
    if (!m_diagnosticReplaysAllowed) {
        EngineLog::engine().notice(QStringLiteral("synthetic_replay_refused"));
        co_return std::nullopt;
    }
    if (!m_pipeline || !canBeginTurn())
        co_return std::nullopt;
    const QString id = syntheticTurnID();
    if (!beginSyntheticEntry(id, mode))
        co_return std::nullopt;
    notify(std::nullopt);

    std::weak_ptr<DictationEngine*> self = m_self;
    EnginePaster::Target target;
    // A fixture target skips the capture, and with it the await during which another turn could
    // have begun.
    if (m_fixtureTarget) {
        target = *m_fixtureTarget;
    } else {
        std::shared_ptr<EnginePaster> paster = m_paster;
        target = co_await paster->captureTarget();
        if (!self.lock())
            co_return std::nullopt;
        if (!canBeginTurn() || !m_pipeline) {
            // Another turn began while the target was read: this one never starts.
            try {
                // The recovery entry is closed, marked, then removed; errors in this clean-up are
                // ignored since the turn is abandoned anyway.
                m_recovery->closeWriter(id);
                m_recovery->update(id, std::nullopt, std::nullopt, std::nullopt, true);
                m_recovery->remove(id);
            } catch (const std::exception&) {
            }
            co_return std::nullopt;
        }
    }
    const std::optional<QString> bundleID = target.app ? target.app->identifier : std::nullopt;
    Active active;
    active.id = id;
    active.mode = mode;
    active.origin = Origin::manual();
    active.target = target;
    active.pressAt = active.beganAt = m_scheduler.clock().uptime();
    m_active = std::move(active);
    if (!m_pipeline->isShutdown() && !m_pipeline->currentTurnID())
        m_pipeline->startTurn(id, mode, bundleID);
    enterListening();
    startSyntheticPipelineTurn(id, mode, bundleID);
    if (isActiveTurn(id)) {
        m_active->firstAudioAt = m_scheduler.clock().uptime();
        // The recording limit is armed only when a configuration is present, for this turn id and
        // the current generation.
        if (m_configuration)
            armRecordingLimit(id, m_lifecycle.generation, *m_configuration);
    }

    // Here a save failure does stop the replay, unlike the hands-free replay.
    co_await feedSynthetic(id, pcm, true, false);
    if (!self.lock() || !isActiveTurn(id))
        co_return std::nullopt;
    if (!m_active->stopping && !m_active->released)
        releaseTurn();
    // The release's second half is queued on the main thread ahead of this step: one
    // wait for it, no polling.
    OneShot<void> secondHalf(m_scheduler);
    // Posting behind the queued half of the release and awaiting it guarantees that half has run
    // before the turn is read below.
    m_scheduler.post([secondHalf] { secondHalf.setValue(); });
    co_await secondHalf;
    if (!self.lock())
        co_return std::nullopt;
    // Answers the turn's released value when it is still active and released, else the current
    // uptime.
    if (isActiveTurn(id) && m_active->released)
        co_return *m_active->released;
    co_return m_scheduler.clock().uptime();
}

// Runs the pipeline's beginTurn as a task, with no extra phrases, and only while the same engine
// generation still has this turn.
void DictationEngine::startSyntheticPipelineTurn(const QString& id, DictationMode mode,
                                                 const std::optional<QString>& bundleID)
{
    std::weak_ptr<DictationEngine*> self = m_self;
    const quint64 generation = m_lifecycle.generation;
    std::shared_ptr<EnginePipeline> pipeline = m_pipeline;
    auto body = [self, generation, id, mode, bundleID, pipeline](CancellationToken) -> QCoro::Task<void> {
        if (!aliveForTurn(self, generation, id))
            co_return;
        co_await pipeline->beginTurn(id, mode, bundleID, QStringList());
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}
