#include "WhisperInference/ThreadPool.h"

#include <algorithm>

namespace {

// Tells the core we are spinning, without giving up the time slice.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Rounds of `relax()` before a waiting thread sleeps: a few microseconds, long enough to
// bridge the stages of one step, short enough that idle threads leave their cores.
constexpr int spinRounds = 1000;

} // namespace

ThreadPool::ThreadPool(int threads)
{
    const int workers = std::max(1, threads) - 1;
    m_workers.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i + 1); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::runItems(int worker)
{
    if (m_eachOnce) {
        (*m_fn)(worker);
        return;
    }
    for (;;) {
        const int i = m_next.fetch_add(1, std::memory_order_relaxed);
        if (i >= m_count)
            return;
        (*m_fn)(i);
    }
}

void ThreadPool::parallelFor(int count, const std::function<void(int)>& fn)
{
    if (count <= 0)
        return;
    if (m_workers.empty() || count == 1) {
        for (int i = 0; i < count; ++i)
            fn(i);
        return;
    }
    run(count, false, fn);
}

void ThreadPool::runOnEach(const std::function<void(int)>& fn)
{
    if (m_workers.empty()) {
        fn(0);
        return;
    }
    run(threadCount(), true, fn);
}

void ThreadPool::run(int count, bool eachOnce, const std::function<void(int)>& fn)
{
    std::lock_guard job(m_jobMutex);
    {
        std::lock_guard lock(m_mutex);
        m_fn = &fn;
        m_count = count;
        m_eachOnce = eachOnce;
        m_next.store(0, std::memory_order_relaxed);
        m_busyWorkers.store(int(m_workers.size()), std::memory_order_relaxed);
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    runItems(0);
    // Wait for the workers to leave the job before `fn` goes out of scope.
    for (int spin = 0; spin < spinRounds && m_busyWorkers.load(std::memory_order_acquire) != 0; ++spin)
        relax();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_busyWorkers.load(std::memory_order_acquire) == 0; });
    m_fn = nullptr;
}

void ThreadPool::barrier()
{
    if (m_workers.empty())
        return;
    const std::uint32_t phase = m_barrierPhase.load(std::memory_order_acquire);
    if (m_arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == threadCount()) {
        // The last to arrive opens the next phase; nobody can arrive again before seeing it.
        m_arrived.store(0, std::memory_order_relaxed);
        m_barrierPhase.fetch_add(1, std::memory_order_release);
        m_barrierPhase.notify_all();
        return;
    }
    for (int spin = 0; spin < spinRounds && m_barrierPhase.load(std::memory_order_acquire) == phase; ++spin)
        relax();
    while (m_barrierPhase.load(std::memory_order_acquire) == phase)
        m_barrierPhase.wait(phase, std::memory_order_acquire);
}

void ThreadPool::workerLoop(int index)
{
    std::uint64_t seen = 0;
    for (;;) {
        // Spin a little for the next job, then sleep until one arrives.
        for (int spin = 0; spin < spinRounds && m_generation.load(std::memory_order_acquire) == seen; ++spin)
            relax();
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_acquire) != seen; });
            seen = m_generation.load(std::memory_order_acquire);
            if (m_stopping)
                return;
        }
        runItems(index);
        if (m_busyWorkers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}
