// The calendar sweep after a Google Calendar sync over 150 recording folders, none matched
// yet: the folder listing, the 100 newest folders' records read and decoded, then each of
// those recordings loaded again and offered to a Google source that answers at once with
// a failure (so nothing is written and every round is the same). Budget: 200 ms for the
// whole round, no main-thread slice over 5 ms.
//
//   MeetingEnrichmentBench
//
// Baseline, in the same run: the same 100 folders' two records read raw, without decoding,
// on one thread. The counters give the round's mean time, its ratio to the baseline, the
// longest main-thread slice (the largest gap of a 1 ms main-thread ticker, less 1 ms) and
// the load average.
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

// A transcripts folder of finished recordings an hour apart, each with an end time and no match.
QString filledFolder()
{
    static QTemporaryDir folder;
    static const QString transcripts = [] {
        const QString path = folder.filePath(QStringLiteral("Meetings"));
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
            const QString session =
                QDir(path).filePath(MeetingFolders::sessionFolderName(document.startedAt, document.sessionID));
            QDir().mkpath(session);
            RecordingFiles().writeSessionFiles(document, session);
        }
        return path;
    }();
    return transcripts;
}

double g_baselineSeconds = 0;

void BM_RawReads(benchmark::State& state)
{
    const QString transcripts = filledFolder();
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

void BM_EnrichmentSweep(benchmark::State& state)
{
    const QString transcripts = filledFolder();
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
        if (asked != 100)
            state.SkipWithError("the sweep did not offer the 100 newest recordings");
    }
    const double mean = total / double(state.iterations());
    state.counters["round_ms"] = mean * 1000;
    state.counters["ratio_to_raw_reads"] = g_baselineSeconds > 0 ? mean / g_baselineSeconds : 0;
    state.counters["worst_main_slice_ms"] = std::max(0.0, worstGap * 1000 - 1);
    state.counters["load_average"] = loadAverage();
}
BENCHMARK(BM_EnrichmentSweep)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
