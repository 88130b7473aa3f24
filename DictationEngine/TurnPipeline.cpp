/*
 * Runs one dictation turn at a time: streams the turn's audio over a transcription socket in
 * committed segments, builds a running transcript from the socket's events, and rewrites the final
 * text before it reports a result. startTurn or beginTurn creates the current turn and connects,
 * appendAudio sends or buffers audio, and release commits the last segment and starts finishTurn.
 * finishTurn waits until every committed segment has completed, then adopts rewrite tasks chunk by
 * chunk within one budget. Rewrites of the live text may start early and are keyed by normalized
 * text, so the final stage reuses them. Deferred work holds only weak copies of m_self and checks
 * them after each suspension.
 */
#include "DictationEngine/TurnPipeline.h"

#include "DictationEngine/RecentContext.h"
#include "DictationEngine/RewriteJob.h"
#include "DictationEngine/RewriteProgress.h"
#include "DictationEngine/Rewriter.h"
#include "DictationEngine/ScreenContext.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/Support/Milliseconds.h"
#include "DictationEngine/Support/SpeechLanguagePolicy.h"
#include "DictationEngine/Support/WithDeadline.h"
#include "DictationEngine/TranscriptionSocket.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Compared with the socket's grant transport: a relay connection is closed once it has served a
// turn.
const QString relayTransport = QStringLiteral("relay-v1");
const QString busyCode = QStringLiteral("busy");
const QString tooShortCode = QStringLiteral("recording_too_short");
const QString connectionLostCode = QStringLiteral("connection_lost");
const QString transcriptionFailedCode = QStringLiteral("transcription_failed");
const QString finalTimeoutCode = QStringLiteral("stt_final_timeout");
const QString noSpeechCode = QStringLiteral("no_speech");
const QString rewriteTimeoutCode = QStringLiteral("rewrite_timeout");
// Item key under which finishTurn stores the partial transcript saved before a failed connection,
// so the usual chunking path can rewrite it.
const QString prefailureItem = QStringLiteral("prefailure");
// Purposes logged with each rewrite job: speculative while the turn's transcript is not yet final,
// final afterwards or for rewrites started outside a translation.
const QString speculativePurpose = QStringLiteral("speculative");
const QString finalPurpose = QStringLiteral("final");

// A relay connection serves one turn and lives at most 50 s; others at most 600 s.
constexpr double relayMaxAgeSeconds = 50;
constexpr double connectionMaxAgeSeconds = 600;

// Converts between time and audio size: segmentSeconds times this gives the hard segment length,
// and the turn's bytes divided by it gives audioSeconds.
constexpr qint64 bytesPerSecond = 48'000;
// With the bounded upload transport each segment is uploaded whole: keep them short.
constexpr qint64 boundedSoftSegmentBytes = 288'000;
// A piece is quiet below this mean absolute sample value; 0.12 s of quiet ends a long segment.
constexpr qint64 quietMeanAmplitude = 180;
constexpr qint64 quietRunBytes = 5'760;

// The prompt's budget for what the pipeline adds to the grant's prompt, and its ceiling.
constexpr qsizetype promptAdditionBudget = 400;
constexpr qsizetype promptMaximumLength = 1024;

// A speculative rewrite starts only when the normalized live text has at least this many Unicode
// scalars, as counted by scalarCount.
constexpr int speculationMinimumScalars = 5;
// How often the speculator looks at the live text.
constexpr double speculatorPollSeconds = 0.035;
// Used by speculate: a remaining wait no longer than this is treated as already over.
constexpr double clockResolutionSeconds = 1e-6;

// Codes that name a lasting refusal: trying again cannot help.
const QStringList& nonRetryableFailureTexts()
{
    // isRetryableFailure matches these by substring, so "invalid_" refuses any code containing it;
    // for example recover's "STT_" + "invalid_audio" would not be retried.
    static const QStringList texts {
        QStringLiteral("quota_exceeded"), QStringLiteral("consent_required"), QStringLiteral("not_signed_in"),
        QStringLiteral("not_invited"),    QStringLiteral("audio_too_long"),   QStringLiteral("invalid_"),
        QStringLiteral("unsupported_transport"), QStringLiteral("missing_turn"),
    };
    return texts;
}

// The failure's own code when it is a FailureCode.
std::optional<QString> failureCodeOf(const std::exception_ptr& failure)
{
    // Rethrows only to inspect the type; any other exception, cancellation included, gives nullopt
    // and callers choose a default code.
    try {
        std::rethrow_exception(failure);
    } catch (const FailureCode& code) {
        return code.code();
    } catch (...) {
        return std::nullopt;
    }
}

// How one connection attempt ended: no failure on success.
struct ConnectionOutcome {
    // Null when the connect succeeded.
    std::exception_ptr failure;
};

// Turns the connect's exception into a value and never throws, so callers can check whether the
// pipeline still exists after the await before they act on the result.
QCoro::Task<ConnectionOutcome> connectionAttempt(std::shared_ptr<TranscriptionSocket> socket)
{
    try {
        co_await socket->connect();
    } catch (...) {
        co_return ConnectionOutcome { std::current_exception() };
    }
    co_return ConnectionOutcome {};
}

// Gives a rewrite slot back once, on whichever path the rewrite leaves by.
class SlotPermit {
public:
    // Holds the semaphore by shared pointer, so the slot can be given back even after the pipeline
    // has been destroyed.
    explicit SlotPermit(std::shared_ptr<AsyncSemaphore> slots)
        : m_slots(std::move(slots))
    {
    }
    ~SlotPermit() { giveBack(); }
    SlotPermit(const SlotPermit&) = delete;
    SlotPermit& operator=(const SlotPermit&) = delete;

    // The exchange leaves the permit empty, so the destructor after an explicit giveBack releases
    // nothing and the slot is never released twice.
    void giveBack()
    {
        if (const std::shared_ptr<AsyncSemaphore> slots = std::exchange(m_slots, nullptr))
            slots->release();
    }

private:
    std::shared_ptr<AsyncSemaphore> m_slots;
};

// The outcome of an awaited task: its value, or the error it ended with.
struct TextOutcome {
    // Text is empty when failure is set.
    QString text;
    std::exception_ptr failure;
};

// Runs the primary tier of the job (second argument false) through withDeadline, passing the
// deadline, the grace and the progress's shouldExtend check. Every failure, cancellation included,
// comes back as a value instead of being thrown, so runRewrite can choose between fallback and
// cancellation.
QCoro::Task<TextOutcome> primaryAttempt(RewriteJob job, double deadline, double grace, CancellationToken cancellation)
{
    const std::shared_ptr<RewriteProgress> progress = job.progress;
    std::function<bool()> shouldExtend = [progress] { return progress->shouldExtend(); };
    std::function<QCoro::Task<QString>(CancellationToken)> operation = [job](CancellationToken token) {
        return RewriteJob::attempt(job, false, token);
    };
    try {
        QString text = co_await withDeadline<QString>(*job.scheduler, deadline, grace, std::move(shouldExtend),
                                                      std::move(operation), cancellation);
        co_return TextOutcome { text, nullptr };
    } catch (...) {
        co_return TextOutcome { QString(), std::current_exception() };
    }
}

