#include "DictationEngine/LocalStreamingSession.h"

#include "DictationEngine/LocalDictationTranscriber.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/FailureCode.h"
#include "Platform/CancellationError.h"

#include <utility>

namespace {

// Lets whatever is already waiting on the scheduler's thread run first, as a newly
// started task would; also keeps a transcriber that answers at once from running the
// whole drain inside the call that queued the chunk.
QCoro::Task<void> nextTurn(Scheduler& scheduler)
{
    OneShot<void> turn(scheduler);
    scheduler.post([turn] { turn.setValue(); });
    co_await turn;
}

} // namespace

std::shared_ptr<LocalStreamingSession> LocalStreamingSession::create(
    Scheduler& scheduler, std::shared_ptr<LocalDictationTranscriber> transcriber, DictationMode mode,
    PromptTermsProvider promptTerms, LocalStreamingChunker chunker)
{
    return std::shared_ptr<LocalStreamingSession>(new LocalStreamingSession(
        scheduler, std::move(transcriber), mode, std::move(promptTerms), std::move(chunker)));
}

LocalStreamingSession::LocalStreamingSession(Scheduler& scheduler,
                                             std::shared_ptr<LocalDictationTranscriber> transcriber,
                                             DictationMode mode, PromptTermsProvider promptTerms,
                                             LocalStreamingChunker chunker)
    : m_scheduler(scheduler)
    , m_transcriber(std::move(transcriber))
    , m_mode(mode)
    , m_promptTermsProvider(std::move(promptTerms))
    , m_chunker(std::move(chunker))
{
}

LocalStreamingSession::~LocalStreamingSession()
{
    // Nobody will read the texts: stop the model's work on the chunk in hand.
    if (m_drainTask)
        m_drainTask->cancel();
}

void LocalStreamingSession::append(QByteArrayView pcm)
{
    if (m_sealed || m_cancelled)
        return;
    const QList<QByteArray> chunks = m_chunker.append(pcm);
    for (const QByteArray& chunk : chunks) {
        ++m_committedMidSpeechCount;
        enqueue(chunk);
    }
}

void LocalStreamingSession::seal(QByteArrayView finalPCM)
{
    if (m_sealed || m_cancelled)
        return;
    if (!finalPCM.isEmpty())
        append(finalPCM);
    m_sealed = true;
    const std::optional<QByteArray> rest = m_chunker.flushRemainder();
    // Without a chunk cut before, the engine transcribes the whole recording in one call.
    if (rest && m_committedMidSpeechCount > 0)
        enqueue(*rest);
}

void LocalStreamingSession::enqueue(QByteArray chunk)
{
    m_queuedChunks.append(std::move(chunk));
    ++m_totalEnqueued;
    if (m_sealed)
        reportProgress();
    if (!m_drainTask)
        startDrain();
}

void LocalStreamingSession::startDrain()
{
    auto body = [&scheduler = m_scheduler, weak = weak_from_this()](CancellationToken token) {
        return drain(scheduler, weak, std::move(token));
    };
    m_drainTask = TaskHandle<void>::spawn(m_scheduler, std::move(body));
}

