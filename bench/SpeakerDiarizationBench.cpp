// Speed of our speaker separation on random weights of the published shapes.
//
//   SpeakerDiarizationBench [--benchmark_filter=Track]
//
// Diarizes a track of PV_SPEAKER_BENCH_SECONDS (default 300) seconds of two alternating
// synthetic voices at PV_SPEAKER_BENCH_THREADS (default 3) threads and reports the seconds
// of segmentation, embeddings and clustering apart, the whole run projected to one hour of
// audio (linear in the track's length; clustering is not, but is a small share), and that
// projection's ratio to 60 s. The baseline, measured in the same run, is the embedding
// stage as the published pipeline does it (the trunk once per window, not once over the
// track): the ratio says what the shared trunk saves. Load average is reported with both.
#include "SpeakerDiarization/RandomSpeakerModel.h"
#include "SpeakerDiarization/SpeakerDiarizationPipeline.h"
#include "WhisperInference/ThreadPool.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

int setting(const char* name, int fallback)
{
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const int parsed = value.toInt(&ok);
    return ok && parsed > 0 ? parsed : fallback;
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

std::shared_ptr<const SpeakerDiarizationPipeline> pipeline()
{
    static QTemporaryDir dir;
    static const auto loaded = [] {
        RandomSpeakerModel::write(dir.path(), 1);
        return SpeakerDiarizationPipeline::load(dir.path());
    }();
    return loaded;
}

std::vector<float> voices(double seconds)
{
    std::vector<float> out(std::size_t(seconds * 16000));
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double t = double(n) / 16000;
        const double pitch = int(t / 4.0) % 2 == 0 ? 120.0 : 210.0;
        double v = 0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin(2 * std::numbers::pi * pitch * h * t) / h;
        out[n] = float(0.2 * v);
    }
    return out;
}

double g_sharedEmbeddingSeconds = 0;

void DiarizeTrack(benchmark::State& state)
{
    const int seconds = setting("PV_SPEAKER_BENCH_SECONDS", 300);
    const int threads = setting("PV_SPEAKER_BENCH_THREADS", 3);
    const auto model = pipeline();
    const std::vector<float> audio = voices(seconds);
    ThreadPool pool(threads);
    SpeakerDiarizationPipeline::Control control;
    control.pool = &pool;
    SpeakerDiarizationPipeline::Timings timings;
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto result = model->diarize(audio.data(), (long long)audio.size(), {}, control, &timings);
        segments = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    const double total = timings.segmentation + timings.embeddings + timings.clustering;
    const double hour = total * 3600.0 / seconds;
    g_sharedEmbeddingSeconds = timings.embeddings;
    state.counters["audio_s"] = seconds;
    state.counters["threads"] = threads;
    state.counters["segmentation_s"] = timings.segmentation;
    state.counters["embeddings_s"] = timings.embeddings;
    state.counters["clustering_s"] = timings.clustering;
    state.counters["hour_projection_s"] = hour;
    state.counters["hour_to_60s_ratio"] = hour / 60.0;
    state.counters["segments"] = double(segments);
    state.counters["load_avg"] = loadAverage();
}

// The baseline: embeddings with the trunk run once per window.
void EmbeddingsPerWindowBaseline(benchmark::State& state)
{
    const int seconds = setting("PV_SPEAKER_BENCH_SECONDS", 300);
    const int threads = setting("PV_SPEAKER_BENCH_THREADS", 3);
    const auto model = pipeline();
    const std::vector<float> audio = voices(seconds);
    ThreadPool pool(threads);
    SpeakerDiarizationPipeline::Control control;
    control.pool = &pool;
    const auto segmentation = model->segment(audio.data(), (long long)audio.size(), control);
    double elapsed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto embeddings = model->embed(audio.data(), (long long)audio.size(), segmentation,
                                             SpeakerDiarizationPipeline::EmbeddingMode::perWindow, control);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(embeddings.values.data());
    }
    state.counters["per_window_embeddings_s"] = elapsed;
    if (g_sharedEmbeddingSeconds > 0)
        state.counters["shared_trunk_speedup"] = elapsed / g_sharedEmbeddingSeconds;
    state.counters["load_avg"] = loadAverage();
}

} // namespace

BENCHMARK(DiarizeTrack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(EmbeddingsPerWindowBaseline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
