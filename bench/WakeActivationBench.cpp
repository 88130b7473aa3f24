// How fast hands-free activation reaches the user's target on a desktop with a window
// manager: an activation request until the application is in front, and the search of a
// 500-element window for a text field with the focus moved into it. Each is reported as
// p50/p95 milliseconds and as a ratio to a plain X round trip and a plain accessibility
// round trip measured in the same run, with the load average.
//
// Needs an X display with openbox (started here when no window manager runs) and the
// accessibility bus, as scripts/test provides them; the target windows are the wake
// tests' helper application.
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/AtspiAccessibilityReader.h"
#include "Platform/linux/X11Workspace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Polls the predicate. It gives pending events at most 2 ms, then sleeps 0.5 ms, which sets the
// resolution of any time measured through it. The timeout is checked only after a false result, so
// a predicate that is already true returns at once.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(500);
    }
    return true;
}

// Runs the coroutine on the main scheduler and waits up to 10 s; nullopt means timeout. For an
// optional T, the outer layer tells a timeout apart from an empty answer.
template<typename T>
std::optional<T> awaitTask(std::function<QCoro::Task<T>()> body)
{
    auto task = TaskHandle<T>::spawn(QtScheduler::main(), [body](CancellationToken) { return body(); });
    if (!waitUntil([&] { return task.isFinished(); }, 10000))
        return std::nullopt;
    return task.finishedValue();
}

// Owns the benchmark's desktop: a window manager (set only when started here), the target
// processes, and the X and accessibility readers.
struct Desktop {
    std::unique_ptr<QProcess> windowManager;
    std::vector<std::unique_ptr<QProcess>> targets;
    X11Workspace workspace;
    AtspiAccessibilityReader reader { QtScheduler::main() };

    ~Desktop()
    {
        // Targets are closed before the window manager is stopped. Each one gets its stdin closed
        // and up to 2 s to exit.
        for (auto& target : targets) {
            target->closeWriteChannel();
            target->waitForFinished(2000);
        }
        if (windowManager) {
            windowManager->terminate();
            windowManager->waitForFinished(2000);
        }
    }

    // Forces the X platform and Qt accessibility on in the target's environment, so its window
    // shows in the workspace and on the accessibility bus. The returned reference points into
    // targets, so the next push_back can invalidate it.
    std::unique_ptr<QProcess>& startTarget(const QString& identifier, const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(PV_WAKE_TARGET_APP), QStringList { QStringLiteral("--id"), identifier } + arguments);
        process->waitForStarted(5000);
        targets.push_back(std::move(process));
        return targets.back();
    }

    // Queries the workspace on each call and returns the first application with that identifier,
    // or nullopt.
    std::optional<RunningApplication> running(const QString& identifier)
    {
        for (const RunningApplication& app : workspace.runningApplications()) {
            if (app.identifier == identifier)
                return app;
        }
        return std::nullopt;
    }
};

// Set by main around the benchmark run; every benchmark dereferences it.
Desktop* desktop = nullptr;

// Nearest rank by index floor(fraction × n), clamped to the last element: 200 samples at 0.95 give
// index 190, and 60 samples give index 57. The vector is a copy, so the caller's order is kept.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// The first field of /proc/loadavg is the one-minute load; the result is -1 when the file can't be
// opened.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// Milliseconds of the plain round trips, measured in this run.
double xRoundTripMs = 0;
// These stay 0 when their benchmark didn't run first, for instance when filtered out;
// reportLatencies then reports a ratio of 0.
double accessibilityRoundTripMs = 0;

void reportLatencies(benchmark::State& state, const std::vector<double>& millis, double baselineMs)
{
    state.counters["p50_ms"] = percentile(millis, 0.5);
    state.counters["p95_ms"] = percentile(millis, 0.95);
    state.counters["p95_per_baseline"] = baselineMs > 0 ? percentile(millis, 0.95) / baselineMs : 0;
    state.counters["load_average"] = loadAverage();
}

void BM_XRoundTrip(benchmark::State& state)
{
    std::vector<double> millis;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // A frontmost-application query serves as the plain X round trip. Its median becomes the
        // baseline, so its own ratio is p95 / p50.
        benchmark::DoNotOptimize(desktop->workspace.frontmostApplication());
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.SetIterationTime(millis.back() / 1000);
    }
    xRoundTripMs = percentile(millis, 0.5);
    reportLatencies(state, millis, xRoundTripMs);
}

