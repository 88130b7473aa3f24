// One cloud dictation turn end to end, on the real engine, pipeline, speech connection
// and backend client against the loopback backend, in real time: how long after the
// release the final transcript and the text to deliver are ready, with a server that
// answers at once (the engine's own overhead) and with scripted delays, and how many
// rewrites finish in the primary tier.
//
// The server's delay applies to every streamed piece (transcription and rewrite).
#include "DictationEngine/EndToEnd/EndToEndRig.h"
#include "Platform/QtScheduler.h"
#include "Platform/fake/TestLogSink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

namespace {

using Transport = EndToEndRig::Transport;

// A value of a "key=value" log line, as a number.
std::optional<double> fieldOf(const QString& line, const QString& key)
{
    const QRegularExpression pattern(QStringLiteral("(?:^| )") + QRegularExpression::escape(key)
                                     + QStringLiteral("=([-0-9.]+)"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

// Arguments: the server's delay per answer in milliseconds, and the transport
// (0 direct, 1 bounded upload).
void BM_ReleaseToResult(benchmark::State& state)
{
    const int delayMs = int(state.range(0));
    const Transport transport = state.range(1) == 0 ? Transport::direct : Transport::bounded;
    double readySum = 0;
    double sttFinalSum = 0;
    double deliveredSum = 0;
    int turns = 0;
    int rewrites = 0;
    int primarySuccesses = 0;
    int fellBack = 0;
    int failures = 0;

    for (auto _ : state) {
        state.PauseTiming();
        const auto log = TestLogSink::install();
        EndToEndRig rig(QtScheduler::main(), nullptr, transport);
        rig.script({ QStringLiteral("hello"), QStringLiteral(" there") },
                   { QStringLiteral("Hello"), QStringLiteral(" there.") }, delayMs);
        if (!rig.start() || !rig.press()) {
            ++failures;
            state.ResumeTiming();
            continue;
        }
        rig.speak();
        state.ResumeTiming();

        QElapsedTimer sinceRelease;
        sinceRelease.start();
        rig.release();
        const bool delivered = rig.settle([&] { return !rig.paster->inserts().isEmpty(); }, 30'000);

        state.PauseTiming();
        if (!delivered) {
            ++failures;
            state.ResumeTiming();
            continue;
        }
        deliveredSum += double(sinceRelease.nsecsElapsed()) / 1e6;
        for (const QString& line : log->lines(QStringLiteral("engine"))) {
            if (!line.startsWith(QLatin1String("result ")))
                continue;
            readySum += fieldOf(line, QStringLiteral("release_to_ready_ms")).value_or(0);
            sttFinalSum += fieldOf(line, QStringLiteral("release_to_stt_final_ms")).value_or(0);
            ++turns;
        }
        for (const QString& line : log->lines(QStringLiteral("rewrite"))) {
            if (line.startsWith(QLatin1String("rewrite_slot ")))
                ++rewrites;
            if (line.startsWith(QLatin1String("rewrite_fallback ")))
                ++fellBack;
            if (line.startsWith(QLatin1String("rewrite_attempt ")) && line.contains(QLatin1String(":primary "))
                && line.contains(QLatin1String("outcome=success")))
                ++primarySuccesses;
        }
        state.ResumeTiming();
    }

    const double perTurn = turns > 0 ? 1.0 / turns : 0;
    state.counters["release_to_ready_ms"] = readySum * perTurn;
    state.counters["release_to_stt_final_ms"] = sttFinalSum * perTurn;
    state.counters["release_to_paste_ms"] = turns > 0 ? deliveredSum / turns : 0;
    // Of the rewrites that ran to an answer or a fallback; a speculation cancelled because
    // its text changed counts for neither tier.
    const int decided = primarySuccesses + fellBack;
    state.counters["primary_tier_share"] = decided > 0 ? double(primarySuccesses) / decided : 0;
    state.counters["rewrites"] = rewrites;
    state.counters["failed_turns"] = failures;
}

} // namespace

// Zero delay: the engine's own overhead. 300 ms per streamed piece: the primary tier is
// extended while tokens arrive. 800 ms: the primary tier gives up, the fallback answers.
BENCHMARK(BM_ReleaseToResult)
    ->ArgsProduct({ { 0, 100, 300, 800 }, { 0, 1 } })
    ->ArgNames({ "server_delay_ms", "bounded" })
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
