/*
 * Collects PCM into a segment, and on commit moves it into an upload task keyed by a fresh item
 * id, chaining ids through m_previous. Each upload is a static coroutine that holds the transport
 * only weakly. Its partial texts and final result are reported on the scheduler only while the
 * transport exists, its generation is unchanged and the item is still pending. cancel() bumps the
 * generation and clears the pending map, which silences every upload already started.
 */
#include "DictationEngine/BoundedSTTTransport.h"

#include "DictationEngine/Support/FailureCode.h"

#include <QUuid>

#include <coroutine>

namespace {

// Resumes the awaiting coroutine in a later turn of the scheduler, after work posted before.
struct NextSchedulerTurn {
    Scheduler& scheduler;

    // Never ready, so the coroutine always suspends and resumes only from the posted job, after
    // jobs posted before it.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        scheduler.post([waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}
};

// A FailureCode thrown by the upload keeps its code; any other exception reports
// "stt_unavailable".
QString failureCodeOfUpload(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FailureCode& failure) {
        return failure.code();
    } catch (...) {
        return QStringLiteral("stt_unavailable");
    }
}

} // namespace

std::shared_ptr<BoundedSTTTransport> BoundedSTTTransport::create(Scheduler& scheduler, Transcribe transcribe)
{
    // Built as a shared_ptr because uploads need weak_from_this(); the constructor is private, so
    // this is the only way to make one.
    return std::shared_ptr<BoundedSTTTransport>(new BoundedSTTTransport(scheduler, std::move(transcribe)));
}

BoundedSTTTransport::BoundedSTTTransport(Scheduler& scheduler, Transcribe transcribe)
    : m_scheduler(scheduler)
    , m_transcribe(std::move(transcribe))
{
}

BoundedSTTTransport::~BoundedSTTTransport()
{
    // Nobody is left to hear the results; stop the requests.
    for (const auto& [item, task] : std::exchange(m_pending, {}))
        task.cancel();
}

void BoundedSTTTransport::emitEvent(const STTEvent& event) const
{
    if (m_onEvent)
        m_onEvent(event);
}

void BoundedSTTTransport::fail(const QString& code)
{
    // The failure flag stays set until cancel(), so append() and commit() do nothing in the
    // meantime.
    m_failed = true;
    m_buffer.clear();
    emitEvent(STTEvent::error(code));
}

void BoundedSTTTransport::append(const QByteArray& pcm)
{
    if (m_failed)
        return;
    // The limit is inclusive: with 1,439,000 bytes held, 1,000 more fit exactly, but 1,001 drop
    // the whole segment, not just the excess.
    if (m_buffer.size() + pcm.size() <= maxSegmentBytes) {
        m_buffer.append(pcm);
        return;
    }
    fail(QStringLiteral("audio_too_long"));
}

void BoundedSTTTransport::commit()
{
    if (m_failed || m_buffer.isEmpty())
        return;
    // Checked before the buffer is taken, so a busy refusal drops this segment too, through
    // fail().
    if (int(m_pending.size()) >= maxUploadsInFlight) {
        fail(QStringLiteral("stt_busy"));
        return;
    }
    QByteArray audio = std::exchange(m_buffer, QByteArray());
    const QString item = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::optional<QString> previous = std::exchange(m_previous, item);
    emitEvent(STTEvent::committed(item, previous));
    startUpload(std::move(audio), item);
}

void BoundedSTTTransport::startUpload(QByteArray audio, const QString& item)
{
    // Generation and turn context are captured at commit time: a later setContext() does not
    // change this request, and a later cancel() is detected because the generation no longer
    // matches.
    auto body = [weak = weak_from_this(), &scheduler = m_scheduler, transcribe = m_transcribe,
                 audio = std::move(audio), item, generation = m_generation,
                 context = m_context](CancellationToken cancellation) {
        return upload(weak, scheduler, transcribe, audio, item, generation, context, std::move(cancellation));
    };
    // The upload always yields before it reports, so it is registered before it can finish.
    m_pending.insert_or_assign(item, TaskHandle<void>::spawn(m_scheduler, std::move(body)));
}

QCoro::Task<void> BoundedSTTTransport::upload(std::weak_ptr<BoundedSTTTransport> weak, Scheduler& scheduler,
                                              Transcribe transcribe, QByteArray audio, QString item,
                                              quint64 generation, std::optional<DiagnosticContext::Turn> context,
                                              CancellationToken cancellation)
{
    // Each partial text is a main-thread step of its own, in arrival order; it counts
    // only while its item is still in flight on an uncancelled transport.
    auto onPartial = [weak, &scheduler, item, generation](const QString& text) {
        scheduler.post([weak, item, generation, text] {
            const auto self = weak.lock();
            // A partial that arrives after cancel(), after destruction or after its item completed
            // is dropped.
            if (!self || self->m_generation != generation || !self->m_pending.contains(item))
                return;
            self->emitEvent(STTEvent::delta(item, text));
        });
    };

    std::optional<QString> transcript;
    std::exception_ptr failure;
    try {
        transcript = co_await transcribe(std::move(audio), std::move(onPartial), RequestContext().withTurn(context),
                                         cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    // Partial texts already posted go first.
    co_await NextSchedulerTurn{scheduler};

    const auto self = weak.lock();
    // After cancel() nothing is reported and the item is not erased here, because cancel() has
    // already emptied m_pending.
    if (!self || self->m_generation != generation || cancellation.isCancelled())
        co_return;
    // Erased before the event, so a handler reading uploadsInFlight() already sees this upload
    // finished.
    self->m_pending.erase(item);
    if (transcript)
        self->emitEvent(STTEvent::completed(item, *transcript));
    else
        self->emitEvent(STTEvent::error(failureCodeOfUpload(failure)));
}

void BoundedSTTTransport::cancel()
{
    // Bumping the generation makes the uploads and posted partials of the old generation discard
    // themselves.
    ++m_generation;
    for (const auto& [item, task] : std::exchange(m_pending, {}))
        task.cancel();
    m_buffer.clear();
    m_previous.reset();
    m_failed = false;
    m_onEvent = nullptr;
}
