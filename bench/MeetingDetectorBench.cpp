// The meeting detector's cost, each figure against a baseline measured in the same run.
//
//   taskset -c 0 MeetingDetectorBench
//
// Ticks (CPU per tick): idle, nothing records or plays (the baseline); busy, 20 streams
// of known and unknown applications and 50 windows, Chrome recording with its call in the
// last window Chrome's check examines; tab tree, the same desktop with no call in any window title but Chrome's
// window holding a tab strip of about 300 elements with the call in the last tab.
// Slow peer (wall time per tick): Chrome's accessibility answering every question in
// 79 ms, or never, against the same tree answering at once; the budget bounds it. Idle thread
// (share of one core): the running detector with its own thread and 3 s ticks, against
// the same event loop without a detector. The sound server, the window list and the
// accessibility tree are fakes, so the ticks measure the detector's own work.
#include "Pelmor_Voice/MeetingDetectionReader.h"
#include "Pelmor_Voice/MeetingDetector.h"

#include "Platform/QtScheduler.h"
#include "Platform/fake/FakeAccessibleWindowTree.h"
#include "Platform/fake/FakeAppIdentityResolver.h"
#include "Platform/fake/FakeProcessAudioActivity.h"
#include "Platform/fake/FakeWindowList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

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

double processCPUSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// 20 streams, Chrome's helper 105 recording; 50 windows, Chrome's eighth titled with the
// call unless `callInTitle` is false.
void busyDesktop(FakeProcessAudioActivity& audio, FakeWindowList& windows, bool callInTitle)
{
    std::vector<AudioStreamActivity> streams;
    for (qint64 pid = 101; pid < 110; ++pid)
        streams.push_back({ pid, 0, {}, pid == 105, pid != 105 });
    streams.push_back({ 200, 0, {}, false, true });
    streams.push_back({ 300, 0, {}, false, true });
    for (qint64 pid = 500; pid < 509; ++pid)
        streams.push_back({ pid, 0, {}, false, true });
    audio.setStreams(streams);
    std::vector<WindowInfo> list;
    for (int i = 0; i < 49; ++i)
        list.push_back({ quint64(0x400000 + i), i % 2 ? 500 + i % 20 : 100, QStringLiteral("Document %1").arg(i),
                         QStringLiteral("app"), QStringLiteral("App") });
    // Chrome's eighth window, the last one the check examines.
    list.insert(list.begin() + 14, { 0x500000, 100,
                                     callInTitle ? QStringLiteral("Meet - abc-defg-hij - Google Chrome")
                                                 : QStringLiteral("Inbox - Google Chrome"),
                                     QStringLiteral("google-chrome"), QStringLiteral("Google-chrome") });
    windows.setWindows(list);
}

// Chrome's window: toolbars and a tab strip, about 300 elements in all, the call in the last tab.
std::shared_ptr<FakeAccessibleWindowTree> tabTree()
{
    using Kind = AccessibleTreeNode::Kind;
    auto tree = std::make_shared<FakeAccessibleWindowTree>();
    tree->setWindows(100, { FakeAccessibleWindowTree::node(QStringLiteral("/frame"), Kind::other,
                                                           QStringLiteral("Inbox - Google Chrome")) });
    std::vector<AccessibleTreeNode> top;
    for (int group = 0; group < 5; ++group) {
        const QString panel = QStringLiteral("/toolbar%1").arg(group);
        top.push_back(FakeAccessibleWindowTree::node(panel));
        std::vector<AccessibleTreeNode> buttons;
        for (int button = 0; button < 45; ++button)
            buttons.push_back(FakeAccessibleWindowTree::node(panel + QStringLiteral("/%1").arg(button)));
        tree->setChildren(panel, buttons);
    }
    top.push_back(FakeAccessibleWindowTree::node(QStringLiteral("/strip")));
    top.push_back(FakeAccessibleWindowTree::node(QStringLiteral("/page"), Kind::document));
    tree->setChildren(QStringLiteral("/frame"), top);
    std::vector<AccessibleTreeNode> tabs;
    for (int tab = 0; tab < 59; ++tab)
        tabs.push_back(FakeAccessibleWindowTree::node(QStringLiteral("/tab%1").arg(tab), Kind::pageTab,
                                                      QStringLiteral("Document %1 - Docs").arg(tab)));
    tabs.push_back(FakeAccessibleWindowTree::node(QStringLiteral("/tab-call"), Kind::pageTab,
                                                  QStringLiteral("Meet - abc-defg-hij")));
    tree->setChildren(QStringLiteral("/strip"), tabs);
    return tree;
}