// Slots, then the primary tier under its deadline, then the fallback tier. Runs on
// from copies only: the pipeline may be gone before it ends.
QCoro::Task<QString> runRewrite(RewriteJob job, std::shared_ptr<AsyncSemaphore> slots, double primaryDeadline,
                                double primaryGrace, std::shared_ptr<TurnPipeline::Turn> turn,
                                CancellationToken cancellation)
{
    // The start time is taken before the slot wait, so wait_ms in the log is the time spent queued
    // for one of the shared slots.
    Scheduler& scheduler = *job.scheduler;
    const double start = scheduler.clock().uptime();
    co_await slots->acquire(cancellation);
    // The permit is built right after the acquisition, so the slot goes back on every way out:
    // return, fallback failure or cancellation.
    SlotPermit permit(slots);
    // Checked again once the slot is held: a rewrite cancelled around the acquisition gives its
    // slot back through the permit instead of running.
    if (cancellation.isCancelled())
        throw CancellationError();

    EngineLog::rewrite().info(
        QStringLiteral("rewrite_slot"),
        { { QStringLiteral("job"), job.jobID },
          { QStringLiteral("purpose"), job.purpose },
          { QStringLiteral("wait_ms"), roundedMilliseconds(scheduler.clock().uptime() - start) } });

    // The primary tier's failure is returned, not thrown, which lets the code below tell a
    // cancellation from a failure that deserves the fallback.
    const TextOutcome primary = co_await primaryAttempt(job, primaryDeadline, primaryGrace, cancellation);
    if (!primary.failure)
        co_return primary.text;
    // A cancelled rewrite does not fall back.
    if (isCancellation(primary.failure) || cancellation.isCancelled())
        throw CancellationError();

    // A rewrite without a turn still falls back, but no statistic counts it.
    if (turn)
        ++turn->fallbacks;
    // A failure that is not a FailureCode is logged as "error".
    const QString reason = failureCodeOf(primary.failure).value_or(QStringLiteral("error"));
    EngineLog::rewrite().info(QStringLiteral("rewrite_fallback"),
                              { { QStringLiteral("job"), job.jobID }, { QStringLiteral("reason"), reason } });
    // The fallback keeps the slot and has no deadline of its own: its caller bounds it.
    QString text = co_await RewriteJob::attempt(job, true, cancellation);
    co_return text;
}

// The value of a finished or running rewrite task, or its failure, within `seconds`.
QCoro::Task<TextOutcome> adoptedValue(Scheduler& scheduler, TaskHandle<QString> task, double seconds,
                                      CancellationToken cancellation)
{
    std::function<QCoro::Task<QString>(CancellationToken)> operation = [task](CancellationToken) {
        return task.result();
    };
    try {
        QString text = co_await withDeadline<QString>(scheduler, seconds, 0, nullptr, std::move(operation), cancellation);
        co_return TextOutcome { text, nullptr };
    } catch (...) {
        co_return TextOutcome { QString(), std::current_exception() };
    }
}

// Reads the piece as little-endian signed 16-bit samples; an odd trailing byte is ignored and an
// empty piece counts as quiet. The mean is compared without division: two samples 100 and -300
// give 400, not below 180 × 2 = 360, so the piece is loud.
bool isQuiet(const QByteArray& piece)
{
    const qsizetype samples = piece.size() / 2;
    if (samples == 0)
        return true;
    const auto* bytes = reinterpret_cast<const uchar*>(piece.constData());
    qint64 total = 0;
    for (qsizetype index = 0; index < samples; ++index) {
        // Low byte first, then the high byte shifted by 8, reinterpreted as signed.
        const auto sample = qint16(quint16(bytes[2 * index]) | quint16(bytes[2 * index + 1]) << 8);
        total += sample < 0 ? -qint64(sample) : qint64(sample);
    }
    return total < quietMeanAmplitude * samples;
}

// Counts UTF-16 units but skips a low surrogate that follows a high one, so each surrogate pair
// counts once and a lone surrogate counts as one: "a😀" has 3 units and gives 2.
qsizetype scalarCount(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (!(text.at(index).isLowSurrogate() && index > 0 && text.at(index - 1).isHighSurrogate()))
            ++count;
    }
    return count;
}

// Ends of the text's user-perceived characters, in UTF-16 units, ascending.
QList<qsizetype> characterEnds(const QString& text)
{
    // The list has no leading 0 and, when ICU works, ends with text.size(); rewriteChunks relies
    // on both.
    QList<qsizetype> ends;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator || U_FAILURE(status)) {
        // Without ICU's data every code unit counts as a character.
        for (qsizetype index = 1; index <= text.size(); ++index)
            ends.append(index);
        return ends;
    }
    // A read-only alias of the QString's buffer with no copy; the text must outlive the iterator,
    // which holds within this call.
    const icu::UnicodeString view(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    iterator->setText(view);
    // next() from the start yields each boundary after position 0, so every entry is the end of
    // one character.
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next())
        ends.append(end);
    return ends;
}

// A place after which a rewrite chunk may end: white space or a sentence mark.
bool endsChunkNicely(const QString& character)
{
    static const QStringList marks { QStringLiteral("."), QStringLiteral("!"), QStringLiteral("?"),
                                     QStringLiteral("。"), QStringLiteral("！"), QStringLiteral("？") };
    if (character.isEmpty())
        return false;
    if (u_isUWhiteSpace(UChar32(character.toUcs4().value(0))))
        return true;
    return marks.contains(character);
}

} // namespace

// finalFlag is built on the scheduler, so finishTurn can wait on it with a time-out.
TurnPipeline::Turn::Turn(QString id, DictationMode mode, std::optional<QString> app, QStringList screenTerms,
                         Scheduler& scheduler)
    : id(std::move(id))
    , mode(mode)
    , app(std::move(app))
    , screenTerms(std::move(screenTerms))
    , finalFlag(scheduler)
{
}

// At most two rewrites hold a slot at once across the pipeline's turns; the semaphore is shared by
// pointer with runRewrite, which may outlive the pipeline. m_self points at this pipeline, and
// weak copies of it let deferred tasks notice when it is gone.
TurnPipeline::TurnPipeline(Scheduler& scheduler, std::shared_ptr<TranscriptionSocket> socket,
                           std::shared_ptr<Rewriter> rewriter, std::shared_ptr<RecentContext> context,
                           QualityChecks checks, Tuning tuning)
    : m_scheduler(scheduler)
    , m_socket(std::move(socket))
    , m_rewriter(std::move(rewriter))
    , m_context(std::move(context))
    , m_checks(std::move(checks))
    , m_tuning(tuning)
    , m_rewriteSlots(std::make_shared<AsyncSemaphore>(scheduler, 2))
    , m_self(std::make_shared<TurnPipeline*>(this))
{
}

TurnPipeline::~TurnPipeline() = default;

// Captures only a weak copy, so events the socket delivers after the pipeline is destroyed are
// dropped.
std::function<void(const STTEvent&)> TurnPipeline::socketEventHandler()
{
    const std::weak_ptr<TurnPipeline*> self = m_self;
    return [self](const STTEvent& event) {
        if (TurnPipeline* pipeline = alive(self))
            pipeline->handle(event);
    };
}

std::optional<QString> TurnPipeline::currentTurnID() const
{
    if (!m_turn)
        return std::nullopt;
    return m_turn->id;
}

// --- Connection

bool TurnPipeline::connectionIsRelay() const { return m_socket->grantTransport() == relayTransport; }

double TurnPipeline::now() const { return m_scheduler.clock().uptime(); }

