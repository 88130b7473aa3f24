// Speed of local streaming dictation's chunking, which runs on the main thread, and of
// the text tidy's rules, which run on a pool thread but must not keep the user waiting.
//
//   LocalStreamingBench [--benchmark_filter=Batch]
//
// A 40 ms microphone batch on a chunker about to force a cut (the costliest batch: one
// pass over the last 3 s), batches in a steady stream, a whole 600 s recording handed
// over at once, and the tidy's input check, cutting and output test at the
// 24,000-character limit, also on one unbroken token.
#include "DictationEngine/LocalStreamingChunker.h"
#include "DictationEngine/TidyText.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

namespace {

QByteArray speech(qint64 bytes)
{
    QByteArray pcm(bytes, '\0');
    for (qint64 offset = 0; offset + 1 < bytes; offset += 2)
        qToLittleEndian<qint16>(qint16((offset / 2) % 7 * 300 - 900), reinterpret_cast<uchar*>(pcm.data()) + offset);
    return pcm;
}

constexpr qint64 micBatchBytes = 1'920; // 40 ms

void BatchBeforeForcedCut(benchmark::State& state)
{
    const QByteArray before = speech(1'056'000 - micBatchBytes);
    const QByteArray batch = speech(micBatchBytes);
    for (auto _ : state) {
        state.PauseTiming();
        LocalStreamingChunker chunker;
        chunker.append(before); // a buffer of its own, as in a turn
        state.ResumeTiming();
        benchmark::DoNotOptimize(chunker.append(batch));
    }
}
BENCHMARK(BatchBeforeForcedCut)->Iterations(100);

// Batch after batch of speech, forced cuts included as they fall due.
void SteadyBatches(benchmark::State& state)
{
    LocalStreamingChunker chunker;
    const QByteArray batch = speech(micBatchBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(chunker.append(batch));
}
BENCHMARK(SteadyBatches);

void WholeRecordingAtOnce(benchmark::State& state)
{
    const QByteArray recording = speech(600 * LocalStreamingChunker::bytesPerSecond);
    for (auto _ : state) {
        LocalStreamingChunker chunker;
        benchmark::DoNotOptimize(chunker.append(recording));
    }
}
BENCHMARK(WholeRecordingAtOnce)->Unit(benchmark::kMillisecond);

QString textOf(qsizetype characters)
{
    const QString sentence = QStringLiteral("please send the Q3 report to kim@example.com by 5 pm and cc @ops. ");
    QString text;
    while (text.size() < characters)
        text += sentence;
    text.truncate(characters);
    return text.trimmed();
}

void TidyInputCheckAndPieces(benchmark::State& state)
{
    const QString text = textOf(TidyText::characterLimit);
    for (auto _ : state) {
        const QString input = TidyText::validatedInput(text);
        benchmark::DoNotOptimize(TidyText::pieces(input));
    }
}
BENCHMARK(TidyInputCheckAndPieces)->Unit(benchmark::kMillisecond);

void TidyOutputTest(benchmark::State& state)
{
    const QString input = textOf(TidyText::characterLimit);
    const QString answer = QStringLiteral("Here is the tidied text:\n") + input + QStringLiteral(".");
    for (auto _ : state)
        benchmark::DoNotOptimize(TidyText::sanitizedOutput(answer, input));
}
BENCHMARK(TidyOutputTest)->Unit(benchmark::kMillisecond);

// One unbroken token (a hash, a minified line): every pattern must stay linear in it.
void TidyOutputTestOnOneLongToken(benchmark::State& state)
{
    const QString input = QString(TidyText::characterLimit, QLatin1Char('a'));
    const QString answer = input + QStringLiteral(".");
    for (auto _ : state)
        benchmark::DoNotOptimize(TidyText::sanitizedOutput(answer, input));
}
BENCHMARK(TidyOutputTestOnOneLongToken)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
