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

} // namespace

ThreadPool::ThreadPool(int threads)
{
    const int workers = std::max(1, threads) - 1;
    m_workers.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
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

void ThreadPool::runItems()
{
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
    std::lock_guard job(m_jobMutex);
    {
        std::lock_guard lock(m_mutex);
        m_fn = &fn;
        m_count = count;
        m_next.store(0, std::memory_order_relaxed);
        m_busyWorkers.store(int(m_workers.size()), std::memory_order_relaxed);
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    runItems();
    // Wait for the workers to leave the job before `fn` goes out of scope.
    for (int spin = 0; spin < 20000 && m_busyWorkers.load(std::memory_order_acquire) != 0; ++spin)
        relax();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_busyWorkers.load(std::memory_order_acquire) == 0; });
    m_fn = nullptr;
}

void ThreadPool::workerLoop()
{
    std::uint64_t seen = 0;
    for (;;) {
        // Spin a little for the next job, then sleep until one arrives.
        for (int spin = 0; spin < 2000 && m_generation.load(std::memory_order_acquire) == seen; ++spin)
            relax();
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_acquire) != seen; });
            seen = m_generation.load(std::memory_order_acquire);
            if (m_stopping)
                return;
        }
        runItems();
        if (m_busyWorkers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}
