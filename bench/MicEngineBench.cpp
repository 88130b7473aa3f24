// The microphone's two costs: converter CPU per second of audio, and how long the main
// thread waits for the microphone's chunk lock while the recovery store flushes audio.
#include "DictationEngine/DictationRecoveryStore.h"
#include "DictationEngine/MicEngine.h"
#include "Platform/StreamingResampler.h"
#include "Platform/fake/FakeAudioInputDevice.h"
#include "Platform/fake/FakeScheduler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <numbers>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Speech-like test signal: two tones and some noise.
std::vector<float> voiceLike(double rate, double seconds)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> samples(size_t(rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / rate;
        samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 180 * t))
            + 0.1f * float(std::sin(2 * std::numbers::pi * 2'400 * t)) + noise(random);
    }
    return samples;
}

// One second of audio converted in 40 ms batches; the time per iteration is the
// converter's CPU time per second of audio.
void BM_ConvertOneSecondOfAudio(benchmark::State& state)
{
    const double rate = double(state.range(0));
    const std::vector<float> second = voiceLike(rate, 1.0);
    const auto batch = size_t(rate * 0.04);
    StreamingResampler resampler(rate, 24'000);
    qint64 bytes = 0;
    for (auto _ : state) {
        for (size_t offset = 0; offset < second.size(); offset += batch) {
            const auto chunk = resampler.convert(second.data() + offset, qsizetype(std::min(batch, second.size() - offset)));
            bytes += chunk ? chunk->size() : 0;
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["audio_seconds_per_cpu_second"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertOneSecondOfAudio)->Arg(48'000)->Arg(44'100)->Arg(16'000)->Unit(benchmark::kMicrosecond);

// Audio flows at ten times real time from a 48 kHz input through the converter into the
// recovery store (a flush per 48,000 bytes) while the main thread keeps taking the chunk
// lock as beginCapture does. Argument 0: the store as built (flush on its own thread);
// argument 1: the same plus an fsync inside the sink, as a flush under the lock would do.
void BM_MainThreadWaitOnMicLockWhileStoreFlushes(benchmark::State& state)
{
    const bool flushUnderLock = state.range(0) == 1;
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/mic-bench-XXXXXX"));
    FakeScheduler scheduler;
    DictationRecoveryStore store(folder.path(), scheduler.clock());
    FakeAudioInputDevice device({ 48'000, 1 });
    MicEngine mic(device, scheduler);
    mic.keepWarm(3'600);
    mic.waitForControl();

    const QString id = QStringLiteral("bench-turn");
    store.begin(id, DictationMode::english, std::nullopt, std::nullopt, std::nullopt);
    const int syncFd = ::open(QFile::encodeName(folder.path() + QLatin1Char('/') + *DictationRecoveryStore::folderName(id)
                                                + QStringLiteral("/audio.pcm"))
                                  .constData(),
                              O_WRONLY | O_CLOEXEC);
    qint64 sinceFlush = 0;
    int flushes = 0;
    double longestFsyncMs = 0;
    auto sink = [&](const QByteArray& chunk) {
        store.appendAudio(chunk, id);
        sinceFlush += chunk.size();
        if (flushUnderLock && sinceFlush >= DictationRecoveryStore::flushIntervalBytes) {
            const auto start = Clock::now();
            ::fdatasync(syncFd);
            longestFsyncMs = std::max(longestFsyncMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            sinceFlush = 0;
            ++flushes;
        }
    };

    std::atomic<bool> feeding { true };
    std::thread feeder([&] {
        const std::vector<float> audio = voiceLike(48'000, 1.0);
        size_t offset = 0;
        while (feeding.load()) {
            device.feed(audio.data() + offset, 480); // 10 ms
            offset = (offset + 480) % audio.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::vector<double> waits;
    for (auto _ : state) {
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < until) {
            const auto start = Clock::now();
            mic.beginCapture(1e12, 0, sink); // takes the chunk lock; hands over nothing
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    feeding = false;
    feeder.join();
    mic.endCapture(0);
    mic.stop();
    store.waitForFlushes();
    const qint64 written = store.syncedBytes(id);
    store.closeWriter(id);
    ::close(syncFd);

    std::sort(waits.begin(), waits.end());
    state.counters["lock_takes"] = double(waits.size());
    state.counters["max_wait_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["p99_wait_ms"] = waits.empty() ? 0 : waits[size_t(double(waits.size() - 1) * 0.99)];
    state.counters["audio_seconds_flushed"] = double(written) / 48'000.0;
    if (flushUnderLock) {
        state.counters["fsyncs_under_lock"] = flushes;
        state.counters["longest_fsync_ms"] = longestFsyncMs;
    }
}
BENCHMARK(BM_MainThreadWaitOnMicLockWhileStoreFlushes)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