void runTicks(benchmark::State& state, bool busy, bool tabs)
{
    auto audio = std::make_shared<FakeProcessAudioActivity>();
    auto windows = std::make_shared<FakeWindowList>();
    if (busy)
        busyDesktop(*audio, *windows, !tabs);
    MeetingDetectionReader reader(audio, processTable(), windows, 4242, tabs ? tabTree() : nullptr);
    std::size_t calls = 0;
    for (auto _ : state) {
        auto snapshot = reader.snapshot();
        calls += snapshot ? snapshot->observations.size() : 0;
        benchmark::DoNotOptimize(snapshot);
    }
    if (busy && calls != std::size_t(state.iterations()))
        state.SkipWithError("the call was not found");
    state.counters["load_average"] = loadAverage();
}

void BM_IdleTick(benchmark::State& state) { runTicks(state, false, false); }
void BM_BusyTick(benchmark::State& state) { runTicks(state, true, false); }
void BM_TabTreeTick(benchmark::State& state) { runTicks(state, true, true); }

// Wall time of a tick whose browser answers each question after `state.range(0)` ms.
void BM_SlowPeerTick(benchmark::State& state)
{
    auto audio = std::make_shared<FakeProcessAudioActivity>();
    auto windows = std::make_shared<FakeWindowList>();
    busyDesktop(*audio, *windows, false);
    auto tree = tabTree();
    tree->setAnswerDelay(std::chrono::milliseconds(state.range(0)));
    MeetingDetectionReader reader(audio, processTable(), windows, 4242, tree);
    for (auto _ : state) {
        auto snapshot = reader.snapshot();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["budget_seconds"] = MeetingDetectionReader::accessibilityBudgetSeconds;
    state.counters["load_average"] = loadAverage();
}

// Share of one core over `seconds` of the event loop, with a running detector or without.
void runIdle(benchmark::State& state, bool withDetector)
{
    const double seconds = 6.5; // two ticks: 1 s, then 4 s
    for (auto _ : state) {
        auto audio = std::make_shared<FakeProcessAudioActivity>();
        auto reader = std::make_shared<MeetingDetectionReader>(audio, processTable(), std::make_shared<FakeWindowList>(), 4242);
        std::unique_ptr<MeetingDetector> detector;
        if (withDetector) {
            detector = std::make_unique<MeetingDetector>(QtScheduler::main(), reader);
            detector->start();
        }
        const double cpuBefore = processCPUSeconds();
        QElapsedTimer wall;
        wall.start();
        QTimer::singleShot(int(seconds * 1000), QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        const double share = (processCPUSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
        state.counters["core_percent"] = share * 100.0;
        state.counters["ticks"] = audio->snapshotCount();
        if (detector)
            detector->stop();
    }
    state.counters["load_average"] = loadAverage();
}

void BM_IdleLoopBaseline(benchmark::State& state) { runIdle(state, false); }
void BM_IdleDetectorThread(benchmark::State& state) { runIdle(state, true); }

} // namespace

BENCHMARK(BM_IdleTick);
BENCHMARK(BM_BusyTick);
BENCHMARK(BM_TabTreeTick);
BENCHMARK(BM_SlowPeerTick)->Arg(0)->Arg(79)->Arg(60000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLoopBaseline)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleDetectorThread)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
