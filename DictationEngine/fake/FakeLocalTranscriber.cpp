/*
 * Scripted local transcriber: each call is recorded, waits the set latency on the scheduler when
 * one is given, then hands out the next queued answer, either a text or an error to rethrow.
 */
#include "DictationEngine/fake/FakeLocalTranscriber.h"

#include "Platform/CancellableSleep.h"

QCoro::Task<QString> FakeLocalTranscriber::transcribe(QByteArray audio, DictationMode mode, QStringList promptTerms,
                                                      CancellationToken token)
{
    m_calls.append(Call { audio, mode, promptTerms });
    if (m_scheduler) {
        // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
        const CancellationToken sleepToken = m_ignoresCancellation ? CancellationToken() : token;
        co_await sleepFor(*m_scheduler, m_latency, sleepToken);
    }
    // When cancellation is ignored, neither the sleep nor this check honours the token, so a
    // cancelled call still uses up an answer.
    if (!m_ignoresCancellation)
        token.throwIfCancelled();
    // With no answers queued, each call yields an empty transcript.
    if (m_answers.isEmpty())
        co_return QString();
    const auto answer = m_answers.takeFirst();
    if (const auto* error = std::get_if<std::exception_ptr>(&answer))
        std::rethrow_exception(*error);
    co_return std::get<QString>(answer);
}

QCoro::Task<void> FakeLocalTranscriber::prewarm()
{
    ++m_prewarmCount;
    co_return;
}

QCoro::Task<void> FakeLocalTranscriber::unload()
{
    ++m_unloadCount;
    co_return;
}
