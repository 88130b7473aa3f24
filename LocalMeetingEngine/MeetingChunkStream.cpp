/*
 * Queues capture chunks from producer threads to a single awaiting coroutine, all under one mutex
 * in a shared State. yield, finish and fail change the queue or the end flag, then hand any parked
 * consumer handle to the scheduler. The awaiter parks its handle only when nothing is queued and
 * the stream has not ended. Because the awaiter holds its own shared_ptr to State, the state
 * outlives the stream object while a consumer waits.
 */
#include "LocalMeetingEngine/MeetingChunkStream.h"

#include "Platform/Scheduler.h"

MeetingChunkStream::MeetingChunkStream(Scheduler& scheduler)
    : m_state(std::make_shared<State>(scheduler))
{
}

MeetingChunkStream::YieldResult MeetingChunkStream::yield(MeetingChunk chunk)
{
    std::unique_lock held(m_state->lock);
    if (m_state->ended)
        return YieldResult::terminated;
    // With 12 chunks queued, the thirteenth is refused, so the producer never blocks.
    if (int(m_state->chunks.size()) >= capacity)
        return YieldResult::dropped;
    m_state->chunks.push_back(std::move(chunk));
    wakeConsumer(held);
    return YieldResult::enqueued;
}

void MeetingChunkStream::finish()
{
    fail(nullptr);
}

void MeetingChunkStream::fail(std::exception_ptr error)
{
    std::unique_lock held(m_state->lock);
    if (m_state->ended)
        return;
    m_state->ended = true;
    m_state->error = error;
    wakeConsumer(held);
}

void MeetingChunkStream::wakeConsumer(std::unique_lock<std::mutex>& held)
{
    // Taking the handle out under the lock means each suspension is resumed at most once.
    // Unlocking before posting keeps the resumption outside the lock.
    const std::coroutine_handle<> waiting = std::exchange(m_state->waiting, {});
    held.unlock();
    if (waiting)
        m_state->scheduler.post([waiting] { waiting.resume(); });
}

int MeetingChunkStream::waitingCount() const
{
    std::lock_guard guard(m_state->lock);
    return int(m_state->chunks.size());
}

bool MeetingChunkStream::hasEnded() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->ended;
}

MeetingChunkStream::NextAwaiter MeetingChunkStream::next()
{
    return NextAwaiter(m_state);
}

bool MeetingChunkStream::NextAwaiter::await_ready() const
{
    std::lock_guard guard(m_state->lock);
    return !m_state->chunks.empty() || m_state->ended;
}

bool MeetingChunkStream::NextAwaiter::await_suspend(std::coroutine_handle<> waiting)
{
    std::lock_guard guard(m_state->lock);
    // This is checked again under the lock because a chunk or end may arrive after await_ready;
    // without the check the handle would be parked with no one to wake it. Returning false resumes
    // the consumer at once.
    if (!m_state->chunks.empty() || m_state->ended)
        return false;
    m_state->waiting = waiting;
    return true;
}

std::optional<MeetingChunk> MeetingChunkStream::NextAwaiter::await_resume()
{
    std::lock_guard guard(m_state->lock);
    // Queued chunks come before the end, so the error or nullopt appears only once the queue is
    // empty.
    if (!m_state->chunks.empty()) {
        MeetingChunk chunk = std::move(m_state->chunks.front());
        m_state->chunks.pop_front();
        return chunk;
    }
    if (m_state->error)
        std::rethrow_exception(m_state->error);
    return std::nullopt;
}