// Between turns, keeps a ready connection while it is young enough, has served fewer than the
// allowed turns and the session is not stale; otherwise closes it and connects again. For a relay
// the age limit is at most 50 s and the served limit at most 1, so a relay that carried one turn
// is always replaced; a turnLimit of 0 replaces any ready connection.
QCoro::Task<void> TurnPipeline::ensureFreshConnection(int turnLimit, double maxAgeSeconds)
{
    if (m_isShutdown || m_turn)
        co_return;
    if (m_socket->isReady()) {
        const double age = now() - m_socket->connectedAt();
        const bool relay = connectionIsRelay();
        const double ageLimit = std::min(maxAgeSeconds, relay ? relayMaxAgeSeconds : connectionMaxAgeSeconds);
        const int servedLimit = relay ? std::min(turnLimit, 1) : turnLimit;
        if (age <= ageLimit && m_turnCount < servedLimit && !m_sessionStale)
            co_return;
        // Counters are reset before the attempt, so the new connection starts with no turns
        // served.
        m_socket->close();
    }
    m_turnCount = 0;
    m_sessionStale = false;
    // The engine does not wait on the outcome: a failed connection is made again by the next turn.
    co_await connectionAttempt(m_socket);
}

// Drops the current turn (cancelTasks clears m_turn) before closing, so no event of the old
// connection lands on it; m_sessionStale is left as it is.
QCoro::Task<void> TurnPipeline::resetConnection()
{
    if (m_isShutdown)
        co_return;
    if (m_turn)
        cancelTasks(*m_turn);
    m_socket->close();
    m_turnCount = 0;
    co_await connectionAttempt(m_socket);
}

// Runs once. The event handler is cleared first, so nothing is reported after shutdown, and the
// socket's handler is cleared before close, so events the socket raises from here on do not reach
// handle.
void TurnPipeline::shutdown()
{
    if (m_isShutdown)
        return;
    m_isShutdown = true;
    if (m_turn)
        cancelTasks(*m_turn);
    emptyPendingAudio();
    m_onEvent = nullptr;
    m_socket->setOnEvent(nullptr);
    m_socket->close();
}

// --- Turns

void TurnPipeline::startTurn(const QString& id, DictationMode mode, const std::optional<QString>& bundleID)
{
    // Creates the turn without screen terms and without connecting; a later beginTurn with the
    // same id adopts it.
    if (m_isShutdown || m_turn)
        return;
    m_turn = std::make_shared<Turn>(id, mode, bundleID, QStringList(), m_scheduler);
    // Audio buffered for an earlier turn must not be sent as this turn's audio.
    emptyPendingAudio();
}

// Makes the given id the current turn, or adopts the one startTurn made, then connects if needed
// and sets the turn up. A connection failure is retried once, sharing the turn's retried flag with
// recover's replay, before the turn degrades.
QCoro::Task<void> TurnPipeline::beginTurn(QString id, DictationMode mode, std::optional<QString> bundleID,
                                          QStringList screenTerms)
{
    if (m_isShutdown)
        co_return;
    if (!m_turn) {
        m_turn = std::make_shared<Turn>(id, mode, bundleID, screenTerms, m_scheduler);
        emptyPendingAudio();
    }
    // Another turn is current: the new one is refused with busy and the current turn goes on
    // untouched.
    if (m_turn->id != id) {
        report(Event::error(id, busyCode));
        co_return;
    }
    // A strong copy keeps the turn valid across the awaits below, even if the pipeline drops it
    // meanwhile.
    const std::shared_ptr<Turn> turn = m_turn;
    if (!screenTerms.isEmpty())
        turn->screenTerms = screenTerms;

    // At turn start the number of turns of an ordinary connection does not matter; a
    // relay connection never serves a second one.
    if (m_socket->isReady()) {
        const bool relay = connectionIsRelay();
        const double ageLimit = relay ? relayMaxAgeSeconds : connectionMaxAgeSeconds;
        // Only the age and relay reuse decide here; turnLimit plays no part at turn start.
        if (now() - m_socket->connectedAt() > ageLimit || (relay && m_turnCount > 0))
            m_socket->close();
    }
    if (m_socket->isReady()) {
        setUpTurn(turn);
        co_return;
    }

    const std::weak_ptr<TurnPipeline*> self = m_self;
    const std::shared_ptr<TranscriptionSocket> socket = m_socket;
    std::exception_ptr failure = (co_await connectionAttempt(socket)).failure;
    // After every await the pipeline may be gone; no member is touched until this check passes.
    if (self.expired())
        co_return;
    if (!failure) {
        setUpOnNewConnection(turn);
        co_return;
    }
    // A turn that was dropped, or degraded meanwhile (its audio outgrew the buffer), is
    // not connected for any more.
    if (!isCurrent(*turn) || turn->offlineCode)
        co_return;
    const QString code = failureCodeOf(failure).value_or(connectionLostCode);
    // Lasting refusals, a second failure or a shutdown degrade the turn at once instead of
    // retrying.
    if (!isRetryableFailure(code) || turn->retried || m_isShutdown) {
        degrade(turn, code);
        co_return;
    }
    turn->retried = true;
    report(Event::retrying(turn->id, code));
    // The second attempt's own code wins; a failure without one keeps the first attempt's code.
    failure = (co_await connectionAttempt(socket)).failure;
    if (self.expired())
        co_return;
    if (!failure) {
        setUpOnNewConnection(turn);
        co_return;
    }
    if (isCurrent(*turn))
        degrade(turn, failureCodeOf(failure).value_or(code));
}

// The fresh connection has served no turns yet; setUpTurn then counts this one.
void TurnPipeline::setUpOnNewConnection(const std::shared_ptr<Turn>& turn)
{
    // Only the turn the connection was made for counts it afresh.
    if (m_isShutdown || !isCurrent(*turn) || turn->offlineCode)
        return;
    m_turnCount = 0;
    setUpTurn(turn);
}

// Prepares the socket for the turn and opens it for audio. Order matters: the quality checks and
// prompt are set before announceTurn, and acceptingAudio is set before the buffered audio is
// flushed, so later appendAudio calls send directly.
void TurnPipeline::setUpTurn(const std::shared_ptr<Turn>& turn)
{
    if (m_isShutdown || !isCurrent(*turn) || turn->offlineCode)
        return;

    const QStringList keywords = m_socket->keywords();
    // Keywords and replacements replace the checks' lists only when the socket supplies some;
    // otherwise the previous lists remain.
    if (!keywords.isEmpty())
        m_checks.nameAliases = QualityChecks::nameAliasesFromTerms(keywords);
    const QList<std::pair<QString, QString>> replacements = m_socket->replacements();
    if (!replacements.isEmpty()) {
        QList<QualityChecks::CanonicalTerm> terms = QualityChecks::builtInCanonicalTerms();
        for (const auto& [spoken, canonical] : replacements)
            terms.append({ spoken, canonical });
        m_checks.canonicalTerms = terms;
    }

    // The prompt includes m_turnPromptSuffix, which is then cleared, so a suffix applies to one
    // turn's prompt only.
    const QString prompt = turnPrompt(*turn);
    m_turnPromptSuffix.clear();
    if (prompt != m_socket->prompt())
        m_socket->updatePrompt(prompt);

    // The rewrite context is taken once here; every rewrite of this turn uses this snapshot.
    turn->context = m_context ? m_context->rewriteContext(turn->app, now()) : QStringList();
    m_socket->announceTurn(turn->id, turn->app);
    ++m_turnCount;
    turn->acceptingAudio = true;
    flushPendingAudio(*turn);
    report(Event::started(turn->id));

    // A release that came before the set-up returned early; the turn is finished here instead.
    if (turn->released && isCurrent(*turn)) {
        commitFinalSegment(*turn);
        startFinishTurn(turn);
    }
}

