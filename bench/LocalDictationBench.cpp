// On-device dictation on the large-v3-turbo shape, with random weights rigged to say one
// sentence (a random model decodes to the token limit with fallbacks and misstates the
// decoder's cost).
//
//   LocalDictationBench [--benchmark_filter=turn]
//
// - turn_5s: a prewarmed 5 s turn through `WhisperLocalDictation` (conversion, the strict
//   decode, the language policy) on the cores' threads; target under 1.5 s.
// - encoder_30s at 8, 4 and 2 threads: a whole window, against whisper.cpp's figures for
//   the same shape (6,315 / 11,393 / 22,816 ms).
// - encoder_5s at 8 threads: the shorter context of a 5 s turn, against encoder_30s at 8
//   threads measured in the same run.
// - resample_5s: the 24 kHz to 16 kHz conversion of a 5 s turn.
// The model folder is written once into $PV_WHISPER_BENCH_DIR (default
// /tmp/pv-whisper-bench) and reused. The summary prints each figure, its ratio and the load
// average; the resident memory once loaded is compared with whisper.cpp's fp16 1.7 GB.
#include "LocalMeetingEngine/WhisperLocalDictation.h"
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "WhisperInference/MelSpectrogram.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/ThreadPool.h"
#include "WhisperInference/WhisperDecoder.h"
#include "WhisperInference/WhisperModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

namespace {

// The sentence the checkpoint is rigged to decode. turn5s checks every transcription against it,
// and modelFolder stores its UTF-8 bytes as the marker, so editing it makes the next run rewrite
// the checkpoint.
const QString riggedText = QStringLiteral("The meeting starts at nine, and we will review the budget.");

// qgetenv returns an empty array both when the variable is unset and when it is set to nothing, so
// both cases fall back to the default folder.
QString benchFolder()
{
    const QByteArray configured = qgetenv("PV_WHISPER_BENCH_DIR");
    return configured.isEmpty() ? QStringLiteral("/tmp/pv-whisper-bench") : QString::fromLocal8Bit(configured);
}

double residentMiB()
{
    // VmRSS is reported in kB, so dividing by 1024 gives MiB; for example, "VmRSS:  1843200 kB"
    // gives 1800. The result is 0 when the file cannot be opened or has no such line, and the
    // summary ratio then reads 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Creates any missing parent folders first. A failed open or a short write ends the process with
// status 1, so the bench never runs on a half-written folder.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A model folder laid out as an installation leaves it, holding the rigged checkpoint.
QString modelFolder()
{
    // The folder is reused only when the marker exists and its bytes equal the rigged text.
    // Anything else, such as a folder left by an interrupted write (which has no marker), is
    // written again from scratch.
    const QString root = QDir(benchFolder()).filePath(QStringLiteral("dictation-turbo"));
    const QString model = root + QLatin1Char('/') + WhisperMeetingTranscriber::installedModelRelativePath();
    const QString marker = model + QStringLiteral("/rig.txt");
    QFile existing(marker);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == riggedText.toUtf8())
        return root;
    std::fprintf(stderr, "writing the rigged large-v3-turbo checkpoint to %s\n", qPrintable(model));
    // The checkpoint takes the preset's shape, so the encoder and decoder cost what the real
    // large-v3-turbo would, while rigToSay makes the weights decode the rigged sentence.
    const WhisperConfig config = *WhisperConfig::preset(QStringLiteral("large-v3-turbo"));
    RandomWhisperModel::write(model, config, 1, RandomWhisperModel::Precision::F16,
                              RandomWhisperModel::rigToSay(riggedText, QStringLiteral("en"), config));
    writeFile(root + QStringLiteral("/Tokenizer/tokenizer.json"), RandomWhisperModel::tokenizerJson());
    // The two tokenizer configs are written as empty JSON objects; only tokenizer.json carries
    // content.
    writeFile(root + QStringLiteral("/Tokenizer/config.json"), "{}");
    writeFile(root + QStringLiteral("/Tokenizer/tokenizer_config.json"), "{}");
    // The manifest names the model's relative path and variant, matching what an installation
    // records in ready.json.
    writeFile(root + QStringLiteral("/ready.json"),
              WhisperMeetingTranscriber::Manifest{WhisperMeetingTranscriber::installedModelRelativePath(),
                                                  WhisperMeetingTranscriber::modelVariant()}
                  .encoded());
    // The marker is written last. Every earlier writeFile exits on failure, so the marker exists
    // only when the whole folder was written.
    writeFile(marker, riggedText.toUtf8());
    return root;
}

// Awaits the task, stores its result and then raises the flag. The pointers belong to wait's stack
// frame, which outlives this coroutine because wait only returns after the flag is set.
template<typename T>
QCoro::Task<void> settle(QCoro::Task<T>* task, std::optional<T>* value, bool* done)
{
    *value = co_await *task;
    *done = true;
}

QCoro::Task<void> settleVoid(QCoro::Task<void>* task, bool* done)
{
    co_await *task;
    *done = true;
}

// Turns a QCoro task into a blocking call by running the Qt event loop until settle reports
// completion. The task resumes through that loop, so this only works on the thread that owns the
// QCoreApplication. `settling` must stay alive until done is true.
template<typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> value;
    bool done = false;
    QCoro::Task<void> settling = settle(&task, &value, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // blocks: no core spent waiting
    return std::move(*value);
}

// Same as wait, for tasks with no result.
void waitVoid(QCoro::Task<void> task)
{
    bool done = false;
    QCoro::Task<void> settling = settleVoid(&task, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // blocks: no core spent waiting
}

// Builds 16-bit little-endian mono PCM at 24 kHz, 2 bytes per sample. For example, 5 s gives
// 120,000 samples and 240,000 bytes.
QByteArray speechLikePcm(int seconds)
{
    // A fixed seed, so every call returns the same bytes.
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 1500.0);
    QByteArray pcm(2 * 24'000 * seconds, Qt::Uninitialized);
    for (int i = 0; i < 24'000 * seconds; ++i) {
        const double t = i / 24'000.0;
        // A 180 Hz tone whose amplitude swings at 3 Hz between 0.2 and 1.0 times 6000. Gaussian
        // noise with a standard deviation of 1500 is added, and the sum is clamped to the qint16
        // range.
        const double voice = 6000.0 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t));
        qToLittleEndian<qint16>(qint16(std::clamp(voice + noise(random), -32768.0, 32767.0)), pcm.data() + 2 * i);
    }
    return pcm;
}