void BM_AccessibilityRoundTrip(benchmark::State& state)
{
    std::vector<double> millis;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The timing includes awaitTask's spawn and polling, as the find-and-focus timing does.
        benchmark::DoNotOptimize(awaitTask<bool>([] { return desktop->reader.isTrusted(); }));
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.SetIterationTime(millis.back() / 1000);
    }
    accessibilityRoundTripMs = percentile(millis, 0.5);
    reportLatencies(state, millis, accessibilityRoundTripMs);
}

// From the activation request until the workspace names the application in front.
void BM_ActivationToFrontmost(benchmark::State& state)
{
    const std::optional<RunningApplication> first = desktop->running(QStringLiteral("WakeBenchFirst"));
    const std::optional<RunningApplication> second = desktop->running(QStringLiteral("WakeBenchSecond"));
    if (!first || !second) {
        state.SkipWithError("the target windows are not listed");
        return;
    }
    std::vector<double> millis;
    // Alternating between the two windows means every activation changes the application in front.
    bool toFirst = true;
    for (auto _ : state) {
        const RunningApplication& app = toFirst ? *first : *second;
        toFirst = !toFirst;
        QElapsedTimer timer;
        timer.start();
        desktop->workspace.activate(app);
        // value_or gives an empty application when nothing is in front, so the comparison fails
        // instead of throwing.
        const bool front = waitUntil(
            [&] { return desktop->workspace.frontmostApplication().value_or(RunningApplication {}).identifier == app.identifier; },
            3000);
        // The time is recorded before the failure check, so a failed round still appears in the
        // samples.
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.SetIterationTime(millis.back() / 1000);
        if (!front) {
            state.SkipWithError("the application did not come forward");
            break;
        }
    }
    reportLatencies(state, millis, xRoundTripMs);
}

// The field searched for by role and name in a window of about 500 elements, then focused.
void BM_FindAndFocusIn500Elements(benchmark::State& state)
{
    const std::optional<RunningApplication> large = desktop->running(QStringLiteral("WakeBenchLarge"));
    if (!large) {
        state.SkipWithError("the large window is not listed");
        return;
    }
    // Brought forward once, untimed and not waited on, before the searches.
    desktop->workspace.activate(*large);
    std::vector<double> millis;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<std::optional<AccessibleElement>> field = awaitTask<std::optional<AccessibleElement>>(
            [&] { return desktop->reader.findElement(large->processID, QStringLiteral("text"), QStringLiteral("Message"), 5); });
        // Focus is tried only when a field came back; a grabFocus timeout or a false answer counts
        // as not focused.
        const bool focused = field && *field
            && awaitTask<bool>([&] { return desktop->reader.grabFocus(**field, 2); }).value_or(false);
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.SetIterationTime(millis.back() / 1000);
        if (!focused) {
            state.SkipWithError("the field was not found or not focused");
            break;
        }
    }
    reportLatencies(state, millis, accessibilityRoundTripMs);
}

// Registration order puts the two round trips first, so their baselines exist before the two
// benchmarks that divide by them.
BENCHMARK(BM_XRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccessibilityRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActivationToFrontmost)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAndFocusIn500Elements)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// A running EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window, and xprop then
// prints a window id. If xprop is missing or times out, the output is empty and the result is
// false.
bool windowManagerRuns()
{
    QProcess probe;
    probe.start(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
    probe.waitForFinished(3000);
    return probe.readAllStandardOutput().contains("window id");
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication, so this process also talks to X through xcb.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Desktop shared;
    desktop = &shared;
    if (!windowManagerRuns()) {
        // Openbox is started only when no window manager answers, and up to 5 s are given for it
        // to register.
        shared.windowManager = std::make_unique<QProcess>();
        shared.windowManager->start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        waitUntil([&] { return windowManagerRuns(); }, 5000);
    }
    shared.startTarget(QStringLiteral("WakeBenchFirst"), {});
    shared.startTarget(QStringLiteral("WakeBenchSecond"), {});
    shared.startTarget(QStringLiteral("WakeBenchLarge"), { QStringLiteral("--fields"), QStringLiteral("495") });
    // Up to 10 s for all three targets to be listed by the workspace.
    waitUntil([&] { return shared.running(QStringLiteral("WakeBenchFirst")) && shared.running(QStringLiteral("WakeBenchSecond"))
                        && shared.running(QStringLiteral("WakeBenchLarge")); },
              10000);
    // Applications appear on the accessibility bus a moment after their windows.
    waitUntil([&] { return awaitTask<bool>([&] { return shared.reader.isTrusted(); }).value_or(false); }, 5000);
    QThread::msleep(500);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared before shared is destroyed at the end of main; shared's destructor then closes the
    // targets.
    desktop = nullptr;
    return 0;
}