QCoro::Task<void> LocalStreamingSession::drain(Scheduler& scheduler, std::weak_ptr<LocalStreamingSession> weak,
                                               CancellationToken token)
{
    co_await nextTurn(scheduler);
    for (;;) {
        std::shared_ptr<LocalStreamingSession> self = weak.lock();
        if (!self)
            co_return;
        if (self->m_cancelled || token.isCancelled() || self->m_queuedChunks.isEmpty()) {
            self->drainStopped(token);
            co_return;
        }
        const QByteArray chunk = self->m_queuedChunks.takeFirst();
        if (self->m_firstError)
            continue; // a chunk failed: the rest is not worth the model's time

        const QStringList terms = self->m_promptTermsProvider ? self->m_promptTermsProvider() : QStringList();
        const std::shared_ptr<LocalDictationTranscriber> transcriber = self->m_transcriber;
        const DictationMode mode = self->m_mode;
        self.reset(); // the engine may drop the session while the model works

        // Made in a statement of its own: GCC 12 destroys objects built inside a co_await
        // expression twice.
        QCoro::Task<QString> transcription = transcriber->transcribe(chunk, mode, terms, token);
        std::optional<QString> text;
        bool transcriberCancelled = false;
        std::exception_ptr failure;
        try {
            text = co_await transcription;
        } catch (const CancellationError&) {
            transcriberCancelled = true;
        } catch (...) {
            failure = std::current_exception();
        }

        self = weak.lock();
        if (!self)
            co_return;
        if (self->m_cancelled || token.isCancelled()) {
            // Cancelled meanwhile: whatever came back is dropped.
            self->drainStopped(token);
            co_return;
        }
        if (transcriberCancelled) {
            // The transcriber gave up on its own. Keep the chunk, so the next drain
            // transcribes it and no speech goes missing from the joined text.
            self->m_queuedChunks.prepend(chunk);
            self->drainStopped(token);
            co_return;
        }
        if (failure) {
            self->m_firstError = failure;
            self->m_queuedChunks.clear();
            self->drainStopped(token);
            co_return;
        }

        if (!text->trimmed().isEmpty())
            self->m_completedTexts.append(*text);
        ++self->m_completedCount;
        if (self->m_sealed)
            self->reportProgress();
    }
}

void LocalStreamingSession::drainStopped(const CancellationToken& token)
{
    if (!m_drainTask || !(m_drainTask->token() == token))
        return; // an older task, already forgotten by `cancel`
    m_drainTask.reset();
    wakeDrainWaiters();
}

void LocalStreamingSession::wakeDrainWaiters()
{
    const std::vector<OneShot<void>> waiters = std::exchange(m_drainWaiters, {});
    for (const OneShot<void>& waiter : waiters)
        waiter.setValue();
}

void LocalStreamingSession::reportProgress()
{
    if (!m_onProgress || m_totalEnqueued <= 0)
        return;
    // A copy: the handler may install another one or cancel the session.
    const ProgressHandler handler = m_onProgress;
    handler(double(m_completedCount) / double(m_totalEnqueued));
}

QCoro::Task<QString> LocalStreamingSession::finish(ProgressHandler onProgress, CancellationToken cancellation)
{
    const auto self = shared_from_this(); // the session lives until its result is known
    if (!m_sealed)
        seal();
    m_onProgress = std::move(onProgress);
    if (m_sealed && !m_cancelled)
        reportProgress();

    bool restarted = false;
    for (;;) {
        while (m_drainTask) {
            OneShot<void> ended(m_scheduler);
            m_drainWaiters.push_back(ended);
            CancellationRegistration registration(cancellation,
                                                  [ended] { ended.setException(CancellationError()); });
            // Resumed through the scheduler, so other main-thread work gets its turn first.
            co_await ended;
        }
        if (m_cancelled || cancellation.isCancelled())
            throw CancellationError();
        if (m_firstError)
            std::rethrow_exception(m_firstError);
        if (m_queuedChunks.isEmpty())
            break;

        // The transcriber cancelled its own work with chunks left. Answering now would
        // drop speech, so give it one more go; a second refusal fails the stream and the
        // engine transcribes the whole recording instead.
        if (restarted)
            throw FailureCode(interruptedCode());
        restarted = true;
        EngineLog::engine().notice(QStringLiteral("local_stream_drain_restarted"),
                                   {{"queued", int(m_queuedChunks.size())}});
        startDrain();
    }

    QStringList pieces;
    for (const QString& text : m_completedTexts) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    const QString joined = pieces.join(QLatin1Char(' '));
    co_return joined;
}

void LocalStreamingSession::cancel()
{
    m_cancelled = true;
    m_queuedChunks.clear();
    if (m_drainTask) {
        m_drainTask->cancel();
        m_drainTask.reset();
    }
    // Not waiting for the transcription in progress: its result is dropped when it comes.
    wakeDrainWaiters();
}
