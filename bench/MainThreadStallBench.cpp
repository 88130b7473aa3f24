// How long the main thread is kept from its event loop while the real engine runs cloud
// turns end to end (loopback backend, real pipeline and speech connection, the microphone
// fed from a fixture) with the recovery store on a slow disk: every fsync takes 100 ms
// longer. The stall probe's figures over 50 turns, from each press to the clean-up after
// the paste, with the store writing behind ("write_behind") and, as the baseline, with
// every store call waiting for its own file work on the calling thread as the store used
// to ("in_caller"). "fast_disk" is the same run without the slow fsync: what the rig
// itself (the loopback server shares the main thread) and the machine's load cost.
#include "DictationEngine/DictationRecoveryStore.h"
#include "DictationEngine/EndToEnd/EndToEndRig.h"
#include "Platform/QtScheduler.h"
#include "Platform/linux/GlibStallProbe.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kTurns = 50;
// PV_STALL_BENCH_TRACE=1 prints each turn's figures to stderr.
const bool kTrace = qEnvironmentVariableIntValue("PV_STALL_BENCH_TRACE") == 1;
constexpr auto kSyncDelay = std::chrono::milliseconds(100);

// The baseline: each call returns only once its file work is done, as before the store
// wrote behind. Appends stay on the microphone's thread as they always were.
class InCallerRecoveryStore final : public RecoveryStore {
public:
    explicit InCallerRecoveryStore(std::shared_ptr<DictationRecoveryStore> store)
        : m_store(std::move(store))
    {
    }
    void begin(const QString& id, DictationMode mode, const std::optional<QString>& appName,
               const std::optional<QString>& bundleID, const std::optional<CursorWakePhrase>& wake) override
    {
        m_store->begin(id, mode, appName, bundleID, wake);
        m_store->waitForFlushes();
    }
    void appendAudio(const QByteArray& chunk, const QString& id) override { m_store->appendAudio(chunk, id); }
    void closeWriter(const QString& id) override
    {
        m_store->closeWriter(id);
        m_store->waitForFlushes();
    }
    void update(const QString& id, const std::optional<QString>& rawText, const std::optional<QString>& finalText,
                const std::optional<QString>& errorCode, std::optional<bool> complete) override
    {
        m_store->update(id, rawText, finalText, errorCode, complete);
        m_store->waitForFlushes();
    }
    void remove(const QString& id) override
    {
        m_store->remove(id);
        m_store->waitForFlushes();
    }
    void removeAll() override
    {
        m_store->removeAll();
        m_store->waitForFlushes();
    }
    QList<DictationRecoveryRecord> records() override { return m_store->records(); }
    int purge(double age, const QSet<QString>& keep, const QDateTime& now) override
    {
        return m_store->purge(age, keep, now);
    }
    std::optional<QByteArray> readAudio(const QString& id, qint64 offset) override
    {
        return m_store->readAudio(id, offset);
    }
    std::optional<DictationRecoveryRecord> record(const QString& id) override { return m_store->record(id); }

private:
    std::shared_ptr<DictationRecoveryStore> m_store;
};

double loadAverage()
{
    double load[1] = { 0 };
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

struct Figures {
    double longestMs = 0;
    int over16 = 0;
    int over50 = 0;
    int failed = 0;
};

Figures runTurns(bool writeBehind, std::chrono::milliseconds syncDelay)
{
    QTemporaryDir folder;
    Figures total;
    GlibStallProbe probe;
    for (int turn = 0; turn < kTurns; ++turn) {
        auto disk = std::make_shared<DictationRecoveryStore>(folder.filePath(QStringLiteral("recovery")),
                                                             QtScheduler::main().clock());
        disk->setSyncDelay(syncDelay);
        std::shared_ptr<RecoveryStore> store = writeBehind ? std::static_pointer_cast<RecoveryStore>(disk)
                                                           : std::make_shared<InCallerRecoveryStore>(disk);
        EndToEndRig rig(QtScheduler::main(), nullptr, EndToEndRig::Transport::direct, store);
        rig.script({ QStringLiteral("hello"), QStringLiteral(" there") },
                   { QStringLiteral("Hello"), QStringLiteral(" there.") });
        if (!rig.start()) {
            ++total.failed;
            continue;
        }
        probe.reset();
        if (!rig.press()) {
            ++total.failed;
            continue;
        }
        rig.speak();
        rig.release();
        const bool pasted = rig.settle([&] { return !rig.paster->inserts().isEmpty(); }, 30'000);
        // The clean-up after the paste: the record completed and the entry removed.
        rig.settle([&] { return rig.deliveries.size() >= 2; }, 300);
        rig.settle([] { return false; }, 200);
        const StallFigures figures = probe.figures();
        if (kTrace)
            std::fprintf(stderr, "turn %d write_behind=%d longest_ms=%.1f count_16=%d count_50=%d\n", turn,
                         int(writeBehind), figures.longestMs, figures.over16, figures.over50);
        total.longestMs = std::max(total.longestMs, figures.longestMs);
        total.over16 += figures.over16;
        total.over50 += figures.over50;
        if (!pasted)
            ++total.failed;
    }
    return total;
}

void BM_MainThreadStalls(benchmark::State& state)
{
    Figures before;
    Figures after;
    Figures fast;
    for (auto _ : state) {
        before = runTurns(false, kSyncDelay);
        after = runTurns(true, kSyncDelay);
        fast = runTurns(true, std::chrono::milliseconds(0));
    }
    state.counters["in_caller_longest_ms"] = before.longestMs;
    state.counters["in_caller_count_16"] = before.over16;
    state.counters["in_caller_count_50"] = before.over50;
    state.counters["write_behind_longest_ms"] = after.longestMs;
    state.counters["write_behind_count_16"] = after.over16;
    state.counters["write_behind_count_50"] = after.over50;
    state.counters["fast_disk_longest_ms"] = fast.longestMs;
    state.counters["fast_disk_count_16"] = fast.over16;
    state.counters["fast_disk_count_50"] = fast.over50;
    state.counters["longest_ratio"] = before.longestMs > 0 ? after.longestMs / before.longestMs : 0;
    state.counters["failed_turns"] = before.failed + after.failed + fast.failed;
    state.counters["load_average"] = loadAverage();
}

} // namespace

BENCHMARK(BM_MainThreadStalls)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
