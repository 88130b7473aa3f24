// How fast a wake link starts hands-free dictation, and what a silent wake session costs.
//
// In process, over the real engine and its speech connection to the loopback backend
// (only the microphone, paster and desktop are stand-ins): the cursor wake link handed
// to the wake controller until the engine reports `listening`; p50/p95 milliseconds,
// with the engine's own press-to-listening time of an ordinary turn in the same run as
// the baseline. The time to the turn's first microphone audio needs a real sound
// server: the program logs it ("press_to_first_audio_ms") for every turn.
//
// The cost of a wake session without a recogniser and without speech: the process's
// CPU time while the session's watchdog runs and quiet audio comes in at the
// microphone's 10 chunks a second, as a share of one core and as a ratio to the same
// seconds with nothing running. Each figure comes with the load average.
//
// The hand-over through a second copy of the program is measured by hand (see the
// closing note of the wake work): it needs a whole desktop session.
#include "DictationEngine/Engine/DictationEngineTestAccess.h"
#include "DictationEngine/EndToEnd/EndToEndRig.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/WakeController.h"
#include "Platform/QtScheduler.h"
#include "Platform/UnavailablePartialSpeechRecognizer.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakeApplicationLauncher.h"
#include "Platform/fake/FakeSyntheticKeyboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

double processCPUSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The rig's engine with a wake controller over it, the rig's target application in front.
struct WakeRig {
    WakeRig()
        : rig(QtScheduler::main(), nullptr, EndToEndRig::Transport::direct)
    {
        rig.workspace->setRunningApplications({ EndToEndRig::targetApplication() });
        rig.workspace->setFrontmostApplication(EndToEndRig::targetApplication());
        rig.script({ QStringLiteral("hello") }, { QStringLiteral("Hello.") });
        controller = std::make_unique<WakeController>(WakeController::Collaborators {
            .scheduler = QtScheduler::main(),
            .engine = *rig.engine,
            .workspace = *rig.workspace,
            .launcher = launcher,
            .accessibility = accessibility,
            .keyboard = keyboard,
            .defaults = rig.defaults,
            .targetsPath = folder.filePath(QStringLiteral("wake-targets.json")),
            .ownProcessID = 1,
            .ownIdentifier = QStringLiteral("ca.pelmorable.pelmor-voice"),
            .recognizer = &recognizer,
            .bridge = &bridge,
            .engineState = [this] { return rig.engine->state(); },
        });
    }

    // Ends any turn and waits for the engine to rest.
    void rest()
    {
        DictationEngineTestAccess::cancelTurn(*rig.engine, false, QStringLiteral("unspecified"));
        rig.settle([&] { return rig.engine->state().is<EngineState::Idle>(); }, 2000);
    }

    EndToEndRig rig;
    QTemporaryDir folder;
    FakeApplicationLauncher launcher;
    FakeAccessibilityReader accessibility;
    FakeSyntheticKeyboard keyboard;
    UnavailablePartialSpeechRecognizer recognizer;
    HandsFreeCursorBridge bridge { QtScheduler::main().clock() };
    std::unique_ptr<WakeController> controller;
};

double baselinePressMs = 0;

void BM_PressToListening(benchmark::State& state)
{
    WakeRig wake;
    if (!wake.rig.start()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::vector<double> millis;
    for (auto _ : state) {
        if (!wake.rig.press()) {
            state.SkipWithError("no turn began");
            break;
        }
        millis.push_back(wake.rig.pressToListeningMs);
        state.SetIterationTime(millis.back() / 1000);
        wake.rest();
    }
    baselinePressMs = percentile(millis, 0.95);
    state.counters["p50_ms"] = percentile(millis, 0.5);
    state.counters["p95_ms"] = percentile(millis, 0.95);
    state.counters["load_average"] = loadAverage();
}

void BM_WakeLinkToListening(benchmark::State& state)
{
    WakeRig wake;
    if (!wake.rig.start()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::vector<double> toListening;
    for (auto _ : state) {
        QElapsedTimer link;
        link.start();
        double listeningMs = -1;
        wake.rig.engine->setOnStateChange([&](const EngineState& engineState) {
            if (engineState.is<EngineState::Listening>() && listeningMs < 0)
                listeningMs = double(link.nsecsElapsed()) / 1e6;
        });
        wake.controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/cursor"));
        if (!wake.rig.settle([&] { return listeningMs >= 0; }, 5000)) {
            state.SkipWithError("the engine did not listen");
            break;
        }
        toListening.push_back(listeningMs);
        state.SetIterationTime(listeningMs / 1000);
        wake.controller->finish(false, QStringLiteral("no_speech"));
        wake.rest();
    }
    wake.rig.engine->setOnStateChange({});
    state.counters["p50_ms"] = percentile(toListening, 0.5);
    state.counters["p95_ms"] = percentile(toListening, 0.95);
    state.counters["p95_per_press"] = baselinePressMs > 0 ? percentile(toListening, 0.95) / baselinePressMs : 0;
    state.counters["load_average"] = loadAverage();
}

// CPU seconds over `seconds` of the event loop, quiet microphone chunks fed when `feed`.
double cpuOver(WakeRig& wake, double seconds, bool feed)
{
    const double cpuBefore = processCPUSeconds();
    QElapsedTimer wall;
    wall.start();
    qint64 nextChunkMs = 0;
    while (wall.elapsed() < qint64(seconds * 1000)) {
        if (feed && wall.elapsed() >= nextChunkMs) {
            wake.rig.microphone->deliver(QtScheduler::main().clock().uptime(), QByteArray(4800, '\0'));
            nextChunkMs += 100;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return processCPUSeconds() - cpuBefore;
}

void BM_SilentWakeSessionCost(benchmark::State& state)
{
    WakeRig wake;
    if (!wake.rig.start()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    constexpr double kSeconds = 3.0;
    double baseline = 0;
    double session = 0;
    for (auto _ : state) {
        baseline = cpuOver(wake, kSeconds, false);
        WakeTarget target;
        target.id = QStringLiteral("bench");
        target.bundleID = *EndToEndRig::targetApplication().identifier;
        auto begin = TaskHandle<void>::spawn(QtScheduler::main(), [&](CancellationToken) {
            return wake.controller->beginWakeSession(target, QtScheduler::main().clock().uptime());
        });
        wake.rig.settle([&] { return begin.isFinished(); }, 5000);
        if (!wake.rig.engine->isHandsFreeListening()) {
            state.SkipWithError("the wake session did not begin");
            break;
        }
        session = cpuOver(wake, kSeconds, true);
        state.SetIterationTime(kSeconds);
        wake.controller->finish(false, QStringLiteral("no_speech"));
        wake.rest();
    }
    state.counters["core_share_percent"] = session / kSeconds * 100;
    state.counters["idle_core_share_percent"] = baseline / kSeconds * 100;
    state.counters["per_idle"] = baseline > 0 ? session / baseline : 0;
    state.counters["load_average"] = loadAverage();
}

} // namespace

BENCHMARK(BM_PressToListening)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WakeLinkToListening)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilentWakeSessionCost)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