WhisperLocalDictation& dictation()
{
    // The instance is created and prewarmed once, on the first call, so turn_5s times only warm
    // turns. It is never deleted.
    static WhisperLocalDictation* instance = [] {
        auto* made = new WhisperLocalDictation(modelFolder());
        waitVoid(made->prewarm());
        return made;
    }();
    return *instance;
}

std::map<std::string, double>& figures()
{
    // Shared by turn5s, SummaryReporter and printSummary, keyed by benchmark name (plus
    // "loaded_MiB").
    static std::map<std::string, double> values;
    return values;
}

void turn5s(benchmark::State& state)
{
    WhisperLocalDictation& local = dictation();
    // Taken after prewarm and before any turn, so the figure reflects the loaded model rather than
    // a turn's working memory.
    const double loaded = residentMiB();
    const QByteArray pcm = speechLikePcm(5);
    for (auto _ : state) {
        const QString text = wait(local.transcribe(pcm, std::nullopt, {}, std::nullopt));
        // A wrong transcript marks the run as errored and ends it; SummaryReporter then leaves it
        // out of the summary.
        if (text != riggedText) {
            state.SkipWithError("the rigged text did not come back");
            return;
        }
    }
    state.counters["loaded_MiB"] = loaded;
    figures()["loaded_MiB"] = loaded;
}

std::shared_ptr<const WhisperModel> model()
{
    // Loaded on the first call and shared by every encoder registration, so loading time falls
    // outside the timed loops.
    static std::shared_ptr<const WhisperModel> loaded =
        WhisperModel::load(modelFolder() + QLatin1Char('/') + WhisperMeetingTranscriber::installedModelRelativePath());
    return loaded;
}

