// The on-device end-phrase recogniser (`WhisperPartialRecognizer`) at 4 threads on the base
// and tiny shapes, random weights rigged to say "입력완료" (a random model decodes to the
// token limit and misstates the decoder's cost).
//
//   WakeRecognizerBench [shape...]     shapes: base tiny (both by default)
//
// For each shape:
// - decode_4s: one partial decode of the 4 s window (resampling included), the median of
//   a few; against the 0.5 s cadence (target: below 1). Also its processor time divided
//   by the threads, an estimate of the wall time on an idle machine.
// - lag: audio is fed in real time, loud for 1.5 to 2 s, then quiet; the lag is the time
//   from the end of the loud audio to the first partial of a decode that began after it
//   (the first that can have heard a phrase spoken last). p50 against 1 s and p95 against
//   1.5 s (targets: below 1). $PV_WAKE_BENCH_TRIALS trials (12 by default).
// - silence: a session fed 5 s of quiet audio in real time; process CPU time over wall
//   time, less that of the same feeding without a session measured just before, against
//   3% of one core (target: below 1).
// The load average is printed before and after. Checkpoints are written once into
// $PV_WHISPER_BENCH_DIR (default /tmp/pv-whisper-bench) and reused.
#include "LocalMeetingEngine/WhisperPartialRecognizer.h"
#include "Platform/QtScheduler.h"
#include "WhisperInference/RandomWhisperModel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

const QString kSaid = QStringLiteral("입력완료");
constexpr int kThreads = 4;
constexpr double kChunkSeconds = 0.02;

QString benchFolder()
{
    const QByteArray configured = qgetenv("PV_WHISPER_BENCH_DIR");
    return configured.isEmpty() ? QStringLiteral("/tmp/pv-whisper-bench") : QString::fromLocal8Bit(configured);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

double processCPUSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A model folder holding only the shape's rigged checkpoint, in the variant folder the
// recogniser reads.
QString modelsRoot(const QString& shape)
{
    const QString root = QDir(benchFolder()).filePath(QStringLiteral("wake-") + shape);
    const QString folder = root + QLatin1Char('/')
        + WhisperPartialRecognizer::variantRelativePath(shape == QStringLiteral("base") ? WhisperPartialRecognizer::baseVariant()
                                                                                      : WhisperPartialRecognizer::tinyVariant());
    QFile marker(folder + QStringLiteral("/rig.txt"));
    if (marker.open(QIODevice::ReadOnly) && marker.readAll() == kSaid.toUtf8())
        return root;
    WhisperConfig config = *WhisperConfig::preset(shape);
    config.vocabSize = RandomWhisperModel::tokenizerSize();
    std::printf("writing the %s checkpoint...\n", qPrintable(shape));
    std::fflush(stdout);
    RandomWhisperModel::write(folder, config, 3, RandomWhisperModel::Precision::F16,
                              RandomWhisperModel::rigToSay(kSaid, QStringLiteral("ko"), config));
    writeFile(folder + QStringLiteral("/tokenizer.json"), RandomWhisperModel::tokenizerJson());
    writeFile(folder + QStringLiteral("/tokenizer_config.json"), "{}");
    writeFile(folder + QStringLiteral("/rig.txt"), kSaid.toUtf8());
    return root;
}

std::vector<float> noise(double seconds, float amplitude, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> samples(size_t(seconds * PartialSpeechRecognizer::sampleRate));
    for (float& sample : samples)
        sample = value(random);
    return samples;
}

void runEventsFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

bool runEventsUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < qint64(seconds * 1000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(std::ceil(fraction * double(values.size())) - 1));
    return values[index];
}

void line(const char* name, double value, const char* unit, double target)
{
    std::printf("  %-24s %9.3f %-3s  ratio to %.3g %s: %.3f\n", name, value, unit, target, unit, value / target);
}

