// The calendar sweep after a Google Calendar sync over 150 recording folders.
//
//   MeetingEnrichmentBench
//
// Sweep: all recordings already matched, so a round is the sweep alone (the folder listing
// and the 100 newest folders' two records read and decoded on a worker). Budget: 200 ms, no
// main-thread slice over 5 ms. Round: none matched yet, so the sweep keeps 100 recordings,
// each loaded again and offered to a Google source that fails at once (nothing is written
// and every round is the same).
//
// Baselines, in the same run: the same 100 folders' two records read raw, without decoding,
// on one thread; and the ticker's largest gap while the main thread has nothing else to do.
// The main thread's longest slice is the largest gap of a 1 ms main-thread ticker, less
// 1 ms; under load the system's scheduling adds to it, which the idle baseline shows.
#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "LocalMeetingEngine/fake/FakeMeetingService.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/Meetings/MeetingTestDoubles.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/fake/FakePermissionProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr int kFolders = 150;

double loadAverage()
{
    double load[1]{};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A transcripts folder of finished recordings an hour apart, each with an end time; matched
// already or not.
QString filledFolder(bool matched)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(matched ? QStringLiteral("Matched") : QStringLiteral("Meetings"));
    if (QFileInfo::exists(path))
        return path;
    {
        QDir().mkpath(path);
        const QDateTime first(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < kFolders; ++i) {
            MeetingDocument document;
            document.sessionID = QUuid::createUuid();
            document.startedAt = first.addSecs(qint64(i) * 3600);
            document.finishedAt = document.startedAt.addSecs(1800);
            document.model = QStringLiteral("large-v3-turbo");
            document.incomplete = false;
            document.transcription = MeetingTranscriptionInfo{QStringLiteral("large-v3-turbo"), std::nullopt, {}, 1, 1, 0};
            for (int s = 0; s < 200; ++s) {
                MeetingSegment segment;
                segment.id = QString::number(s);
                segment.startSeconds = double(s) * 9;
                segment.endSeconds = segment.startSeconds + 8;
                segment.text = QStringLiteral("Sentence %1 of a long meeting about plans.").arg(s);
                document.segments.push_back(segment);
            }
            document.recording = RecordingMetadata(QString::number(i), RecordingMetadata::sourceDeviceComputer(),
                                                   std::nullopt, std::nullopt);
            document.recording->recordedAt = document.startedAt.toString(Qt::ISODateWithMs);
            document.recording->endedAt = document.startedAt.addSecs(1800).toString(Qt::ISODateWithMs);
            if (matched) {
                document.recording->calendarMatch =
                    RecordingCalendarMatch(QStringLiteral("unmatched"), {}, document.startedAt.addSecs(3600));
            }
            const QString session =
                QDir(path).filePath(MeetingFolders::sessionFolderName(document.startedAt, document.sessionID));
            QDir().mkpath(session);
            RecordingFiles().writeSessionFiles(document, session);
        }
    }
    return path;
}

double g_baselineSeconds = 0;

void BM_RawReads(benchmark::State& state)
{
    const QString transcripts = filledFolder(false);
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QStringList names = QDir(transcripts).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(names.begin(), names.end(), std::greater<QString>());
        qint64 bytes = 0;
        for (const QString& name : names.mid(0, 100)) {
            for (const char* file : {"/Transcript.json", "/RecordingMetadata.json"}) {
                QFile record(QDir(transcripts).filePath(name) + QLatin1String(file));
                if (record.open(QIODevice::ReadOnly))
                    bytes += record.readAll().size();
            }
        }
        benchmark::DoNotOptimize(bytes);
        total += double(timer.nsecsElapsed()) / 1e9;
    }
    g_baselineSeconds = total / double(state.iterations());
    state.counters["load_average"] = loadAverage();
}
BENCHMARK(BM_RawReads)->Unit(benchmark::kMillisecond)->Iterations(20);

double g_idleGapSeconds = 0;

void BM_IdleTicker(benchmark::State& state)
{
    QElapsedTimer sinceTick;
    double worstGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worstGap = std::max(worstGap, double(sinceTick.nsecsElapsed()) / 1e9);
        sinceTick.restart();
    });
    for (auto _ : state) {
        ticker.start(1);
        sinceTick.start();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        ticker.stop();
    }
    g_idleGapSeconds = worstGap;
    state.counters["worst_idle_gap_ms"] = worstGap * 1000;
    state.counters["load_average"] = loadAverage();
}
BENCHMARK(BM_IdleTicker)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EnrichmentSweep(benchmark::State& state)
{
    const bool matched = state.range(0) == 1;
    const QString transcripts = filledFolder(matched);
    QTemporaryDir settings;
    Defaults defaults(settings.filePath(QStringLiteral("settings.json")));
    FakeMeetingService service;
    service.setTranscriptDirectory(transcripts);
    QtScheduler scheduler(SystemClock::shared());
    QStringList journal;
    JournalingGoogleCalendar google(journal);
    int asked = 0;
    google.matcher = [&asked](RecordingMetadata) -> QCoro::Task<RecordingCalendarMatch> {
        ++asked;
        throw std::runtime_error("offline");
        co_return RecordingCalendarMatch{};
    };
    MeetingCoordinator coordinator(
        {service, defaults, std::make_shared<FakePermissionProbe>(), scheduler, nullptr, nullptr, &google});

    // The main thread's longest slice: the largest gap between the ticks of a 1 ms timer.
    QElapsedTimer sinceTick;
    double worstGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worstGap = std::max(worstGap, double(sinceTick.nsecsElapsed()) / 1e9);
        sinceTick.restart();
    });

    double total = 0;
    for (auto _ : state) {
        asked = 0;
        ticker.start(1);
        sinceTick.start();
        QElapsedTimer timer;
        timer.start();
        google.onSynchronized();
        while (coordinator.enrichmentRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        total += double(timer.nsecsElapsed()) / 1e9;
        ticker.stop();
        if (asked != (matched ? 0 : 100))
            state.SkipWithError("the sweep did not offer the expected recordings");
    }
    const double mean = total / double(state.iterations());
    state.counters["round_ms"] = mean * 1000;
    state.counters["ratio_to_raw_reads"] = g_baselineSeconds > 0 ? mean / g_baselineSeconds : 0;
    state.counters["worst_main_slice_ms"] = std::max(0.0, worstGap * 1000 - 1);
    state.counters["worst_idle_gap_ms"] = g_idleGapSeconds * 1000;
    state.counters["load_average"] = loadAverage();
}
// 1: everything matched, the sweep alone; 0: the sweep and 100 offers to Google.
BENCHMARK(BM_EnrichmentSweep)->ArgName("matched")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