void encoder(benchmark::State& state, int frames)
{
    const auto m = model();
    // The thread count comes from the Arg each registration sets (8, 4 or 2).
    ThreadPool pool(int(state.range(0)));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // numMelBins × frames values drawn uniformly from [-1, 1] with a fixed seed. The encoder's
    // cost depends on the shape, not on the values.
    std::vector<float> mel(size_t(m->config().numMelBins) * size_t(frames));
    for (float& v : mel)
        v = value(random);
    for (auto _ : state)
        benchmark::DoNotOptimize(m->encode(mel, frames, pool));
}

void resample5s(benchmark::State& state)
{
    const QByteArray pcm = speechLikePcm(5);
    for (auto _ : state)
        benchmark::DoNotOptimize(WhisperLocalDictation::floatSamples(pcm));
}

// Keeps every run's time per iteration (ms) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Records the time per iteration, in each run's own unit (milliseconds here), before
    // forwarding to the console output.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Errored and zero-iteration runs are skipped, so their line is missing from the
            // summary instead of showing a bogus figure.
            if (run.error_occurred || run.iterations == 0)
                continue;
            std::string name = run.benchmark_name();
            // Fixed iteration counts make the library append "/iterations:N". Cutting it turns
            // "encoder_30s/threads:8/iterations:2" into "encoder_30s/threads:8", the key
            // printSummary looks up.
            name = name.substr(0, name.find("/iterations"));
            figures()[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printSummary()
{
    auto& f = figures();
    // Prints only figures that were recorded (for example, those kept by a filter). The ratio is
    // figure / reference, so a 1,200 ms turn reads 0.80x of the 1.5 s target.
    auto line = [&](const char* name, const std::string& key, double reference, const char* against) {
        if (!f.count(key))
            return;
        std::printf("%-24s %10.1f ms   %.2fx %s\n", name, f[key], f[key] / reference, against);
    };
    double load[3] = {0, 0, 0};
    // If the load average is unavailable, the first figure prints as -1.
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    std::printf("\nload average %.2f %.2f %.2f on %d cores\n", load[0], load[1], load[2], QThread::idealThreadCount());
    line("5 s turn", "turn_5s", 1500.0, "of the 1.5 s target");
    line("encoder 30 s, 8 threads", "encoder_30s/threads:8", 6315.0, "of whisper.cpp");
    line("encoder 30 s, 4 threads", "encoder_30s/threads:4", 11393.0, "of whisper.cpp");
    line("encoder 30 s, 2 threads", "encoder_30s/threads:2", 22816.0, "of whisper.cpp");
    // The 5 s encoder is compared with the 30 s, 8-thread figure from this same run, so it is
    // printed only when that run was recorded.
    if (f.count("encoder_30s/threads:8"))
        line("encoder 5 s turn, 8 thr", "encoder_5s/threads:8", f["encoder_30s/threads:8"], "of the whole window");
    // When turn_5s did not run, the reference is 1.0, and the ratio then simply repeats the
    // millisecond figure.
    line("resample 5 s", "resample_5s", f.count("turn_5s") ? f["turn_5s"] : 1.0, "of the turn");
    // Multiplying MiB by 1.048576 converts to MB; for example, 1,500 MiB is 1,572.9 MB, or 0.93x.
    if (f.count("loaded_MiB"))
        std::printf("%-24s %10.0f MiB  %.2fx of whisper.cpp's fp16 1,700 MB\n", "resident once loaded", f["loaded_MiB"],
                    f["loaded_MiB"] * 1.048576 / 1700.0);
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before any benchmark runs, since wait and waitVoid drive its event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // MeasureProcessCPUTime counts the CPU time of every thread, including the pool's.
    benchmark::RegisterBenchmark("turn_5s", turn5s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->MeasureProcessCPUTime();
    // One registration per thread count. Each runs a whole window of MelSpectrogram::windowFrames
    // frames.
    for (int threads : {8, 4, 2})
        benchmark::RegisterBenchmark("encoder_30s", encoder, MelSpectrogram::windowFrames)
            ->Arg(threads)
            ->ArgName("threads")
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
    benchmark::RegisterBenchmark("encoder_5s", encoder, WhisperDecoder::encoderFrames(500))
        ->Arg(8)
        ->ArgName("threads")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("resample_5s", resample5s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
    // The custom reporter fills figures() as the runs finish, which printSummary relies on.
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary();
    benchmark::Shutdown();
    return 0;
}
