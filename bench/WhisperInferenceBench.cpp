// Speed of the Whisper engine on random weights of the published shapes.
//
//   WhisperInferenceBench [--benchmark_filter=turbo]
//
// For tiny, base and large-v3-turbo at 2, 4 and 8 threads: the encoder's time for one 30 s
// window, the decoder's time per token (one token after a 4-token prompt, cross-attention
// cached) and the memory once the model is loaded. Models are written once into
// $PV_WHISPER_BENCH_DIR (default /tmp/pv-whisper-bench) and reused.
//
//   WhisperInferenceBench --side-by-side [--whisper-cpp BIN_DIR --ggml-dir DIR]
//                         [--shapes tiny,base,large-v3-turbo] [--threads 8,4,2] [--rounds 3]
//
// Each figure measured in a fresh process, ours and, when a whisper.cpp build (the folder
// with whisper-cli) and the converted models are named, whisper.cpp's, interleaved and in
// swapped order from round to round; the medians, their ratios and the load average are
// printed. Figures: load time, the encoder on a whole window, the decoder per token (ours
// over 256 tokens from an empty cache; whisper.cpp's over the rigged checkpoint's 20 tokens
// and its end, with a shorter and so cheaper self-attention), peak resident memory of that
// process, and a 5 s clip end to end (mel, encoder sized to the clip, prompt, 20 tokens) on
// the rigged checkpoint, whisper.cpp with its audio context set to the clip. Both decode
// greedily (whisper-cli is given a beam of one).
// The converted models are made with the whisper-ggml-export tool:
//
//   whisper-ggml-export $PV_WHISPER_BENCH_DIR/base DIR/base.bin
//   whisper-ggml-export $PV_WHISPER_BENCH_DIR/base-clip-ggml DIR/base-clip.bin
//
// (the bench writes those folders on its first run and prints the commands).
#include "WhisperInference/DecodeSlot.h"
#include "WhisperInference/MelSpectrogram.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/ThreadPool.h"
#include "WhisperInference/WhisperEngine.h"
#include "WhisperInference/WhisperModel.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared for posix_spawn, which receives the current environment, so each child sees the same
// PV_WHISPER_BENCH_DIR as the parent and uses the same model folders.
extern char** environ;

namespace {

QString benchFolder()
{
    // An unset variable and one set to the empty string both fall back to /tmp/pv-whisper-bench.
    const QByteArray configured = qgetenv("PV_WHISPER_BENCH_DIR");
    return configured.isEmpty() ? QStringLiteral("/tmp/pv-whisper-bench") : QString::fromLocal8Bit(configured);
}

// Resident and peak resident memory of the process, in MiB.
std::pair<double, double> memoryMiB()
{
    // The kernel reports both values in kB, so dividing by 1024 gives MiB; for example "VmRSS:
    // 204800 kB" becomes 200.0. If the file cannot be opened, both values stay 0.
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

QString shapeFolder(const QString& name)
{
    const QString folder = QDir(benchFolder()).filePath(name);
    // Only the presence of model.safetensors counts as already written; otherwise random F16
    // weights of the named preset are generated once and then reused on every later run.
    if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("model.safetensors")))) {
        std::fprintf(stderr, "writing random %s weights to %s\n", qPrintable(name), qPrintable(folder));
        RandomWhisperModel::write(folder, *WhisperConfig::preset(name), 1, RandomWhisperModel::Precision::F16);
    }
    return folder;
}

// ---- The figures of one engine in this process ------------------------------------------