// The grant's prompt, then recent dictations, the screen terms and the engine's hint,
// within 400 added units and 1024 in all (UTF-16 units).
QString TurnPipeline::turnPrompt(const Turn& turn) const
{
    const QString basePrompt = m_socket->basePrompt();
    const QString withRecent = m_context ? m_context->sttPrompt(basePrompt, turn.app, now()) : basePrompt;
    const qsizetype added = withRecent.size() - basePrompt.size();
    const qsizetype budget
        = std::max<qsizetype>(0, promptAdditionBudget - std::max<qsizetype>(0, added) - m_turnPromptSuffix.size());
    const qsizetype limit = std::min(budget, promptMaximumLength - withRecent.size());
    return withRecent + screenTermsPromptSuffix(turn.screenTerms, limit) + m_turnPromptSuffix;
}

// Drops the turn silently: no event is reported.
void TurnPipeline::cancelCurrentTurn()
{
    if (m_turn)
        cancelTasks(*m_turn);
}

// --- Audio

void TurnPipeline::appendAudio(const QByteArray& chunk)
{
    if (!m_turn || m_turn->released)
        return;
    const std::shared_ptr<Turn> turn = m_turn;
    const qsizetype size = chunk.size();
    // Counted even for a degraded turn, so the too-short check and audioSeconds see all of the
    // audio.
    turn->bytes += size;
    if (turn->offlineCode)
        return;
    // The log stops once it has passed the limit, so it may exceed it by one chunk.
    if (turn->audioLog.size() <= m_tuning.maximumReplayBytes)
        turn->audioLog.append(chunk);
    if (turn->acceptingAudio && m_socket->isReady()) {
        sendAudio(chunk, *turn);
        return;
    }
    // The chunk that would overflow the buffer is not kept; the turn degrades with
    // connection_lost.
    if (m_pendingAudioBytes + size > m_tuning.maximumPendingAudioBytes) {
        degrade(turn, connectionLostCode);
        return;
    }
    m_pendingAudio.append(chunk);
    m_pendingAudioBytes += size;
}

// Sends buffered audio in batches of at least minimumBytes. Example with a batch size of 9,600 and
// chunks of 4,000: two chunks make 8,000, a third would make 12,000, so 8,000 go first. A single
// chunk larger than the batch is still sent whole.
void TurnPipeline::flushPendingAudio(Turn& turn)
{
    if (m_pendingAudio.isEmpty())
        return;
    // The buffer is taken and emptied before any send, so it is never sent twice.
    const QList<QByteArray> chunks = std::exchange(m_pendingAudio, {});
    m_pendingAudioBytes = 0;
    const qint64 batchBytes = std::max(m_tuning.minimumBytes, m_tuning.pendingFlushBatchBytes);
    QByteArray batch;
    for (const QByteArray& chunk : chunks) {
        if (!batch.isEmpty() && batch.size() + chunk.size() > batchBytes) {
            sendAudio(batch, turn);
            batch.clear();
        }
        batch.append(chunk);
    }
    if (!batch.isEmpty())
        sendAudio(batch, turn);
}

// Sends `data` and cuts the turn's stream into segments: at the hard length inside a
// piece if need be, or after the soft length at the end of a quiet run.
void TurnPipeline::sendAudio(const QByteArray& data, Turn& turn)
{
    // hard is at least minimumBytes; soft is 80 % of hard, capped for the bounded transport.
    // Example: 10 s gives 480,000 bytes hard and a soft length of 384,000, or 288,000 on the
    // bounded transport.
    const qint64 segmentLength = qRound64(m_tuning.segmentSeconds * double(bytesPerSecond));
    const qint64 hard = std::max(segmentLength, m_tuning.minimumBytes);
    const qint64 soft = std::min(hard * 4 / 5, m_socket->usesBoundedTransport() ? boundedSoftSegmentBytes : segmentLength);

    qsizetype offset = 0;
    while (offset < data.size()) {
        // Each piece fills at most the room left in the current segment, and is at least one byte
        // so the loop always advances.
        const qsizetype size = qsizetype(std::max<qint64>(1, std::min<qint64>(data.size() - offset, hard - turn.segmentBytes)));
        // A piece that is the whole input is sent as it is, without a copy.
        const QByteArray piece = (offset == 0 && size == data.size()) ? data : data.mid(offset, size);
        m_socket->sendAudio(piece);
        // The quiet run spans pieces and restarts at the first loud one.
        turn.quietBytes = isQuiet(piece) ? turn.quietBytes + size : 0;
        turn.segmentBytes += size;
        // Example with a soft length of 384,000: at 390,000 bytes, after 0.12 s of quiet pieces,
        // the segment is committed and the counters restart.
        if (turn.segmentBytes >= hard || (turn.segmentBytes >= soft && turn.quietBytes >= quietRunBytes)) {
            ++turn.commits;
            turn.segmentBytes = 0;
            turn.quietBytes = 0;
            m_socket->commit();
        }
        offset += size;
    }
}

// Commits any open segment, then refreshes the transcript, because with no open segment every
// committed one may already have completed and the final flag must be set now.
void TurnPipeline::commitFinalSegment(Turn& turn)
{
    if (turn.offlineCode || !m_socket->isReady())
        return;
    if (turn.segmentBytes > 0) {
        // The service refuses a segment shorter than 0.1 s: pad it with silence.
        if (turn.segmentBytes < m_tuning.minimumBytes)
            m_socket->sendAudio(QByteArray(qsizetype(m_tuning.minimumBytes - turn.segmentBytes), '\0'));
        ++turn.commits;
        turn.segmentBytes = 0;
        m_socket->commit();
    }
    refreshTranscript(turn);
}

// Marks the turn released at the given uptime and, once it is set up and either connected or
// degraded, commits the last segment and starts the final stage.
void TurnPipeline::release(double uptime)
{
    if (!m_turn || m_turn->released)
        return;
    const std::shared_ptr<Turn> turn = m_turn;
    turn->released = uptime;

    // Too little audio: the turn ends with recording_too_short. The reset is deferred through
    // startTask, so the error is reported while the turn is still current.
    if (turn->bytes < m_tuning.minimumBytes) {
        // The reset drops the turn once it runs; the engine hears of it first.
        const std::weak_ptr<TurnPipeline*> self = m_self;
        startTask([self](CancellationToken) -> QCoro::Task<void> {
            if (TurnPipeline* pipeline = alive(self))
                co_await pipeline->resetConnection();
        });
        report(Event::error(turn->id, tooShortCode));
        return;
    }
    // Not set up yet: the set-up, the replay or a degradation finishes it.
    if (!turn->acceptingAudio && !turn->offlineCode)
        return;
    // Audio buffered while the connection was away goes out before the final commit, so it is part
    // of the last segment.
    if (!m_pendingAudio.isEmpty() && m_socket->isReady())
        flushPendingAudio(*turn);
    commitFinalSegment(*turn);
    // A connection lost without a word yet is finished by the replay or the degradation.
    if (isCurrent(*turn) && (m_socket->isReady() || turn->offlineCode))
        startFinishTurn(turn);
}

