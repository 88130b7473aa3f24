/*
 * Captures microphone audio on three threads. The device's audio thread writes the first channel
 * into a float ring; a converter thread drains the ring, resamples it to the output rate and
 * delivers 16-bit little-endian chunks. Delivery adds each chunk to a bounded history used for
 * pre-roll and passes it to an attached sink. Device work (configure, start, stop, device changes
 * and idle stops) runs in order on a private control queue, and timers and callbacks run on the
 * main scheduler. `m_rtLock` guards the ring and `m_lock` the state shared with the converter and
 * callers. Generation and epoch counters let the converter drop audio from before a
 * reconfiguration or stop.
 */
#include "DictationEngine/MicEngine.h"

#include "DictationEngine/Support/EngineLog.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/StreamingResampler.h"

#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>

namespace {

// The idle stop fires just after the deadline, so a deadline reached exactly counts.
constexpr double kIdleTimerSlack = 0.01;
// While a capture is attached the idle timer looks again after this long.
constexpr double kAttachedRecheckSeconds = 1.0;

void handOver(const EngineMicrophone::Sink& sink, const QByteArray& chunk)
{
    // A throwing sink must not end the converter thread (and with it the process).
    try {
        sink(chunk);
    } catch (const std::exception& error) {
        EngineLog::engine().error(QStringLiteral("microphone_sink_failed"),
                                  { { QStringLiteral("reason"), QString::fromUtf8(error.what()) } });
    } catch (...) {
        EngineLog::engine().error(QStringLiteral("microphone_sink_failed"));
    }
}

} // namespace

// A serial work queue on a thread of its own.
class MicEngine::ControlQueue {
public:
    explicit ControlQueue(const QString& label)
    {
        // The thread runs `run` until the destructor sets `m_quit`; work still queued at that
        // moment is never run.
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->setObjectName(label);
        m_thread->start(QThread::HighestPriority);
    }

    ~ControlQueue()
    {
        {
            std::lock_guard guard(m_lock);
            m_quit = true;
        }
        m_ready.notify_all();
        m_thread->wait();
    }

    void async(std::function<void()> work)
    {
        {
            std::lock_guard guard(m_lock);
            // Work posted after quitting is dropped without running.
            if (m_quit)
                return;
            m_work.push_back(std::move(work));
        }
        m_ready.notify_one();
    }

