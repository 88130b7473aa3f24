// One presentation of the meeting panel: the content rebuilt, sized and anchored, as the
// coordinator asks for on every card change. The budget is one frame (16 ms).
//
//   QT_QPA_PLATFORM=offscreen MeetingPanelBench
//
// Baseline, in the same run: a frameless window given a fresh label, sized and moved, the
// least any rebuilt panel costs. The counters give the presentation's mean time, its ratio
// to the baseline and the load average.
#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/BundledFonts.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/MeetingPanelController.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakePanelWindowSystem.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/linux/LinuxFontRegistry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

double loadAverage()
{
    double load[1]{};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double g_baselineSeconds = 0;

void BM_BaselineWindow(benchmark::State& state)
{
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto* label = new QLabel(QStringLiteral("Meeting transcription"), &window);
        label->adjustSize();
        window.resize(label->size());
        window.move(12, 400);
        window.show();
        QCoreApplication::sendPostedEvents();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        delete label;
    }
    g_baselineSeconds = total / double(state.iterations());
    state.counters["load_average"] = loadAverage();
}

void BM_MeetingPanelPresentation(benchmark::State& state)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(QStringLiteral("settings.json")));
    FakeScheduler scheduler;
    FakeMeetingService service;
    MeetingCoordinator coordinator(
        MeetingCoordinator::Collaborators{service, defaults, std::make_shared<FakePermissionProbe>(), scheduler});
    FakePanelWindowSystem windowSystem(true);
    MeetingPanelController controller(scheduler, windowSystem);
    coordinator.setPanelPresenter(&controller);
    service.setPhase(MeetingPhase::recording);
    double total = 0;
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        coordinator.present(MeetingPanelKind::recording, false);
        QCoreApplication::sendPostedEvents();
        // The card it replaced goes too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += seconds;
        worst = std::max(worst, seconds);
    }
    const double mean = total / double(state.iterations());
    state.counters["mean_ms"] = mean * 1000;
    state.counters["worst_ms"] = worst * 1000;
    state.counters["within_16ms"] = mean <= 0.016 ? 1 : 0;
    if (g_baselineSeconds > 0)
        state.counters["ratio_to_baseline"] = mean / g_baselineSeconds;
    state.counters["load_average"] = loadAverage();
}

} // namespace

BENCHMARK(BM_BaselineWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingPanelPresentation)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    LinuxFontRegistry fonts;
    BundledFonts::registerAll(fonts);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