void TurnPipeline::emptyPendingAudio()
{
    m_pendingAudio.clear();
    m_pendingAudioBytes = 0;
}

// --- Transcription events

void TurnPipeline::handle(const STTEvent& event)
{
    if (!m_turn)
        return;
    const std::shared_ptr<Turn> turn = m_turn;

    if (const auto* committed = event.as<STTEvent::Committed>()) {
        // order records items in the order they were first seen, whatever the event.
        if (!turn->order.contains(committed->item))
            turn->order.append(committed->item);
        if (!turn->committedOrder.contains(committed->item)) {
            // An item is placed right after the one it names as previous; example: [a, c] with b
            // after a becomes [a, b, c]. An unknown previous puts it at the end.
            const qsizetype previous
                = committed->previous ? turn->committedOrder.indexOf(*committed->previous) : qsizetype(-1);
            if (previous >= 0)
                turn->committedOrder.insert(previous + 1, committed->item);
            else
                turn->committedOrder.append(committed->item);
        }
        refreshTranscript(*turn);
    } else if (const auto* delta = event.as<STTEvent::Delta>()) {
        if (!turn->order.contains(delta->item))
            turn->order.append(delta->item);
        // Deltas accumulate; a later Completed for the item replaces the text.
        turn->texts[delta->item].append(delta->text);
        refreshTranscript(*turn);
        if (!isCurrent(*turn) || turn->finalFlag.isSet())
            return;
        const std::optional<QString> candidate = speculationText(*turn);
        if (!candidate)
            return;
        const QString key = QualityChecks::normalizedForComparison(*candidate);
        if (scalarCount(key) >= speculationMinimumScalars
            && QualityChecks::sentenceEndingPattern().matches(*candidate) && !turn->translations.contains(key)) {
            // Cancels every translation not marked needed, earlier speculations of this live text
            // included, before starting the new one.
            dropUnneededTranslations(*turn);
            translation(*candidate, turn, false);
            turn->lastSpeculation = now();
        }
        if (!turn->speculator)
            startSpeculator(turn);
    } else if (const auto* completed = event.as<STTEvent::Completed>()) {
        if (!turn->order.contains(completed->item))
            turn->order.append(completed->item);
        const QString transcript = completed->transcript.trimmed();
        if (!transcript.isEmpty()
            && !Engine::SpeechLanguagePolicy::textFitsLanguages(transcript, std::nullopt,
                                                                 Engine::SpeechLanguagePolicy::defaultLanguages())) {
            // A transcript in an unexpected script is thrown away.
            turn->texts.insert(completed->item, QString());
        } else {
            // An item whose transcript is empty after cleaning leaves its text unchanged and marks
            // the turn's audio incomplete.
            const QString cleaned = m_checks.replacingCanonicalTerms(transcript);
            if (!cleaned.isEmpty())
                turn->texts.insert(completed->item, cleaned);
            else
                turn->audioIncomplete = true;
        }
        turn->completed.insert(completed->item);
        // Overwritten at each completion, so it ends as the time of the last one.
        turn->finalAt = now();
        refreshTranscript(*turn);
        if (!isCurrent(*turn))
            return;
        // Each chunk of the final item text starts, or reuses and marks needed, a rewrite task.
        for (const QString& chunk : rewriteChunks(turn->texts.value(completed->item)))
            translation(chunk, turn, true);
        // Then every speculation that matches no final chunk is cancelled.
        dropUnneededTranslations(*turn);
        if (turn->finalFlag.isSet() && turn->speculator) {
            turn->speculator->cancel();
            turn->speculator.reset();
        }
    } else if (const auto* error = event.as<STTEvent::Error>()) {
        // The socket's code is prefixed with STT_, which the refusal substrings are then matched
        // against.
        recover(turn, QStringLiteral("STT_") + error->code);
    } else if (const auto* failed = event.as<STTEvent::Failed>()) {
        // A late failure for an item of an earlier turn is not this turn's failure.
        if (!failed->item.isEmpty() && !turn->order.contains(failed->item)
            && !turn->committedOrder.contains(failed->item)) {
            EngineLog::stt().notice(QStringLiteral("stt_failure_for_other_item"),
                                    { { "error", Log::sanitize(failed->error) } });
            return;
        }
        EngineLog::stt().notice(QStringLiteral("stt_item_failed"), { { "error", Log::sanitize(failed->error) } });
        recover(turn, transcriptionFailedCode);
    } else if (event.is<STTEvent::Disconnected>()) {
        recover(turn, connectionLostCode);
    }
}

// Rebuilds the transcript: committed items in their committed order first, then items seen only
// through other events in arrival order, with empty texts skipped, joined by spaces and cleaned
// once more. final mirrors partial until finishTurn changes it.
void TurnPipeline::refreshTranscript(Turn& turn)
{
    QStringList items = turn.committedOrder;
    for (const QString& item : std::as_const(turn.order)) {
        if (!turn.committedOrder.contains(item))
            items.append(item);
    }
    QStringList texts;
    for (const QString& item : std::as_const(items)) {
        const QString text = turn.texts.value(item);
        if (!text.isEmpty())
            texts.append(text);
    }
    turn.partial = m_checks.replacingCanonicalTerms(texts.join(QLatin1Char(' ')));
    turn.final = turn.partial;
    report(Event::checkpoint(turn.id, turn.partial));

    // After the release the transcripts are final once every committed segment came back.
    if (turn.released && turn.commits >= 1 && turn.completed.size() >= turn.commits)
        turn.finalFlag.set();
}

// Either replays the whole turn once over a new connection or degrades it. A replay needs a
// retryable code, no earlier retry, no degradation, no shutdown and an audio log holding every
// byte of the turn.
void TurnPipeline::recover(std::shared_ptr<Turn> turn, const QString& code)
{
    if (!isCurrent(*turn))
        return;
    const bool wholeAudioLogged = turn->audioLog.size() == turn->bytes;
    const bool canReplay = !turn->retried && !turn->offlineCode && !m_isShutdown && isRetryableFailure(code)
        && wholeAudioLogged && turn->audioLog.size() <= m_tuning.maximumReplayBytes;
    if (!canReplay) {
        degrade(turn, code);
        return;
    }

    turn->retried = true;
    // Kept so finishTurn can deliver it if the replay brings nothing final.
    turn->prefailurePartial = turn->partial;
    report(Event::retrying(turn->id, code));
    // The reported event runs an outside handler, which may drop the turn.
    if (!isCurrent(*turn))
        return;
    m_socket->close();
    m_turnCount = 0;
    // Audio arriving while reconnecting is buffered by appendAudio and logged as well.
    turn->acceptingAudio = false;

    if (turn->speculator) {
        turn->speculator->cancel();
        turn->speculator.reset();
    }
    // The texts are about to be cleared, so every rewrite of them, needed ones included, is
    // cancelled.
    for (const TaskHandle<QString>& task : std::as_const(turn->translations))
        task.cancel();

    // The replay transcribes the turn again from its start.
    turn->translations.clear();
    turn->translationIDs.clear();
    turn->translationProgress.clear();
    turn->texts.clear();
    turn->order.clear();
    turn->committedOrder.clear();
    turn->completed.clear();
    turn->audioIncomplete = false;
    turn->commits = 0;
    turn->segmentBytes = 0;
    turn->quietBytes = 0;
    turn->partial.clear();
    turn->final.clear();
    // Whatever waited is in the replay log.
    emptyPendingAudio();

    const std::weak_ptr<TurnPipeline*> self = m_self;
    std::shared_ptr<Turn> replayed = turn;
    // Deferred: the reconnection begins after the current work, holding the turn so it stays
    // valid.
    startTask([self, replayed, code](CancellationToken) -> QCoro::Task<void> {
        if (TurnPipeline* pipeline = alive(self))
            co_await pipeline->reconnectAndReplay(replayed, code);
    });
}

