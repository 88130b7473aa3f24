// What a recording's audio costs after capture: building one track per source from the
// chunk files (time and peak memory per hour of two-source audio) and writing kept audio
// as AAC (time and size per hour).
//
// The recording is 10 minutes by default; PV_BENCH_AUDIO_MINUTES=120 measures two hours.
#include "LocalMeetingEngine/ChunkWriter.h"
#include "LocalMeetingEngine/MeetingAudioFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int rate = MeetingAudioFiles::sampleRate;
constexpr double chunkSeconds = 20.0;

double audioMinutes()
{
    bool ok = false;
    const double minutes = qEnvironmentVariable("PV_BENCH_AUDIO_MINUTES").toDouble(&ok);
    return ok && minutes > 0 ? minutes : 10.0;
}

// Speech-like signal: two tones and some noise.
std::vector<float> voiceLike(double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> samples(size_t(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / rate;
        samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 180 * t))
            + 0.1f * float(std::sin(2 * std::numbers::pi * 2'400 * t)) + noise(random);
    }
    return samples;
}

// Kilobytes from a line of /proc/self/status ("VmHWM:", "VmRSS:").
double statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(field.size()));
    }
    return 0;
}

// Starts a new high-water mark of resident memory (Linux 4.0 and later).
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A capture folder with both sources' chunks, as a recording leaves it, made once.
QString captureFolder()
{
    static QTemporaryDir dir;
    static const bool written = [] {
        const std::vector<float> chunk = voiceLike(chunkSeconds, 1);
        const int chunks = int(std::ceil(audioMinutes() * 60 / chunkSeconds));
        for (int i = 0; i < chunks; ++i) {
            for (MeetingAudioSource source : allMeetingAudioSources()) {
                // A little drift between chunks, as capture has: some gaps are closed, some filled.
                ChunkWriter writer(source, dir.path(), MeetingPcmFormat::engineFormat(), i * (chunkSeconds + 0.05), std::nullopt);
                writer.append(MeetingPcmBuffer::monoFloat(chunk.data(), qint64(chunk.size())), std::nullopt);
                writer.finish();
            }
        }
        return true;
    }();
    Q_UNUSED(written);
    return dir.path();
}

void BM_BuildBothTracks(benchmark::State& state)
{
    const QString folder = captureFolder();
    const double hours = audioMinutes() / 60;
    double peakMegabytes = 0;
    qint64 samples = 0;
    for (auto _ : state) {
        const double residentBefore = statusKilobytes("VmRSS:");
        resetPeakMemory();
        const MeetingAudioFiles files;
        const std::vector<MeetingChunk> chunks = files.loadSessionChunks(folder);
        std::vector<MeetingAudioFiles::SourceTrack> tracks;
        for (MeetingAudioSource source : allMeetingAudioSources())
            tracks.push_back(files.buildSourceTrack(chunks, source));
        samples = qint64(tracks[0].samples.size() + tracks[1].samples.size());
        benchmark::DoNotOptimize(tracks.data());
        peakMegabytes = std::max(peakMegabytes, (statusKilobytes("VmHWM:") - residentBefore) / 1024);
    }
    state.counters["track_samples"] = double(samples);
    state.counters["seconds_per_audio_hour"] =
        benchmark::Counter(double(state.iterations()) * hours, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_mb_per_audio_hour"] = peakMegabytes / hours;
}
BENCHMARK(BM_BuildBothTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportKeptAudio(benchmark::State& state)
{
    const double seconds = audioMinutes() * 60;
    const std::vector<float> track = voiceLike(seconds, 2);
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/system.m4a");
    for (auto _ : state)
        MeetingAudioFiles().exportCompressedAudio(track, file);

    // The file must hold the whole track: decoded, it is exactly as long as the track.
    const double decodedSeconds = double(MeetingAudioFiles().readAudioFileSamples(file).size()) / rate;
    if (decodedSeconds != double(track.size()) / rate)
        state.SkipWithError(("the exported file holds " + std::to_string(decodedSeconds) + " s of "
                             + std::to_string(seconds) + " s").c_str());
    const double hours = seconds / 3600;
    state.counters["decoded_seconds"] = decodedSeconds;
    state.counters["seconds_per_audio_hour"] =
        benchmark::Counter(double(state.iterations()) * hours, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["mb_per_audio_hour"] = double(QFileInfo(file).size()) / 1e6 / hours;
}
BENCHMARK(BM_ExportKeptAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