std::vector<float> randomMel(int bins)
{
    // A fixed seed makes every process and every run encode exactly the same input of bins ×
    // windowFrames values, one whole window.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> mel(size_t(bins) * MelSpectrogram::windowFrames);
    for (float& v : mel)
        v = value(random);
    return mel;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    // A double duration keeps fractions of a millisecond, which the per-token figures need.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Load, one whole-window encode after a warm-up, 256 decoder steps from an empty cache.
int measureModel(const QString& shape, int threads)
{
    // shapeFolder runs inside the timed region, so on a first run the load time would include
    // writing the weights; sideBySide creates the folders beforehand to keep that out of the
    // children's figures.
    const auto loadStart = std::chrono::steady_clock::now();
    const auto model = WhisperModel::load(shapeFolder(shape));
    const double loadMs = millisecondsSince(loadStart);

    DecodeSlot slot(threads);
    const std::vector<float> mel = randomMel(model->config().numMelBins);
    // A warm-up encode whose result is discarded; only the second, identical encode is timed.
    model->encode(mel, MelSpectrogram::windowFrames, slot.pool, slot.encoder);
    const auto encodeStart = std::chrono::steady_clock::now();
    const std::span<const float> encoded = model->encode(mel, MelSpectrogram::windowFrames, slot.pool, slot.encoder);
    const double encoderMs = millisecondsSince(encodeStart);
    // The cross-attention cache is filled once from the encoder output, so each decode step below
    // only extends the self-attention cache.
    model->crossCache(encoded, slot.pool, slot.cross, slot.encoder.k);

    constexpr int steps = 256;
    const int row = 0;
    // Each run first empties the self-attention cache, so the timed run covers cache lengths 0 to
    // 255. Feeding back a token chosen from the sign of the first logit (220 or 221) makes every
    // step depend on the one before.
    auto run = [&](int count) {
        slot.self.reset();
        int token = 50258;
        for (int i = 0; i < count; ++i) {
            const std::vector<float> logits = model->decode(std::span<const int>(&token, 1), slot.self, slot.cross,
                                                            std::span<const int>(&row, 1), slot.pool);
            token = 220 + int(logits[0] > 0);
        }
    };
    // Untimed warm-up of 32 steps before the measured 256.
    run(32);
    const auto decodeStart = std::chrono::steady_clock::now();
    run(steps);
    const double decoderMs = millisecondsSince(decodeStart) / steps;
    // The parent process reads these key=value pairs with field(), so the names must match those
    // it looks for.
    std::printf("ours load_ms=%.1f encoder_ms=%.2f decoder_ms=%.3f\n", loadMs, encoderMs, decoderMs);
    return 0;
}

constexpr int clipTokens = 20;
// Five seconds of samples at the engine's sample rate; also used to size whisper.cpp's audio
// context.
constexpr int clipSamples = 5 * MelSpectrogram::sampleRate;

// The rig of the clip checkpoints: <|startoftranscript|> points at English, the text rows
// at `clipTokens` tokens, then the end. `endOfText` differs between our tokenizer and
// whisper.cpp's vocabulary, so each engine gets its own checkpoint, equal but for that row.
RandomWhisperModel::Rig clipRig(int endOfText)
{
    const auto tokenizer = WhisperTokenizer::fromJson(RandomWhisperModel::tokenizerJson());
    std::vector<int> text = tokenizer->encode(QStringLiteral(
        "The meeting starts at nine, and we will review the budget, then the plans for the new office and the hiring."));
    // Keeps the first clipTokens token ids of the encoded sentence, so the rigged checkpoint emits
    // exactly 20 text tokens.
    text.resize(clipTokens);
    RandomWhisperModel::Rig rig;
    // The target list is the language token, two -1 entries, the 20 text tokens and the end token:
    // 3 + 20 + 1 = 24 entries.
    rig.positionTargets = {*tokenizer->languageToken(QStringLiteral("en")), -1, -1};
    rig.positionTargets.insert(rig.positionTargets.end(), text.begin(), text.end());
    rig.positionTargets.push_back(endOfText);
    return rig;
}

QString clipFolder(const QString& shape, bool forWhisperCpp)
{
    // The two checkpoints live in separate folders, "<shape>-clip" for this engine and
    // "<shape>-clip-ggml" for the export to whisper.cpp, and each is written only if its
    // safetensors file is missing.
    const QString folder = QDir(benchFolder()).filePath(shape + (forWhisperCpp ? QStringLiteral("-clip-ggml") : QStringLiteral("-clip")));
    if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("model.safetensors")))) {
        std::fprintf(stderr, "writing the rigged %s clip checkpoint to %s\n", qPrintable(shape), qPrintable(folder));
        const int endOfText = forWhisperCpp ? 50257 // whisper.cpp's end of text
                                            : WhisperTokenizer::fromJson(RandomWhisperModel::tokenizerJson())->specialTokens().endOfText;
        RandomWhisperModel::write(folder, *WhisperConfig::preset(shape), 1, RandomWhisperModel::Precision::F16, clipRig(endOfText));
    }
    return folder;
}

std::vector<float> clipAudio()
{
    // Deterministic, so the clip transcribed in process and the one written to clip-5s.wav hold
    // the same samples. The product of a fast and a slow sine, scaled by 0.3, plus Gaussian noise
    // with standard deviation 0.05.
    std::mt19937 random(2);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(clipSamples);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(float(i) * 0.07f) * std::sin(float(i) * 0.0005f) + noise(random);
    return samples;
}