// Reconnects and sends the logged audio again through sendAudio, so it is cut into segments
// afresh. A failed reconnection degrades the turn, with the new failure's code when it has one.
QCoro::Task<void> TurnPipeline::reconnectAndReplay(std::shared_ptr<Turn> turn, QString code)
{
    const std::weak_ptr<TurnPipeline*> self = m_self;
    const std::exception_ptr failure = (co_await connectionAttempt(m_socket)).failure;
    if (self.expired())
        co_return;
    if (failure) {
        if (isCurrent(*turn))
            degrade(turn, failureCodeOf(failure).value_or(code));
        co_return;
    }
    if (!isCurrent(*turn) || m_isShutdown || turn->offlineCode)
        co_return;

    // The new connection transcribes the replay with its own grant's prompt.
    m_turnCount = 0;
    // Announced before any audio, as in setUpTurn; the count ends at 1 for this connection.
    m_socket->announceTurn(turn->id, turn->app);
    ++m_turnCount;
    // Pending audio gathered during the reconnection was also logged by appendAudio, so dropping
    // it keeps it from being sent twice.
    emptyPendingAudio();
    turn->acceptingAudio = true;
    if (!turn->audioLog.isEmpty())
        sendAudio(turn->audioLog, *turn);
    // An unreleased turn goes on receiving live audio; a released one is committed and finished
    // now.
    if (turn->released) {
        commitFinalSegment(*turn);
        if (isCurrent(*turn))
            startFinishTurn(turn);
    }
}

void TurnPipeline::degrade(std::shared_ptr<Turn> turn, const QString& code)
{
    // A turn degrades once: a later failure is the echo of the first (a connection
    // attempt aborted by the close below) and changes nothing.
    if (!isCurrent(*turn) || turn->offlineCode)
        return;
    // A set offlineCode makes appendAudio, commitFinalSegment and recover stop acting on the turn.
    turn->offlineCode = code;
    emptyPendingAudio();
    m_socket->close();
    report(Event::degraded(turn->id, code));
    // An unreleased degraded turn is finished later, by release.
    if (turn->released) {
        turn->finalFlag.set();
        startFinishTurn(turn);
    }
}

// Drops the turn and reports the code as its error; cancelTasks clears m_turn before the event is
// reported.
void TurnPipeline::fail(std::shared_ptr<Turn> turn, const QString& code)
{
    if (!isCurrent(*turn))
        return;
    cancelTasks(*turn);
    // A relay connection never serves a second turn.
    if (connectionIsRelay() && m_turnCount > 0 && m_socket->isReady())
        m_socket->close();
    report(Event::error(turn->id, code));
}

// True unless the code contains one of the refusal substrings.
bool TurnPipeline::isRetryableFailure(const QString& code)
{
    const QStringList& refusals = nonRetryableFailureTexts();
    return std::none_of(refusals.begin(), refusals.end(), [&](const QString& text) { return code.contains(text); });
}

// Splits text into chunks of at most 600 UTF-16 units for all-ASCII text, 120 otherwise, cutting
// only at character ends. Each chunk ends at the last white space or sentence mark that fits,
// provided more than a third of the limit in characters comes before it; otherwise it ends as far
// as the walk went. Example with limit 120: a mark after 30 characters is passed over, one after
// 90 is used.
QStringList TurnPipeline::rewriteChunks(const QString& text)
{
    if (text.isEmpty())
        return {};
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar unit) { return unit.unicode() < 0x80; });
    const qsizetype limit = ascii ? 600 : 120;
    if (text.size() <= limit)
        return { text };

    const QList<qsizetype> ends = characterEnds(text);
    QStringList chunks;
    qsizetype start = 0;
    qsizetype next = 0; // index in `ends` of the first character after `start`
    while (start < text.size()) {
        qsizetype walked = start;
        qsizetype characters = 0;
        std::optional<qsizetype> breakEnd;
        qsizetype breakCharacters = 0;
        qsizetype index = next;
        // A character that alone exceeds the limit is still taken.
        while (index < ends.size() && (ends[index] - start <= limit || characters == 0)) {
            ++characters;
            if (endsChunkNicely(text.mid(walked, ends[index] - walked))) {
                breakEnd = ends[index];
                breakCharacters = characters;
            }
            walked = ends[index];
            ++index;
        }
        if (walked >= text.size()) {
            chunks.append(text.mid(start));
            break;
        }
        // A break too close to the start would make a tiny chunk: cut where the walk stopped.
        const qsizetype cut = (breakEnd && breakCharacters > limit / 3) ? *breakEnd : walked;
        chunks.append(text.mid(start, cut - start));
        start = cut;
        // The first character ending after the cut starts the next walk.
        next = std::upper_bound(ends.begin(), ends.end(), start) - ends.begin();
    }
    return chunks;
}


// Builds a rewrite job from the turn's values and runs it through the shared slots. A translation
// supplies its job id, purpose and progress through requestContext; a direct call gets a new id,
// the final purpose and progress marked needed.
QCoro::Task<QString> TurnPipeline::rewrite(const QString& text, DictationMode mode, const std::optional<QString>& app,
                                           const QStringList& context, const QStringList& screenTerms,
                                           const std::shared_ptr<Turn>& turn, const RequestContext& requestContext,
                                           CancellationToken cancellation)
{
    RewriteJob job;
    job.scheduler = &m_scheduler;
    job.rewriter = m_rewriter;
    job.text = text;
    job.mode = mode;
    job.app = app;
    job.context = context;
    job.screenTerms = screenTerms;
    if (turn)
        job.turn = DiagnosticContext::Turn { turn->id, turn->app };
    if (const auto& rewrite = requestContext.currentRewrite()) {
        job.jobID = rewrite->id;
        job.purpose = rewrite->purpose;
    } else {
        job.jobID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        job.purpose = finalPurpose;
    }
    job.progress = requestContext.currentProgress();
    if (!job.progress)
        job.progress = std::make_shared<RewriteProgress>(m_scheduler.clock(), true);
    job.nameAliases = m_checks.nameAliases;
    // runRewrite works from copies, so the returned task does not depend on this pipeline staying
    // alive.
    return runRewrite(std::move(job), m_rewriteSlots, m_tuning.primaryDeadline, m_tuning.primaryProgressGrace, turn,
                      std::move(cancellation));
}

// True when every chunk already has a task; finishTurn checks this before starting the missing
// ones, for finalRewriteStartedBeforeSTTFinal.
bool TurnPipeline::hasTranslations(const QStringList& texts, const Turn& turn)
{
    return std::all_of(texts.begin(), texts.end(), [&](const QString& text) {
        return turn.translations.contains(QualityChecks::normalizedForComparison(text));
    });
}

