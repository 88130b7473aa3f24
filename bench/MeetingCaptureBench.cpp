// What meeting capture costs while it records: CPU time per second of two-source audio
// (the capture thread's chunk writing alone, and the whole client with the sound server's
// streams when one answers), and the latency of closing a chunk (audio file finished and
// sidecar written) on the buffer that completes it.
#include "LocalMeetingEngine/MeetingCaptureOutput.h"
#include "LocalMeetingEngine/ScreenMeetingCapture.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSystemAudioCapture.h"
#include "Platform/linux/PulseSystemAudioCapture.h"

#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <time.h>
#include <vector>

namespace {

constexpr qint64 kFramesPerBuffer = 320; // 20 ms, as the sound server delivers them
constexpr int kBuffersPerSecond = 16'000 / kFramesPerBuffer;

double processCpuSeconds()
{
    timespec spent {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

std::vector<float> tone()
{
    std::vector<float> samples(kFramesPerBuffer);
    for (qint64 i = 0; i < kFramesPerBuffer; ++i)
        samples[size_t(i)] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / 16'000));
    return samples;
}

SystemAudioCapture::Buffer bufferOf(const std::vector<float>& samples, SystemAudioCapture::Source source, double timestamp)
{
    SystemAudioCapture::Buffer buffer;
    buffer.source = source;
    buffer.format = FakeSystemAudioCapture::engineFormat();
    buffer.data = samples.data();
    buffer.frameCount = kFramesPerBuffer;
    buffer.timestamp = timestamp;
    buffer.device = 1;
    return buffer;
}

// Takes the chunks so the stream never fills.
QCoro::Task<void> drain(std::shared_ptr<MeetingChunkStream> stream)
{
    for (;;) {
        const std::optional<MeetingChunk> chunk = co_await stream->next();
        if (!chunk)
            break;
    }
}

// The capture thread's work for one second of both sources: 100 buffers into the chunk
// writers, a chunk closed every 20 seconds per source.
void BM_CaptureCpuPerSecondOfTwoSourceAudio(benchmark::State& state)
{
    QTemporaryDir folder;
    FakeScheduler scheduler;
    FakeSystemAudioCapture audio(scheduler);
    auto stream = std::make_shared<MeetingChunkStream>(scheduler);
    QCoro::Task<void> consumer = drain(stream);
    MeetingCaptureOutput output(audio, scheduler.clock(), folder.path(), stream, {}, 0, {});
    const std::vector<float> samples = tone();
    double host = audio.hostTime();
    for (auto _ : state) {
        for (int i = 0; i < kBuffersPerSecond; ++i) {
            output.handle(bufferOf(samples, SystemAudioCapture::Source::microphone, host));
            output.handle(bufferOf(samples, SystemAudioCapture::Source::systemOutput, host));
            host += double(kFramesPerBuffer) / 16'000;
        }
        scheduler.runPending();
    }
    output.finishWriters();
    scheduler.runPending();
    state.counters["audio_seconds"] = double(state.iterations());
}
BENCHMARK(BM_CaptureCpuPerSecondOfTwoSourceAudio)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The buffer that completes a 20-second chunk: the chunk's file is finished, its sidecar
// written and the chunk offered to the stream before the call returns.
void BM_ChunkCloseLatency(benchmark::State& state)
{
    QTemporaryDir folder;
    FakeScheduler scheduler;
    FakeSystemAudioCapture audio(scheduler);
    auto stream = std::make_shared<MeetingChunkStream>(scheduler);
    QCoro::Task<void> consumer = drain(stream);
    MeetingCaptureOutput output(audio, scheduler.clock(), folder.path(), stream, {}, 0, {});
    const std::vector<float> samples = tone();
    double host = audio.hostTime();
    const int buffersPerChunk = 20 * kBuffersPerSecond;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < buffersPerChunk - 1; ++i) {
            output.handle(bufferOf(samples, SystemAudioCapture::Source::microphone, host));
            host += double(kFramesPerBuffer) / 16'000;
        }
        state.ResumeTiming();
        output.handle(bufferOf(samples, SystemAudioCapture::Source::microphone, host));
        state.PauseTiming();
        host += double(kFramesPerBuffer) / 16'000;
        scheduler.runPending();
        state.ResumeTiming();
    }
    output.finishWriters();
    scheduler.runPending();
}
BENCHMARK(BM_ChunkCloseLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The whole client while the sound server streams both sources: CPU time of this process per second of recording, including the sound
// server's client threads. Skipped without a sound server.
void BM_PulseCaptureCpuPerSecond(benchmark::State& state)
{
    QProcess probe;
    probe.start(QStringLiteral("pactl"), { QStringLiteral("info") });
    if (!probe.waitForFinished(5'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        state.SkipWithError("no sound server answers (scripts/test-services starts one)");
        return;
    }
    constexpr double recordSeconds = 5.0;
    for (auto _ : state) {
        QTemporaryDir folder;
        FakeScheduler scheduler;
        ScreenMeetingCapture capture(std::make_unique<PulseSystemAudioCapture>(), scheduler, scheduler.clock());
        std::shared_ptr<MeetingChunkStream> stream;
        auto starting = [&]() -> QCoro::Task<void> { stream = co_await capture.start(folder.path(), 0, {}); };
        QCoro::Task<void> start = starting();
        while (!stream) {
            scheduler.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QCoro::Task<void> consumer = drain(stream);
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - wallBefore < std::chrono::duration<double>(recordSeconds)) {
            scheduler.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double cpu = processCpuSeconds() - cpuBefore;
        state.SetIterationTime(cpu);
        state.counters["cpu_ms_per_second"] = 1000.0 * cpu / recordSeconds;
        bool stopped = false;
        auto stopping = [&]() -> QCoro::Task<void> {
            co_await capture.stop();
            stopped = true;
        };
        QCoro::Task<void> stop = stopping();
        while (!stopped) {
            scheduler.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}
BENCHMARK(BM_PulseCaptureCpuPerSecond)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