    // Runs `work` on the queue after everything queued before it, and waits for it.
    void sync(const std::function<void()>& work)
    {
        // Inline on the queue's own thread; waiting for itself there would never return.
        if (QThread::currentThread() == m_thread.get()) {
            work();
            return;
        }
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        async([&work, &done] {
            work();
            done.set_value();
        });
        finished.wait(); // a queue that quit drops the work, which breaks the promise
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock guard(m_lock);
                m_ready.wait(guard, [this] { return m_quit || !m_work.empty(); });
                // Quit is checked before any work, so a quitting queue discards what is left in
                // `m_work`.
                if (m_quit)
                    return;
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_work;
    bool m_quit = false;
    std::unique_ptr<QThread> m_thread;
};

MicEngine::MicEngine(AudioInputDevice& device, Scheduler& mainScheduler)
    : m_device(device)
    , m_scheduler(mainScheduler)
    , m_rtSamples(size_t(ringCapacity), 0.0f)
{
    // The control queue exists before the converter starts, and every device call goes through it.
    m_control = std::make_unique<ControlQueue>(QStringLiteral("zorv.mic.control"));
    m_converterThread.reset(QThread::create([this] { runConverter(); }));
    m_converterThread->setObjectName(QStringLiteral("Dictation microphone"));
    m_converterThread->start(QThread::TimeCriticalPriority);
}

MicEngine::~MicEngine()
{
    // Reset first, so callbacks already posted to the main scheduler find `alive` expired and do
    // nothing.
    m_alive.reset();
    // The timer ID belongs to the main scheduler, so it is cancelled only from that thread.
    if (m_idleTimer && m_scheduler.isCurrentThread())
        m_scheduler.cancel(m_idleTimer);
    // Cleared before the closing step, so the device queues no further change work.
    m_device.setChangeHandler(nullptr);
    m_control->sync([this] {
        m_closed = true;
        m_device.stop();
        m_device.setFrameHandler(nullptr);
    });
    // Joins the control thread; only then is the converter woken, through the semaphore, to see
    // the quit flag.
    m_control.reset();
    m_quitConverter = true;
    m_wake.release();
    m_converterThread->wait();
}

void MicEngine::setOnFailure(FailureHandler handler)
{
    m_onFailure = std::move(handler);
}

float MicEngine::recentPeak() const
{
    return m_recentPeak.load(std::memory_order_acquire);
}

void MicEngine::setOnFramesFlowing(std::function<void(double)> handler)
{
    m_onFramesFlowing = std::move(handler);
}

void MicEngine::prepare()
{
    m_control->async([this] {
        if (m_closed)
            return;
        // A running device is configured already; changes reach it as device changes.
        {
            std::lock_guard guard(m_lock);
            // A device that is running is already configured; changes reach it as device changes.
            if (m_running)
                return;
        }
        configure();
    });
}

void MicEngine::keepWarm(double seconds)
{
    // The time is read on the caller's thread, so the keep-warm deadline counts from this call and
    // not from when the queue gets to it.
    const double now = m_scheduler.clock().uptime();
    m_control->async([this, now, seconds] {
        if (m_closed)
            return;
        scheduleIdleStop(now + seconds);
        startDevice(now);
    });
}

void MicEngine::beginCapture(double since, qint64 maxPreRollBytes, Sink sink)
{
    std::lock_guard guard(m_lock);
    QList<std::pair<double, qint64>> entries;
    entries.reserve(m_chunks.size());
    for (const Chunk& chunk : std::as_const(m_chunks))
        entries.append({ chunk.end, chunk.data.size() });
    // The history is passed as pairs of end time and size; the indices returned pick the chunks of
    // `m_chunks` to replay.
    const QList<int> preRoll = selectPreRoll(entries, maxPreRollBytes, since);
    for (int index : preRoll)
        handOver(sink, m_chunks[index].data);
    // Attached under the same lock the converter delivers under: the next chunk
    // converted goes to the sink live, and none is handed over twice.
    m_sink = std::move(sink);
    // With pre-roll sent, the converter waits for full batches; without it, the first converted
    // audio goes to the sink at once.
    m_streamedAny = !preRoll.isEmpty();
}

void MicEngine::endCapture(double keepWarmSeconds)
{
    {
        std::lock_guard guard(m_lock);
        // Detached at once under the lock, so no chunk reaches the sink after this returns; the
        // device may keep running until the idle stop.
        m_sink = nullptr;
        m_streamedAny = false;
    }
    const double now = m_scheduler.clock().uptime();
    m_control->async([this, now, keepWarmSeconds] {
        if (!m_closed)
            scheduleIdleStop(now + keepWarmSeconds);
    });
}

void MicEngine::stop()
{
    // Runs after all earlier control work and waits for it.
    m_control->sync([this] {
        if (!m_closed)
            stopNow();
    });
}

bool MicEngine::isRunning() const
{
    std::lock_guard guard(m_lock);
    return m_running;
}

std::optional<double> MicEngine::lastStartMs() const
{
    std::lock_guard guard(m_lock);
    return m_lastStartMs;
}

std::optional<double> MicEngine::lastFirstFramesMs() const
{
    std::lock_guard guard(m_lock);
    return m_lastFirstFramesMs;
}

void MicEngine::waitForControl()
{
    m_control->sync([] {});
}

float MicEngine::peakOf(const QByteArray& chunk)
{
    const auto* bytes = reinterpret_cast<const uchar*>(chunk.constData());
    int peak = 0;
    // Reads each pair of bytes as a little-endian int16 and ignores an odd last byte. The largest
    // magnitude is capped at 32,767, so -16,384 gives 0.5 and -32,768 gives just under 1.
    for (qsizetype offset = 0; offset + 1 < chunk.size(); offset += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(bytes + offset))));
    return float(std::min(peak, 32'767)) / 32'768.0f;
}

// Audio thread: the first channel into the ring, overwriting the oldest samples when
// the converter has fallen 4 s behind.
void MicEngine::receiveFrames(const float* interleaved, qsizetype frameCount, int channelCount)
{
    if (!interleaved || frameCount <= 0)
        return;
    // A channel count of zero or less is treated as mono.
    const qsizetype stride = channelCount > 0 ? channelCount : 1;
    {
        std::lock_guard guard(m_rtLock);
        // The write position follows the newest sample; once the ring is full, each new sample
        // moves `m_rtStart` on and drops the oldest.
        qsizetype write = (m_rtStart + m_rtCount) % ringCapacity;
        for (qsizetype frame = 0; frame < frameCount; ++frame) {
            m_rtSamples[size_t(write)] = interleaved[frame * stride];
            write = write + 1 == ringCapacity ? 0 : write + 1;
            if (m_rtCount < ringCapacity)
                ++m_rtCount;
            else
                m_rtStart = m_rtStart + 1 == ringCapacity ? 0 : m_rtStart + 1;
        }
    }
    // One release per callback. The converter may empty the ring for several callbacks at once,
    // and its later wakes find the ring empty and skip.
    m_wake.release();
}

void MicEngine::runConverter()
{
    std::unique_ptr<StreamingResampler> converter;
    double converterRate = 48'000;
    std::optional<quint64> converterGeneration;
    std::vector<float> drained;
    drained.reserve(size_t(ringCapacity));
    std::vector<float> pending;

    for (;;) {
        m_wake.acquire();
        if (m_quitConverter.load())
            return;

        quint64 generation = 0;
        double rate = 0;
        {
            std::lock_guard guard(m_rtLock);
            generation = m_rtGeneration;
            rate = m_rtRate;
            drained.resize(size_t(m_rtCount));
            // The ring may wrap, so its contents are copied in two parts: from `m_rtStart` to the
            // end, then from the start.
            const qsizetype firstPart = std::min(m_rtCount, ringCapacity - m_rtStart);
            std::copy_n(m_rtSamples.begin() + m_rtStart, firstPart, drained.begin());
            std::copy_n(m_rtSamples.begin(), m_rtCount - firstPart, drained.begin() + firstPart);
            m_rtStart = 0;
            m_rtCount = 0;
        }

        // A new configuration or a stop: never convert samples of two formats together.
        if (generation != converterGeneration) {
            pending.clear();
            converter = std::make_unique<StreamingResampler>(rate, outputRate);
            if (!converter->isValid())
                converter.reset();
            converterRate = rate;
            converterGeneration = generation;
        }
        if (drained.empty())
            continue;
        pending.insert(pending.end(), drained.begin(), drained.end());

        bool convertNow = false;
        quint64 historyEpoch = 0;
        {
            std::lock_guard guard(m_lock);
            // Set once per device start, since `startDevice` clears `m_firstFramesAt`; the handler
            // runs on the main thread only while the engine is alive.
            if (!m_firstFramesAt) {
                const double now = m_scheduler.clock().uptime();
                m_firstFramesAt = now;
                m_lastFirstFramesMs = (now - m_startRequestedAt) * 1000.0;
                m_scheduler.post([this, alive = std::weak_ptr<int>(m_alive), now] {
                    if (alive.lock() && m_onFramesFlowing)
                        m_onFramesFlowing(now);
                });
            }
            // The first audio of a capture goes out at once; after that, whole batches.
            const auto batch = qsizetype(std::ceil(converterRate * batchSeconds - 1e-6));
            convertNow = (m_sink && !m_streamedAny) || qsizetype(pending.size()) >= batch;
            // The epoch is read together with the decision, so a stop that comes during conversion
            // makes `deliver` discard the chunk.
            historyEpoch = m_historyEpoch;
        }
        if (!convertNow)
            continue;
        if (!converter) {
            pending.clear();
            continue;
        }
        const std::optional<QByteArray> chunk = converter->convert(pending.data(), qsizetype(pending.size()));
        pending.clear();
        if (!chunk || chunk->isEmpty())
            continue;
        // The chunk's end time is the time it is delivered, which is the time that pre-roll
        // selection compares with `since`.
        deliver(m_scheduler.clock().uptime(), *chunk, historyEpoch);
    }
}

void MicEngine::deliver(double end, const QByteArray& chunk, quint64 historyEpoch)
{
    const float peak = peakOf(chunk);
    // The sink is called with `m_lock` held, so a sink that calls a method taking `m_lock` would
    // deadlock.
    std::lock_guard guard(m_lock);
    // Converted from samples taken before a stop: the stop forgot that audio.
    if (historyEpoch != m_historyEpoch)
        return;
    m_chunks.append({ end, chunk });
    qint64 total = 0;
    for (const Chunk& kept : std::as_const(m_chunks))
        total += kept.data.size();
    // The newest chunk always stays, even alone over the limit.
    while (total > retainedBytes && m_chunks.size() >= 2) {
        total -= m_chunks.first().data.size();
        m_chunks.removeFirst();
    }
    m_recentPeak.store(peak, std::memory_order_release);
    if (m_sink) {
        handOver(m_sink, chunk);
        m_streamedAny = true;
    }
}

bool MicEngine::configure()
{
    // Runs on the control queue. It returns false only when the device offers no usable format.
    const AudioInputFormat format = m_device.inputFormat();
    if (!format.isUsable())
        return false;
    // Same format as before and still prepared: the ring is only reset.
    if (m_configured && m_prepared && m_wiredFormat == format) {
        resetRing(format);
        return true;
    }
    // The frame handler is installed only once, on the first configuration; later ones keep it.
    if (!m_configured)
        m_device.setFrameHandler(
            [this](const float* interleaved, qsizetype frameCount, int channelCount) {
                receiveFrames(interleaved, frameCount, channelCount);
            });
    if (m_wiredFormat != format) {
        m_device.stop();
        m_wiredFormat = format;
    }
    // Reset in every case, so the converter rebuilds its resampler for `format.sampleRate`.
    resetRing(format);
    if (!m_configured) {
        // Only hops to the control queue: the device calls it on its own thread.
        m_device.setChangeHandler([this] {
            m_control->async([this] {
                if (!m_closed)
                    deviceChanged();
            });
        });
        m_configured = true;
    }
    m_prepared = true;
    return true;
}

void MicEngine::resetRing(const AudioInputFormat& format)
{
    std::lock_guard guard(m_rtLock);
    m_rtRate = format.sampleRate;
    m_rtStart = 0;
    m_rtCount = 0;
    // A new generation tells the converter to drop its pending samples and build a new resampler.
    ++m_rtGeneration;
}

void MicEngine::startDevice(double requestedAt)
{
    {
        std::lock_guard guard(m_lock);
        if (m_running)
            return;
    }
    const Clock& clock = m_scheduler.clock();
    const double startedAt = clock.uptime();
    // Read before `configure`, which sets `m_prepared`; the retry below happens only for a graph
    // that was prepared before this call.
    const bool wasPrepared = m_configured && m_prepared;
    if (!configure()) {
        fail(QStringLiteral("no_microphone_input"), QStringLiteral("no input device"));
        return;
    }
    {
        std::lock_guard guard(m_lock);
        m_startRequestedAt = requestedAt;
        // Cleared so the converter measures the first-frames delay again, from `requestedAt`.
        m_firstFramesAt.reset();
    }

    QString error;
    auto attempt = [&] {
        if (!m_device.start(*m_wiredFormat, error))
            return false;
        std::lock_guard guard(m_lock);
        m_running = true;
        m_lastStartMs = (clock.uptime() - startedAt) * 1000.0;
        return true;
    };
    if (attempt())
        return;
    if (!wasPrepared) {
        fail(QStringLiteral("microphone_start_failed"), error);
        return;
    }
    // A graph prepared earlier may describe a device that has gone: build it once more.
    m_wiredFormat.reset();
    m_prepared = false;
    if (!configure()) {
        // After a failed retry of the configuration, the reason reported is the error from the
        // first start attempt.
        fail(QStringLiteral("no_microphone_input"), error);
        return;
    }
    if (!attempt())
        fail(QStringLiteral("microphone_start_failed"), error);
}

void MicEngine::fail(const QString& code, const QString& reason)
{
    {
        std::lock_guard guard(m_lock);
        // Cleared so that a later `prepare` or `keepWarm` tries to configure and start again.
        m_running = false;
    }
    EngineLog::engine().error(QStringLiteral("microphone_failure"),
                              { { QStringLiteral("code"), code }, { QStringLiteral("reason"), reason } });
    // The code goes to the failure handler on the main thread, and only while the engine is alive.
    m_scheduler.post([this, alive = std::weak_ptr<int>(m_alive), code] {
        if (alive.lock() && m_onFailure)
            m_onFailure(code);
    });
}

void MicEngine::scheduleIdleStop(double deadline)
{
    // The deadline only moves later, so a shorter keep-warm never cuts short a longer one already
    // set.
    m_idleDeadline = std::max(m_idleDeadline, deadline);
    // The timer lives on the main scheduler (virtual time in tests), which also reads
    // the time for it; its handler only hops back here.
    m_scheduler.post([this, alive = std::weak_ptr<int>(m_alive), deadline = m_idleDeadline] {
        if (!alive.lock())
            return;
        if (m_idleTimer)
            m_scheduler.cancel(m_idleTimer);
        // Never negative, so a deadline already passed fires after only the slack.
        const double delay = std::max(deadline - m_scheduler.clock().uptime(), 0.0) + kIdleTimerSlack;
        m_idleTimer = m_scheduler.after(delay, [this, alive] {
            if (!alive.lock())
                return;
            m_idleTimer = 0;
            const double now = m_scheduler.clock().uptime();
            // The time read on the main scheduler goes with the work, so the check against
            // `m_idleDeadline` uses the scheduler's clock, which tests may run virtually.
            m_control->async([this, now] {
                if (!m_closed)
                    idleTimerFired(now);
            });
        });
    });
}

void MicEngine::idleTimerFired(double now)
{
    bool attached = false;
    {
        std::lock_guard guard(m_lock);
        attached = bool(m_sink);
    }
    // While a capture is attached the device never stops; the deadline is pushed to at least one
    // second from now and checked again then.
    if (attached) {
        scheduleIdleStop(now + kAttachedRecheckSeconds);
        return;
    }
    // A later deadline means a newer timer was set for it, so this one does nothing.
    if (now >= m_idleDeadline)
        stopNow();
}

void MicEngine::stopNow()
{
    m_device.stop();
    {
        std::lock_guard guard(m_lock);
        m_running = false;
        // The history is emptied and the epoch raised, so chunks being converted from earlier
        // audio are discarded in `deliver`.
        m_chunks.clear();
        ++m_historyEpoch;
        m_recentPeak.store(0, std::memory_order_release);
    }
    std::lock_guard guard(m_rtLock);
    m_rtCount = 0;
    // Empties the ring and starts a new generation, so samples not yet converted are never mixed
    // with later ones.
    ++m_rtGeneration;
}

void MicEngine::deviceChanged()
{
    // Forces a full reconfiguration for the new device on the next start.
    m_wiredFormat.reset();
    m_prepared = false;
    bool wasRunning = false;
    {
        std::lock_guard guard(m_lock);
        wasRunning = m_running;
    }
    m_device.stop();
    {
        std::lock_guard guard(m_lock);
        m_running = false;
    }
    const double now = m_scheduler.clock().uptime();
    EngineLog::engine().info(QStringLiteral("microphone_device_changed"),
                             { { QStringLiteral("running"), wasRunning } });
    // Restarts when the device was running or the keep-warm deadline still lies ahead; an attached
    // sink stays attached across the change.
    if (wasRunning || m_idleDeadline > now)
        startDevice(now);
}