// --- The final stage

void TurnPipeline::startFinishTurn(const std::shared_ptr<Turn>& turn)
{
    // Runs at most once per turn.
    if (turn->finishing)
        return;
    // Set before the deferred task starts, so a second call in the meantime does nothing.
    turn->finishing = true;
    const std::weak_ptr<TurnPipeline*> self = m_self;
    std::shared_ptr<Turn> finished = turn;
    startTask([self, finished](CancellationToken token) -> QCoro::Task<void> {
        if (TurnPipeline* pipeline = alive(self))
            co_await pipeline->finishTurn(finished, token);
    });
}

// The final stage: waits for the transcript to be final, then delivers the rewritten text, or
// fails the turn with its offline code or no_speech. Rewrites are adopted in chunk order under one
// time budget; a failed or late chunk is delivered raw.
QCoro::Task<void> TurnPipeline::finishTurn(std::shared_ptr<Turn> turn, CancellationToken token)
{
    const std::weak_ptr<TurnPipeline*> self = m_self;
    // The final wait: every committed segment back, the released turn degraded, or the
    // time-out. A degraded turn does not wait.
    if (!turn->offlineCode) {
        bool gaveUp = false;
        try {
            // Any exception, cancellation of the token included, counts as giving up.
            co_await turn->finalFlag.wait(m_tuning.finalTimeout, token);
        } catch (...) {
            gaveUp = true;
        }
        if (self.expired())
            co_return;
        if (gaveUp) {
            // A turn dropped meanwhile leaves the connection alone: it may carry the next turn.
            if (!isCurrent(*turn))
                co_return;
            // A time-out degrades the turn in place; the closed connection is made again for a
            // later turn.
            turn->offlineCode = finalTimeoutCode;
            m_socket->close();
        }
    }
    if (!isCurrent(*turn))
        co_return;

    // A connection lost before anything was final: deliver what had been recognised.
    if (turn->final.isEmpty() && !turn->prefailurePartial.isEmpty()) {
        turn->texts = { { prefailureItem, turn->prefailurePartial } };
        turn->order = { prefailureItem };
        turn->committedOrder.clear();
        turn->final = turn->prefailurePartial;
        turn->audioIncomplete = true;
    }
    if (turn->final.isEmpty()) {
        fail(turn, turn->offlineCode.value_or(noSpeechCode));
        co_return;
    }
    report(Event::checkpoint(turn->id, turn->final));
    if (!isCurrent(*turn))
        co_return;

    // The same ordering as refreshTranscript, so chunks follow the transcript.
    QStringList items = turn->committedOrder;
    for (const QString& item : std::as_const(turn->order)) {
        if (!turn->committedOrder.contains(item))
            items.append(item);
    }
    QStringList chunks;
    for (const QString& item : std::as_const(items))
        chunks.append(rewriteChunks(turn->texts.value(item)));

    // Cancelled but not reset: its loop would otherwise start more speculations while chunks are
    // adopted.
    if (turn->speculator)
        turn->speculator->cancel();

    // Speculations of text that did not last are given up; the rest is needed now.
    QSet<QString> wanted;
    for (const QString& chunk : std::as_const(chunks))
        wanted.insert(QualityChecks::normalizedForComparison(chunk));
    for (auto task = turn->translations.begin(); task != turn->translations.end();) {
        if (wanted.contains(task.key())) {
            ++task;
            continue;
        }
        task.value().cancel();
        task = turn->translations.erase(task);
    }
    for (const QString& key : std::as_const(wanted)) {
        if (const std::shared_ptr<RewriteProgress> progress = turn->translationProgress.value(key))
            progress->markNeeded();
    }
    // Measured before the missing tasks are started below.
    const bool allStarted = hasTranslations(chunks, *turn);

    QList<TaskHandle<QString>> tasks;
    for (const QString& chunk : std::as_const(chunks)) {
        const QString key = QualityChecks::normalizedForComparison(chunk);
        const auto existing = turn->translations.constFind(key);
        // A cancelled task would only fail again; it is dropped so translation starts a fresh one.
        if (existing != turn->translations.cend() && existing.value().isCancelled())
            turn->translations.remove(key);
        tasks.append(translation(chunk, turn, false));
    }

    // One budget for all chunks, counted from here; the rewrites run on in parallel.
    Scheduler& scheduler = m_scheduler;
    const double adoptionStart = now();
    QStringList results;
    for (qsizetype index = 0; index < chunks.size(); ++index) {
        const QString& chunk = chunks.at(index);
        const TaskHandle<QString>& task = tasks.at(index);
        // Example: with a rewriteTimeout of 8 s, a first chunk that took 5 s leaves 3 s for the
        // rest; once nothing is left each remaining chunk is delivered raw as a rewrite_timeout.
        const double remaining = adoptionStart + m_tuning.rewriteTimeout - scheduler.clock().uptime();
        std::exception_ptr failure;
        if (remaining > 0) {
            const TextOutcome outcome = co_await adoptedValue(scheduler, task, remaining, token);
            if (self.expired())
                co_return;
            failure = outcome.failure;
            if (!failure) {
                const QString key = QualityChecks::normalizedForComparison(chunk);
                EngineLog::rewrite().info(QStringLiteral("rewrite_adopt"),
                                          { { QStringLiteral("job"),
                                              turn->translationIDs.value(key, QStringLiteral("unknown")) } });
                // An empty rewrite is replaced by the chunk itself.
                results.append(outcome.text.isEmpty() ? chunk : outcome.text);
            }
        } else {
            failure = std::make_exception_ptr(FailureCode(rewriteTimeoutCode));
        }
        if (failure) {
            // Delivered raw: a partly rewritten text is a normal result.
            results.append(chunk);
            task.cancel();
            ++turn->fallbacks;
        }
        if (!isCurrent(*turn))
            co_return;
    }
    const QString text = results.join(results.size() > 1 ? QStringLiteral(" ") : QString());

    const double finishedAt = now();
    // Times that were never recorded fall back to now, giving 0 ms.
    const double released = turn->released.value_or(finishedAt);
    const double finalAt = turn->finalAt.value_or(finishedAt);
    const bool audioComplete = !turn->offlineCode && !turn->audioIncomplete;
    // The turn stops being current here, before the result is reported.
    cancelTasks(*turn);

    // A relay connection serves one turn.
    if (connectionIsRelay() && m_turnCount > 0 && m_socket->isReady())
        m_socket->close();
    if (m_context)
        m_context->record(turn->id, turn->final, text, turn->mode, turn->app, finishedAt);

    Stats stats;
    stats.mode = turn->mode;
    stats.audioSeconds = double(turn->bytes) / double(bytesPerSecond);
    stats.releaseToReadyMs = roundedMilliseconds(finishedAt - released);
    stats.releaseToSTTFinalMs = roundedMilliseconds(std::max(finalAt - released, 0.0));
    stats.fallbacks = turn->fallbacks;
    stats.finalRewriteStartedBeforeSTTFinal = allStarted;
    stats.audioComplete = audioComplete;
    report(Event::result(turn->id, text, stats));
}

// --- Rewrite tasks

