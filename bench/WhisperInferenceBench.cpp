// Speed of the Whisper engine on random weights of the published shapes.
//
//   WhisperInferenceBench [--benchmark_filter=turbo] 
//
// For tiny, base and large-v3-turbo at 2, 4 and 8 threads: the encoder's time for one 30 s
// window, the decoder's time per token (one token after a 4-token prompt, cross-attention
// cached) and the memory once the model is loaded. Models are written once into
// $PV_WHISPER_BENCH_DIR (default /tmp/pv-whisper-bench) and reused.
#include "WhisperInference/MelSpectrogram.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/ThreadPool.h"
#include "WhisperInference/WhisperModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

namespace {

QString benchFolder()
{
    const QByteArray configured = qgetenv("PV_WHISPER_BENCH_DIR");
    return configured.isEmpty() ? QStringLiteral("/tmp/pv-whisper-bench") : QString::fromLocal8Bit(configured);
}

// Resident and peak resident memory of the process, in MiB.
std::pair<double, double> memoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double rss = 0;
    double peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return {rss, peak};
}

struct LoadedShape {
    QString name;
    std::shared_ptr<const WhisperModel> model;
    double residentAfterLoad = 0;
};

// One shape in memory at a time, so each shape's memory is measured on its own.
LoadedShape& shape(const QString& name)
{
    static LoadedShape current;
    if (current.name == name)
        return current;
    current = {};
    const QString folder = QDir(benchFolder()).filePath(name);
    if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("model.safetensors")))) {
        std::fprintf(stderr, "writing random %s weights to %s\n", qPrintable(name), qPrintable(folder));
        RandomWhisperModel::write(folder, *WhisperConfig::preset(name), 1, RandomWhisperModel::Precision::F16);
    }
    current.name = name;
    current.model = WhisperModel::load(folder);
    current.residentAfterLoad = memoryMiB().first;
    return current;
}

std::vector<float> randomMel(int bins)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> mel(size_t(bins) * MelSpectrogram::windowFrames);
    for (float& v : mel)
        v = value(random);
    return mel;
}

void encoder(benchmark::State& state, QString name)
{
    LoadedShape& loaded = shape(name);
    ThreadPool pool(int(state.range(0)));
    const std::vector<float> mel = randomMel(loaded.model->config().numMelBins);
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded.model->encode(mel, pool));
    state.counters["loaded_MiB"] = loaded.residentAfterLoad;
    state.counters["weights_MiB"] = double(loaded.model->weightBytes()) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = memoryMiB().second;
}

void decoderToken(benchmark::State& state, QString name)
{
    LoadedShape& loaded = shape(name);
    const WhisperConfig& config = loaded.model->config();
    ThreadPool pool(int(state.range(0)));
    const std::vector<float> encoded = loaded.model->encode(randomMel(config.numMelBins), pool);
    const WhisperModel::CrossCache cross = loaded.model->crossCache(encoded, pool);
    const std::vector<int> prompt{50258, 50259, 50360, 50364};
    const int lastRow = 3;
    const int row = 0;
    WhisperModel::SelfCache cache = loaded.model->emptySelfCache();
    int token = 440;
    for (auto _ : state) {
        if (cache.length == 0 || cache.length + 1 >= config.maxTargetPositions) {
            state.PauseTiming();
            cache = loaded.model->emptySelfCache();
            loaded.model->decode(prompt, cache, cross, std::span<const int>(&lastRow, 1), pool);
            state.ResumeTiming();
        }
        const std::vector<float> logits = loaded.model->decode(std::span<const int>(&token, 1), cache, cross,
                                                               std::span<const int>(&row, 1), pool);
        token = 220 + int(logits[0] > 0);
    }
    state.counters["loaded_MiB"] = loaded.residentAfterLoad;
}

void registerShape(const char* name)
{
    const QString shapeName = QString::fromLatin1(name);
    for (int threads : {8, 4, 2})
        benchmark::RegisterBenchmark((std::string("encoder_30s/") + name).c_str(), encoder, shapeName)
            ->Arg(threads)
            ->ArgName("threads")
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    for (int threads : {8, 4, 2})
        benchmark::RegisterBenchmark((std::string("decoder_token/") + name).c_str(), decoderToken, shapeName)
            ->Arg(threads)
            ->ArgName("threads")
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
}

} // namespace

int main(int argc, char** argv)
{
    registerShape("tiny");
    registerShape("base");
    registerShape("large-v3-turbo");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