void benchShape(const QString& shape, int trials)
{
    const QString root = modelsRoot(shape);
    QtScheduler& scheduler = QtScheduler::main();
    WhisperPartialRecognizer::Options options;
    options.threadsPerDecode = kThreads;
    WhisperPartialRecognizer recognizer(root, scheduler, options);
    std::mt19937 random(17);

    // Loaded once, as in the application.
    if (!recognizer.start(QStringLiteral("ko"), {}, [](const QString&) {})
        || !runEventsUntil([&] { return recognizer.isLoaded(); }, 120)) {
        std::fprintf(stderr, "the %s model did not load\n", qPrintable(shape));
        std::exit(1);
    }
    recognizer.stop();
    std::printf("%s (load average %s)\n", qPrintable(shape), qPrintable(loadAverage()));

    // One partial decode of a full window, timed from its start to its text.
    // Its processor time too: on a shared machine the wall time mostly measures the
    // others, while the processor time over the threads estimates an idle machine's.
    std::vector<double> decodes;
    std::vector<double> decodeCPU;
    for (int round = 0; round < 6; ++round) {
        QElapsedTimer timer;
        double took = -1;
        double cpuAtStart = 0;
        double cpu = -1;
        recognizer.start(QStringLiteral("ko"), {}, [&](const QString&) {
            if (took < 0) {
                took = double(timer.nsecsElapsed()) / 1e9;
                cpu = processCPUSeconds() - cpuAtStart;
            }
        });
        recognizer.append(noise(4.0, 0.2f, random));
        const int before = recognizer.decodesStarted();
        runEventsUntil([&] { return recognizer.decodesStarted() > before; }, 2);
        timer.start();
        cpuAtStart = processCPUSeconds();
        runEventsUntil([&] { return took >= 0; }, 30);
        recognizer.stop();
        runEventsUntil([&] { return !recognizer.isDecoding(); }, 30);
        if (round > 0) { // the first warms the caches
            decodes.push_back(took);
            decodeCPU.push_back(cpu);
        }
    }
    line("decode_4s p50", percentile(decodes, 0.5), "s", 0.5);
    line("decode_4s cpu / threads", percentile(decodeCPU, 0.5) / kThreads, "s", 0.5);

    // The end-phrase lag after the end of speech, fed in real time.
    std::vector<double> lags;
    std::uniform_real_distribution<double> speechLength(1.5, 2.0);
    for (int trial = 0; trial < trials; ++trial) {
        QElapsedTimer clock;
        std::vector<double> arrivals;
        recognizer.start(QStringLiteral("ko"), {}, [&](const QString&) { arrivals.push_back(double(clock.nsecsElapsed()) / 1e9); });
        const size_t decodesBefore = size_t(recognizer.decodesStarted());
        clock.start();
        const double speechEnd = speechLength(random);
        std::optional<size_t> wanted;
        double fed = 0;
        QTimer feeder;
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            const double now = double(clock.nsecsElapsed()) / 1e9;
            while (fed + kChunkSeconds <= now) {
                const bool loud = fed < speechEnd;
                if (!loud && !wanted) {
                    // Partials so far and the decode in flight came before the end.
                    wanted = size_t(recognizer.decodesStarted()) - decodesBefore + 1;
                }
                recognizer.append(noise(kChunkSeconds, loud ? 0.2f : 0.002f, random));
                fed += kChunkSeconds;
            }
        });
        feeder.start(int(kChunkSeconds * 1000));
        // A decode that began in the last chunk before the end heard it all: when no later
        // one comes, its partial counts.
        const auto settled = [&] {
            if (!wanted)
                return false;
            if (arrivals.size() >= *wanted)
                return true;
            const double now = double(clock.nsecsElapsed()) / 1e9;
            return now > speechEnd + 1.5 && !recognizer.isDecoding() && arrivals.size() + 1 >= *wanted;
        };
        runEventsUntil(settled, speechEnd + 10);
        feeder.stop();
        recognizer.stop();
        runEventsUntil([&] { return !recognizer.isDecoding(); }, 30);
        if (wanted && arrivals.size() >= *wanted)
            lags.push_back(arrivals[*wanted - 1] - speechEnd);
        else if (wanted && *wanted >= 2 && arrivals.size() + 1 >= *wanted)
            lags.push_back(std::max(0.0, arrivals[*wanted - 2] - speechEnd));
        else
            std::printf("  trial %d: no partial after the end of speech\n", trial);
    }
    if (!lags.empty()) {
        line("lag p50", percentile(lags, 0.5), "s", 1.0);
        line("lag p95", percentile(lags, 0.95), "s", 1.5);
    }

    // Listening to quiet audio: the cadence runs, nothing is decoded. The same feeding
    // without a session is the baseline: the difference is the recogniser's cost.
    const std::vector<float> quiet = noise(kChunkSeconds, 0.002f, random);
    const auto feedFor = [&](double seconds) {
        QElapsedTimer wall;
        const double cpuBefore = processCPUSeconds();
        wall.start();
        double fed = 0;
        QTimer feeder;
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            const double now = double(wall.nsecsElapsed()) / 1e9;
            for (; fed + kChunkSeconds <= now; fed += kChunkSeconds)
                recognizer.append(quiet);
        });
        feeder.start(int(kChunkSeconds * 1000));
        runEventsFor(seconds);
        feeder.stop();
        return (processCPUSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
    };
    const double baseline = feedFor(5);
    recognizer.start(QStringLiteral("ko"), {}, [](const QString&) {});
    const int decodesBefore = recognizer.decodesStarted();
    const double listening = feedFor(5);
    recognizer.stop();
    std::printf("  feeding alone %.3f %% of a core, listening %.3f %%\n", 100 * baseline, 100 * listening);
    line("silence cost (% core)", 100 * std::max(0.0, listening - baseline), "%", 3.0);
    std::printf("  decodes during silence: %d; load average after %s\n", recognizer.decodesStarted() - decodesBefore,
                qPrintable(loadAverage()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList shapes = app.arguments().mid(1);
    if (shapes.isEmpty())
        shapes = { QStringLiteral("base"), QStringLiteral("tiny") };
    const int configured = qEnvironmentVariableIntValue("PV_WAKE_BENCH_TRIALS");
    const int trials = configured > 0 ? configured : 12;
    std::printf("WakeRecognizerBench: %d threads per decode, %d lag trials, %d processors\n", kThreads, trials,
                QThread::idealThreadCount());
    for (const QString& shape : shapes)
        benchShape(shape, trials);
    return 0;
}