std::optional<QString> TurnPipeline::speculationText(const Turn& turn) const
{
    // The live text: the last item still being transcribed.
    for (qsizetype index = turn.order.size() - 1; index >= 0; --index) {
        const QString& item = turn.order.at(index);
        if (turn.completed.contains(item))
            continue;
        const QString text = turn.texts.value(item).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        const QStringList chunks = rewriteChunks(m_checks.replacingCanonicalTerms(text));
        if (chunks.size() != 1)
            return std::nullopt;
        return chunks.first();
    }
    return std::nullopt;
}

// Returns the task rewriting this text, started or reused. Tasks are keyed by normalized text, so
// texts that normalize alike share one task; an existing task is marked needed when asked. New
// tasks start needed when asked or when the transcript is already final.
TaskHandle<QString> TurnPipeline::translation(const QString& text, const std::shared_ptr<Turn>& turn, bool needed)
{
    const QString key = QualityChecks::normalizedForComparison(text);
    const auto existing = turn->translations.constFind(key);
    if (existing != turn->translations.cend()) {
        if (needed) {
            if (const std::shared_ptr<RewriteProgress> progress = turn->translationProgress.value(key))
                progress->markNeeded();
        }
        return existing.value();
    }

    // Decremented by the InFlight guard below when the task ends; speculate starts nothing while
    // more than one runs.
    ++turn->inFlight;
    const bool final = turn->finalFlag.isSet();
    const QString jobID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString purpose = final ? finalPurpose : speculativePurpose;
    turn->translationIDs.insert(key, jobID);
    const auto progress = std::make_shared<RewriteProgress>(m_scheduler.clock(), needed || final);
    turn->translationProgress.insert(key, progress);

    const RequestContext context
        = RequestContext().withRewrite(DiagnosticContext::Rewrite { jobID, purpose }).withProgress(progress);
    // The request takes the turn's values as they are when it starts; the task holds the
    // turn, so a turn the pipeline dropped meanwhile stays valid.
    std::function<QCoro::Task<QString>(CancellationToken)> request
        = [this, text, turn, context](CancellationToken token) {
              return rewrite(text, turn->mode, turn->app, turn->context, turn->screenTerms, turn, context, token);
          };
    const std::weak_ptr<TurnPipeline*> self = m_self;
    Scheduler& scheduler = m_scheduler;
    // The turn is held by the task, so the inFlight guard always has a valid turn to decrement.
    auto body = [self, &scheduler, turn, request](CancellationToken token) -> QCoro::Task<QString> {
        // Counts the task as finished on every way out, cancellation included.
        struct InFlight {
            std::shared_ptr<Turn> turn;
            ~InFlight() { --turn->inFlight; }
        } inFlight { turn };
        // Like every task, it begins after the current work of the main thread.
        co_await sleepFor(scheduler, 0, token);
        if (!alive(self))
            throw CancellationError();
        QString rewritten = co_await request(token);
        co_return rewritten;
    };
    TaskHandle<QString> task = TaskHandle<QString>::spawn(m_scheduler, std::move(body));
    turn->translations.insert(key, task);
    return task;
}

// At most one speculator runs per turn; speculate resets the handle when it ends while the turn is
// current.
void TurnPipeline::startSpeculator(const std::shared_ptr<Turn>& turn)
{
    if (turn->speculator)
        return;
    const std::weak_ptr<TurnPipeline*> self = m_self;
    std::shared_ptr<Turn> speculated = turn;
    turn->speculator = startTask([self, speculated](CancellationToken token) -> QCoro::Task<void> {
        if (TurnPipeline* pipeline = alive(self))
            co_await pipeline->speculate(speculated, token);
    });
}

// Polls the live text until the transcript is final, the turn is dropped or the token is
// cancelled, starting a rewrite of it at most once per speculationInterval. Unlike the Delta path
// it needs no sentence end. Example: an interval of 0.5 s with 0.2 s elapsed sleeps 0.3 s;
// otherwise it polls every 35 ms.
QCoro::Task<void> TurnPipeline::speculate(std::shared_ptr<Turn> turn, CancellationToken token)
{
    const std::weak_ptr<TurnPipeline*> self = m_self;
    Scheduler& scheduler = m_scheduler;
    for (;;) {
        if (!isCurrent(*turn) || turn->finalFlag.isSet() || token.isCancelled())
            break;
        double pause = speculatorPollSeconds;
        const double elapsed = now() - turn->lastSpeculation;
        // A remainder below the clock's resolution counts as waited: sleeping it would not move time.
        if (m_tuning.speculationInterval - elapsed > clockResolutionSeconds) {
            pause = m_tuning.speculationInterval - elapsed;
        } else if (const std::optional<QString> text = speculationText(*turn)) {
            const QString key = QualityChecks::normalizedForComparison(*text);
            if (scalarCount(key) >= speculationMinimumScalars && !turn->translations.contains(key)
                && turn->inFlight <= 1) {
                translation(*text, turn, false);
                turn->lastSpeculation = now();
            }
        }
        // A sleep cut short by cancellation ends in the checks above.
        try {
            co_await sleepFor(scheduler, pause, token);
        } catch (const CancellationError&) {
        }
        if (self.expired())
            co_return;
    }
    if (isCurrent(*turn))
        turn->speculator.reset();
}

// Keeps only tasks whose progress is marked needed; a task without recorded progress counts as
// unneeded. The job ids and progress entries stay in their maps.
void TurnPipeline::dropUnneededTranslations(Turn& turn)
{
    for (auto task = turn.translations.begin(); task != turn.translations.end();) {
        const std::shared_ptr<RewriteProgress> progress = turn.translationProgress.value(task.key());
        if (progress && progress->isNeeded()) {
            ++task;
            continue;
        }
        task.value().cancel();
        task = turn.translations.erase(task);
    }
}

// Cancels the turn's speculator and rewrites; only when the turn is current does it also drop it
// and the pending audio, so tasks of an earlier turn can be cancelled without touching the current
// one.
void TurnPipeline::cancelTasks(Turn& turn)
{
    if (turn.speculator)
        turn.speculator->cancel();
    for (const TaskHandle<QString>& task : std::as_const(turn.translations))
        task.cancel();
    if (isCurrent(turn)) {
        // `turn` may be the last reference's target: let it outlive this call.
        const std::shared_ptr<Turn> forgotten = std::exchange(m_turn, nullptr);
        emptyPendingAudio();
    }
}

// --- Helpers

TurnPipeline* TurnPipeline::alive(const std::weak_ptr<TurnPipeline*>& self)
{
    // Never keep the lock across a suspension: the pipeline's own checks would then
    // take a destroyed pipeline for a living one.
    const std::shared_ptr<TurnPipeline*> locked = self.lock();
    // The raw pointer is used only until the next suspension, after which callers check again.
    return locked ? *locked : nullptr;
}

void TurnPipeline::report(const Event& event)
{
    // A copy: the handler may replace itself.
    const EventHandler handler = m_onEvent;
    if (handler)
        handler(event);
}

// Wraps body so it starts only after a zero-length sleep on the scheduler; the returned handle can
// cancel it through the token.
TaskHandle<void> TurnPipeline::startTask(std::function<QCoro::Task<void>(CancellationToken)> body)
{
    Scheduler& scheduler = m_scheduler;
    auto deferred = [&scheduler, body = std::move(body)](CancellationToken token) -> QCoro::Task<void> {
        // A new task begins after the current work of the main thread, never inside it.
        co_await sleepFor(scheduler, 0, token);
        co_await body(token);
    };
    return TaskHandle<void>::spawn(m_scheduler, std::move(deferred));
}
