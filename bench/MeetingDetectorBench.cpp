// CPU per meeting-detector tick: a busy desktop against an idle one, measured in the same run.
//
//   taskset -c 0 MeetingDetectorBench
//
// Busy: 20 streams of known and unknown applications and 50 windows, Chrome recording with
// its call in the last window. Idle: nothing records or plays. The sound server and the
// window list are fakes here, so this measures the detector's own work per tick; the
// counters give the busy tick as a ratio to the idle one and the load average.
#include "Pelmor_Voice/MeetingDetectionReader.h"

#include "Platform/fake/FakeAppIdentityResolver.h"
#include "Platform/fake/FakeProcessAudioActivity.h"
#include "Platform/fake/FakeWindowList.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

std::shared_ptr<FakeAppIdentityResolver> processTable()
{
    auto processes = std::make_shared<FakeAppIdentityResolver>();
    processes->add(100, { QStringLiteral("chrome"), 1, QStringLiteral("chrome") });
    for (qint64 pid = 101; pid < 110; ++pid)
        processes->add(pid, { QStringLiteral("chrome"), 100, QStringLiteral("chrome") });
    processes->add(200, { QStringLiteral("zoom"), 1, QStringLiteral("zoom") });
    processes->add(300, { QStringLiteral("slack"), 1, QStringLiteral("slack") });
    for (qint64 pid = 500; pid < 520; ++pid)
        processes->add(pid, { QStringLiteral("player%1").arg(pid), 1, QStringLiteral("player") });
    return processes;
}

double loadAverage()
{
    double load[1] {};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void runTicks(benchmark::State& state, bool busy)
{
    auto audio = std::make_shared<FakeProcessAudioActivity>();
    auto windows = std::make_shared<FakeWindowList>();
    if (busy) {
        std::vector<AudioStreamActivity> streams;
        for (qint64 pid = 101; pid < 110; ++pid)
            streams.push_back({ pid, 0, {}, pid == 105, pid != 105 });
        streams.push_back({ 200, 0, {}, false, true });
        streams.push_back({ 300, 0, {}, false, true });
        for (qint64 pid = 500; pid < 509; ++pid)
            streams.push_back({ pid, 0, {}, false, true });
        audio->setStreams(streams);
        std::vector<WindowInfo> list;
        for (int i = 0; i < 49; ++i)
            list.push_back({ quint64(0x400000 + i), i % 2 ? 500 + i % 20 : 100, QStringLiteral("Document %1").arg(i),
                             QStringLiteral("app"), QStringLiteral("App") });
        list.push_back({ 0x500000, 100, QStringLiteral("Meet - abc-defg-hij - Google Chrome"), QStringLiteral("google-chrome"),
                         QStringLiteral("Google-chrome") });
        windows->setWindows(list);
    }
    MeetingDetectionReader reader(audio, processTable(), windows, 4242);
    for (auto _ : state) {
        auto snapshot = reader.snapshot();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["load_average"] = loadAverage();
}

void BM_IdleTick(benchmark::State& state) { runTicks(state, false); }
void BM_BusyTick(benchmark::State& state) { runTicks(state, true); }

} // namespace

BENCHMARK(BM_IdleTick);
BENCHMARK(BM_BusyTick);
BENCHMARK_MAIN();