// One cold transcription of the 5 s clip after loading, as a dictation turn runs.
int measureClip(const QString& shape, int threads)
{
    WhisperEngine engine;
    // Loading happens before the clock starts; the figure covers only transcribe, just as the
    // whisper.cpp figure subtracts its load time.
    engine.load(clipFolder(shape, false), WhisperTokenizer::fromJson(RandomWhisperModel::tokenizerJson()));
    DecodingOptions options;
    options.language = QStringLiteral("en");
    options.detectLanguage = false;
    options.withoutTimestamps = true;
    // No temperature fallback, so one greedy pass with no retries.
    options.temperatureFallbackCount = 0;
    options.threadsPerDecode = threads;
    const std::vector<float> samples = clipAudio();
    const auto start = std::chrono::steady_clock::now();
    const TranscriptionResult result = engine.transcribe(samples, options);
    const double clipMs = millisecondsSince(start);
    QString text;
    for (const auto& segment : result.segments)
        text += segment.text;
    // Re-encoding the joined segment text counts the tokens produced, comparable with
    // whisper.cpp's count of decode runs.
    const auto tokens = WhisperTokenizer::fromJson(RandomWhisperModel::tokenizerJson())->encode(text.trimmed());
    std::printf("ours clip_ms=%.1f clip_tokens=%d\n", clipMs, int(tokens.size()));
    return 0;
}

// ---- Child processes ----------------------------------------------------------------

struct ChildRun {
    // True only if the child was spawned, exited normally and returned status 0.
    bool ok = false;
    QString output;
    double peakMiB = 0;
};

ChildRun runChild(const QStringList& arguments)
{
    ChildRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr both go to the pipe's write end, so the captured output
    // interleaves both streams, which is where whisper-cli prints its timings.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    // The child must not hold the read end open.
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<QByteArray> encoded;
    for (const QString& a : arguments)
        encoded.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : encoded)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so argv[0] must be a path to the program, such as the
    // canonical path of this executable or the whisper-cli file under --whisper-cpp.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own write end so read returns 0 once the child exits; otherwise the
    // loop would never see end of file.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return run;
    }
    QByteArray output;
    char buffer[4096];
    // Reads until end of file, retrying reads interrupted by a signal and stopping on any other
    // error.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        output.append(buffer, got);
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and returns its resource usage; on Linux ru_maxrss is in KiB, so
    // dividing by 1024 gives that child's own peak resident MiB.
    wait4(pid, &status, 0, &usage);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.output = QString::fromLocal8Bit(output);
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return run;
}

std::optional<double> field(const QString& output, const QString& name)
{
    // Finds the first "name=number" in the output; the number allows only digits and dots, and an
    // absent key yields nullopt.
    const QRegularExpression pattern(name + QStringLiteral("=([0-9.]+)"));
    const auto match = pattern.match(output);
    return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
}

// whisper.cpp's timing lines: "<what> time = <total> ms [/ <runs> runs (<each> ms per run)]".
std::optional<double> whisperTime(const QString& output, const QString& what, bool perRun)
{
    // Group 1 is the total and group 3 the per-run time; for "decode time =   120.00 ms /    21
    // runs (    5.71 ms per run)" the total is 120.00 and the per-run figure 5.71. \b keeps a name
    // from matching inside a longer word.
    const QRegularExpression pattern(QStringLiteral("\\b%1 time =\\s*([0-9.]+) ms(?: /\\s*([0-9]+) runs \\(\\s*([0-9.]+) ms per run\\))?").arg(what));
    const auto match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    if (perRun)
        return match.captured(3).isEmpty() ? std::nullopt : std::optional(match.captured(3).toDouble());
    return match.captured(1).toDouble();
}

std::optional<int> whisperRuns(const QString& output, const QString& what)
{
    // Matches only lines that have the "/ N runs" part; in the example above it returns 21.
    const QRegularExpression pattern(QStringLiteral("\\b%1 time =\\s*[0-9.]+ ms /\\s*([0-9]+) runs").arg(what));
    const auto match = pattern.match(output);
    return match.hasMatch() ? std::optional(match.captured(1).toInt()) : std::nullopt;
}

void writeWav(const QString& path, const std::vector<float>& samples)
{
    QByteArray data;
    for (float s : samples) {
        // Clamped to [-1, 1] and scaled to 16-bit PCM; the cast truncates toward zero.
        const qint16 v = qint16(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        data.append(reinterpret_cast<const char*>(&v), 2);
    }
    auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    // A 44-byte header: the RIFF size is 36 plus the data size, then PCM format 1, one channel,
    // 16000 Hz, 32000 bytes per second (16000 × 2), a block of 2 bytes and 16 bits per sample.
    // Fields are copied in host byte order.
    QByteArray wav = "RIFF" + u32(quint32(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) + u16(2)
        + u16(16) + "data" + u32(quint32(data.size())) + data;
    QFile file(path);
    // If the file cannot be opened, nothing is written and no error is reported.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(wav);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // The first three space-separated fields of /proc/loadavg, the 1, 5 and 15 minute averages.
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

double median(std::vector<double> values)
{
    // NaN for an empty list, which the table prints for our figures when every round failed.
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the two middle values: {3, 1, 2, 4} sorts to 1, 2, 3, 4 and gives
    // 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QStringList listArgument(int argc, char** argv, const char* name, const QString& fallback)
{
    // The first occurrence of the flag that has a value after it wins; i + 1 < argc ignores a
    // trailing flag with no value.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // An empty fallback yields an empty list, so value(0) gives an empty string, as for
    // --whisper-cpp and --ggml-dir.
    return fallback.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

int sideBySide(int argc, char** argv)
{
    const QStringList shapes = listArgument(argc, argv, "--shapes", QStringLiteral("tiny,base,large-v3-turbo"));
    const QStringList threadCounts = listArgument(argc, argv, "--threads", QStringLiteral("8,4,2"));
    // A non-numeric --rounds value converts to 0, in which case no round runs and every median is
    // NaN.
    const int rounds = listArgument(argc, argv, "--rounds", QStringLiteral("3")).value(0).toInt();
    const QString whisperBin = listArgument(argc, argv, "--whisper-cpp", QString()).value(0);
    const QString ggmlDir = listArgument(argc, argv, "--ggml-dir", QString()).value(0);
    // The running executable's own path, so children can re-run it in --measure-model and
    // --measure-clip mode.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // whisper.cpp is measured only when both the binary folder and the converted-model folder are
    // given.
    const bool withPeer = !whisperBin.isEmpty() && !ggmlDir.isEmpty();
    const QString wav = QDir(benchFolder()).filePath(QStringLiteral("clip-5s.wav"));
    QDir().mkpath(benchFolder());
    writeWav(wav, clipAudio());
    const QString windowWav = QDir(benchFolder()).filePath(QStringLiteral("window-30s.wav"));
    std::vector<float> window;
    // Six copies of the deterministic 5 s clip make the 30 s window fed to whisper-cli.
    for (int i = 0; i < 6; ++i) {
        const std::vector<float> clip = clipAudio();
        window.insert(window.end(), clip.begin(), clip.end());
    }
    writeWav(windowWav, window);

    std::printf("| shape | threads | figure | ours | whisper.cpp | ratio | load average (start / end) |\n|---|---|---|---|---|---|---|\n");
    for (const QString& shape : shapes) {
        // Creating both checkpoints in the parent keeps the writing of weights out of the
        // children's timed load.
        shapeFolder(shape);
        clipFolder(shape, false);
        const QString peerModel = QDir(ggmlDir).filePath(shape + QStringLiteral(".bin"));
        const QString peerClip = QDir(ggmlDir).filePath(shape + QStringLiteral("-clip.bin"));
        // This calls shapeFolder and clipFolder(shape, true) for the message, so the whisper.cpp
        // clip checkpoint is written if missing before the tool exits with status 1.
        if (withPeer && (!QFileInfo::exists(peerModel) || !QFileInfo::exists(peerClip))) {
            std::fprintf(stderr, "missing converted models; make them with\n  whisper-ggml-export %s %s\n  whisper-ggml-export %s %s\n",
                         qPrintable(shapeFolder(shape)), qPrintable(peerModel), qPrintable(clipFolder(shape, true)), qPrintable(peerClip));
            return 1;
        }
        for (const QString& threads : threadCounts) {
            const QString loadStart = loadAverage();
            std::map<QString, std::vector<double>> ours;
            std::map<QString, std::vector<double>> theirs;
            // Swapping which engine runs first each round spreads any order effect, such as a
            // warmer cache or a hotter CPU, over both sides.
            for (int round = 0; round < rounds; ++round) {
                auto runOurs = [&] {
                    const ChildRun model = runChild({self, QStringLiteral("--measure-model"), shape, threads});
                    const ChildRun clip = runChild({self, QStringLiteral("--measure-clip"), shape, threads});
                    // A failed run adds no values for that round, so the two sides' medians may
                    // rest on different numbers of rounds.
                    if (!model.ok || !clip.ok) {
                        std::fprintf(stderr, "our run failed:\n%s\n%s\n", qPrintable(model.output), qPrintable(clip.output));
                        return;
                    }
                    for (const char* name : {"load_ms", "encoder_ms", "decoder_ms"})
                        ours[QLatin1String(name)].push_back(*field(model.output, QLatin1String(name)));
                    ours[QStringLiteral("peak_MiB")].push_back(model.peakMiB);
                    ours[QStringLiteral("clip_ms")].push_back(*field(clip.output, QStringLiteral("clip_ms")));
                    ours[QStringLiteral("clip_tokens")].push_back(*field(clip.output, QStringLiteral("clip_tokens")));
                };
                auto runTheirs = [&] {
                    if (!withPeer)
                        return;
                    // A whole window through whisper-cli (the rigged checkpoint says its 20
                    // tokens whatever it hears): load, encoder, decoder per token, peak memory.
                    const ChildRun bench = runChild({QDir(whisperBin).filePath(QStringLiteral("whisper-cli")), QStringLiteral("-m"), peerClip,
                                                     QStringLiteral("-f"), windowWav, QStringLiteral("-t"), threads, QStringLiteral("-l"),
                                                     QStringLiteral("en"), QStringLiteral("-nt"), QStringLiteral("-nf"), QStringLiteral("-bs"),
                                                     QStringLiteral("1")});
                    // The audio context is the clip's mel frame count halved, the number of
                    // encoder positions for 5 s, so whisper.cpp encodes only the clip's length as
                    // our engine does.
                    const ChildRun clip = runChild({QDir(whisperBin).filePath(QStringLiteral("whisper-cli")), QStringLiteral("-m"), peerClip,
                                                    QStringLiteral("-f"), wav, QStringLiteral("-t"), threads, QStringLiteral("-l"),
                                                    QStringLiteral("en"), QStringLiteral("-nt"), QStringLiteral("-nf"), QStringLiteral("-bs"),
                                                    QStringLiteral("1"), QStringLiteral("-ac"),
                                                    QString::number(clipSamples / MelSpectrogram::hopLength / 2)});
                    const auto load = whisperTime(bench.output, QStringLiteral("load"), false);
                    const auto encode = whisperTime(bench.output, QStringLiteral("encode"), false);
                    const auto decode = whisperTime(bench.output, QStringLiteral("decode"), true);
                    const auto clipTotal = whisperTime(clip.output, QStringLiteral("total"), false);
                    const auto clipLoad = whisperTime(clip.output, QStringLiteral("load"), false);
                    if (!bench.ok || !clip.ok || !load || !encode || !decode || !clipTotal || !clipLoad) {
                        std::fprintf(stderr, "whisper.cpp run failed:\n%s\n%s\n", qPrintable(bench.output), qPrintable(clip.output));
                        return;
                    }
                    theirs[QStringLiteral("load_ms")].push_back(*load);
                    theirs[QStringLiteral("encoder_ms")].push_back(*encode);
                    theirs[QStringLiteral("decoder_ms")].push_back(*decode);
                    theirs[QStringLiteral("peak_MiB")].push_back(bench.peakMiB);
                    // Load time is subtracted so the clip figure, like ours, covers transcription
                    // only.
                    theirs[QStringLiteral("clip_ms")].push_back(*clipTotal - *clipLoad);
                    // Sampled tokens, the end included, one decode run each.
                    theirs[QStringLiteral("clip_tokens")].push_back(double(whisperRuns(clip.output, QStringLiteral("decode")).value_or(0)));
                };
                if (round % 2 == 0) {
                    runOurs();
                    runTheirs();
                } else {
                    runTheirs();
                    runOurs();
                }
            }
            const QString loadEnd = loadAverage();
            for (const char* name : {"load_ms", "encoder_ms", "decoder_ms", "peak_MiB", "clip_ms", "clip_tokens"}) {
                const QString key = QLatin1String(name);
                const double a = median(ours[key]);
                const double b = median(theirs[key]);
                // When whisper.cpp has no values the median is NaN, and both its column and the
                // ratio print as "-".
                std::printf("| %s | %s | %s | %.2f | %s | %s | %s / %s |\n", qPrintable(shape), qPrintable(threads), name, a,
                            theirs[key].empty() ? "-" : qPrintable(QString::number(b, 'f', 2)),
                            theirs[key].empty() ? "-" : qPrintable(QString::number(a / b, 'f', 2)), qPrintable(loadStart), qPrintable(loadEnd));
            }
            // Flushed after each thread count so rows show up while the later ones are still
            // running, even when stdout is piped.
            std::fflush(stdout);
        }
    }
    return 0;
}

// ---- Google benchmark mode ------------------------------------------------------------

struct LoadedShape {
    QString name;
    std::shared_ptr<const WhisperModel> model;
    double residentAfterLoad = 0;
};

// One shape in memory at a time, so each shape's memory is measured on its own.
LoadedShape& shape(const QString& name)
{
    // Holds the only model this mode keeps. Resetting it to {} drops the previous shape before the
    // next one loads, so residentAfterLoad reflects one shape. Benchmarks are registered grouped
    // by shape, so each shape normally loads once.
    static LoadedShape current;
    if (current.name == name)
        return current;
    current = {};
    const QString folder = shapeFolder(name);
    current.name = name;
    current.model = WhisperModel::load(folder);
    // VmRSS sampled right after loading, before any buffers of a slot exist.
    current.residentAfterLoad = memoryMiB().first;
    return current;
}

void encoder(benchmark::State& state, QString name)
{
    LoadedShape& loaded = shape(name);
    // The registered argument is the thread count of the slot's pool.
    DecodeSlot slot(int(state.range(0)));
    const std::vector<float> mel = randomMel(loaded.model->config().numMelBins);
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded.model->encode(mel, MelSpectrogram::windowFrames, slot.pool, slot.encoder).data());
    state.counters["loaded_MiB"] = loaded.residentAfterLoad;
    state.counters["weights_MiB"] = double(loaded.model->weightBytes()) / (1024.0 * 1024.0);
    // VmHWM is the high-water mark since the process started, so a later shape reports at least
    // the peak of any shape measured before it.
    state.counters["peak_MiB"] = memoryMiB().second;
}

void decoderToken(benchmark::State& state, QString name)
{
    LoadedShape& loaded = shape(name);
    const WhisperConfig& config = loaded.model->config();
    DecodeSlot slot(int(state.range(0)));
    // The encoder runs once outside the timed loop; only the decoder steps are measured.
    const std::span<const float> encoded = loaded.model->encode(randomMel(config.numMelBins), MelSpectrogram::windowFrames, slot.pool, slot.encoder);
    loaded.model->crossCache(encoded, slot.pool, slot.cross, slot.encoder.k);
    const std::vector<int> prompt{50258, 50259, 50360, 50364};
    // The prompt decode asks only for the logits of its last position, index 3, and each
    // single-token step for position 0.
    const int lastRow = 3;
    const int row = 0;
    int token = 440;
    for (auto _ : state) {
        // The cache is refilled with the 4-token prompt on the first iteration and again before it
        // would reach maxTargetPositions; with 448 positions, for example, it resets once the
        // length hits 447. Timing is paused so the refill is not counted.
        if (slot.self.length == 0 || slot.self.length + 1 >= config.maxTargetPositions) {
            state.PauseTiming();
            slot.self.reset();
            loaded.model->decode(prompt, slot.self, slot.cross, std::span<const int>(&lastRow, 1), slot.pool);
            state.ResumeTiming();
        }
        const std::vector<float> logits = loaded.model->decode(std::span<const int>(&token, 1), slot.self, slot.cross,
                                                               std::span<const int>(&row, 1), slot.pool);
        // As in measureModel, the next token depends on the step's output, alternating between 220
        // and 221.
        token = 220 + int(logits[0] > 0);
    }
    state.counters["loaded_MiB"] = loaded.residentAfterLoad;
}

void registerShape(const char* name)
{
    const QString shapeName = QString::fromLatin1(name);
    // Real time rather than CPU time because the work runs on the pool's threads, whose CPU time
    // the calling thread does not see; encoders run for at least 2 s and decoder steps for at
    // least 1 s.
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
    // The child modes are checked before benchmark::Initialize, so their flags never reach Google
    // Benchmark; each needs exactly a shape and a thread count.
    if (argc == 4 && std::strcmp(argv[1], "--measure-model") == 0)
        return measureModel(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--measure-clip") == 0)
        return measureClip(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "--side-by-side") == 0)
        return sideBySide(argc, argv);

    // Registration happens before Initialize so that --benchmark_filter can select among these
    // benchmarks.
    registerShape("tiny");
    registerShape("base");
    registerShape("large-v3-turbo");
    benchmark::Initialize(&argc, argv);
    // Any argument Google Benchmark does not recognize ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
