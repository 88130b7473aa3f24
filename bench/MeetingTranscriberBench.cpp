// On-device transcription of a one-hour, two-track meeting through `WhisperMeetingTranscriber`
// at 8 threads (4 regions at once, 2 threads each), without a diarizer: every track is cut
// into regions of 21 to 28 s and decoded whole. Random checkpoints are rigged to say, with
// timestamps, about as many tokens as a region's speech would give (2.5 words a second), so
// the decoder's cost is that of real speech.
//
//   MeetingTranscriberBench [shape...]     shapes: tiny base large-v3-turbo (all by default)
//
// tiny and base transcribe the whole hour; large-v3-turbo transcribes a sample of both
// tracks ($PV_MEETING_BENCH_SAMPLE_SECONDS each, 100 by default) and the hour is
// extrapolated from it. For each shape it prints the transcriber's TIMING line, the decode
// time per audio hour and its ratio to real time (below 1 is faster than real time), with
// the load average before and after. Checkpoints are written once into
// $PV_WHISPER_BENCH_DIR (default /tmp/pv-whisper-bench) and reused.
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <QCoro/QCoroTask>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

namespace {

constexpr double meetingSeconds = 3600;
constexpr double sampleRate = 16000;
constexpr double typicalRegionSeconds = 24;   // regions are cut 21 to 28 s apart
constexpr double tokensPerSecondOfSpeech = 3.3; // 2.5 words a second, 1.3 tokens a word
constexpr double riggedEndSeconds = 15;        // inside every region but, rarely, a track's last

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

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A text of about as many tokens as `seconds` of speech give, in the rig's tokenizer.
QString speechText(double seconds)
{
    const auto tokenizer = WhisperTokenizer::fromJson(RandomWhisperModel::tokenizerJson());
    const QStringList words = QStringLiteral(
        "so the plan for this quarter is to finish the budget review first and then we look at the hiring "
        "numbers together because the team needs two more people before the launch in the spring and we "
        "should decide today who owns the migration of the old reports to the new system")
        .split(QLatin1Char(' '));
    const size_t target = size_t(std::lround(seconds * tokensPerSecondOfSpeech));
    QString text;
    for (int i = 0;; ++i) {
        const QString longer = text.isEmpty() ? words[0] : text + QLatin1Char(' ') + words[i % words.size()];
        if (tokenizer->encode(longer).size() > target)
            return text;
        text = longer;
    }
}

// A model folder laid out as an installation leaves it, with the rigged checkpoint.
QString modelFolder(const QString& shape, const QString& text)
{
    const QString root = QDir(benchFolder()).filePath(QStringLiteral("meeting-") + shape);
    const QString model = root + QLatin1Char('/') + WhisperMeetingTranscriber::installedModelRelativePath();
    const QString marker = model + QStringLiteral("/rig.txt");
    const QByteArray rig = text.toUtf8() + "@" + QByteArray::number(riggedEndSeconds);
    QFile existing(marker);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == rig)
        return root;
    std::fprintf(stderr, "writing the rigged %s checkpoint to %s\n", qPrintable(shape), qPrintable(model));
    const WhisperConfig config = *WhisperConfig::preset(shape);
    RandomWhisperModel::write(model, config, 1, RandomWhisperModel::Precision::F16,
                              RandomWhisperModel::rigToSayTimed(text, QStringLiteral("en"), config, riggedEndSeconds));
    writeFile(root + QStringLiteral("/Tokenizer/tokenizer.json"), RandomWhisperModel::tokenizerJson());
    writeFile(root + QStringLiteral("/Tokenizer/config.json"), "{}");
    writeFile(root + QStringLiteral("/Tokenizer/tokenizer_config.json"), "{}");
    writeFile(root + QStringLiteral("/ready.json"),
              WhisperMeetingTranscriber::Manifest{WhisperMeetingTranscriber::installedModelRelativePath(),
                                                  WhisperMeetingTranscriber::modelVariant()}
                  .encoded());
    writeFile(marker, rig);
    return root;
}

// Speech-like audio: voiced syllables with short pauses between phrases.
std::vector<float> meetingTrack(double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::uniform_real_distribution<double> phrase(2.0, 9.0);
    std::vector<float> samples(size_t(seconds * sampleRate));
    double phraseEnd = phrase(random);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / sampleRate;
        if (t > phraseEnd + 0.4)
            phraseEnd = t + phrase(random);
        const double voiced = t <= phraseEnd ? 0.2 * std::sin(2 * M_PI * 160 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 4 * t)) : 0;
        samples[i] = float(voiced) + noise(random);
    }
    return samples;
}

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

void waitVoid(QCoro::Task<void> task)
{
    bool done = false;
    QCoro::Task<void> settling = settleVoid(&task, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void run(const QString& shape, double trackSeconds, const QString& text)
{
    WhisperMeetingTranscriber::Options options;
    options.processors = 8;
    WhisperMeetingTranscriber transcriber(modelFolder(shape, text), {}, options);
    waitVoid(transcriber.loadEngines());

    std::vector<MeetingSourceTrack> tracks{{MeetingAudioSource::microphone, meetingTrack(trackSeconds, 1)},
                                           {MeetingAudioSource::system, meetingTrack(trackSeconds, 2)}};
    const QString loadBefore = loadAverage();
    std::fprintf(stderr, "%s: ", qPrintable(shape)); // the TIMING line follows
    QElapsedTimer elapsed;
    elapsed.start();
    const auto result = wait(transcriber.transcribe(std::move(tracks), trackSeconds, {}, CancellationToken()));
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    size_t lines = 0;
    for (const auto& [source, recognition] : result)
        lines += recognition.lines.size();

    // The hour's decode time: measured, or extrapolated from the sample by audio length.
    const double perHour = seconds * meetingSeconds / trackSeconds;
    std::printf("%-15s audio %5.0f s x 2 tracks  lines %4zu  decode %7.1f s  per audio hour %7.1f s%s  "
                "ratio to real time %.3f  load %s -> %s\n",
                qPrintable(shape), trackSeconds, lines, seconds, perHour, trackSeconds < meetingSeconds ? " (extrapolated)" : "",
                perHour / meetingSeconds, qPrintable(loadBefore), qPrintable(loadAverage()));
    std::fflush(stdout);
    waitVoid(transcriber.unloadModels());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv(WhisperMeetingTranscriber::timingVariable(), QByteArray());
    QStringList shapes = app.arguments().mid(1);
    if (shapes.isEmpty())
        shapes = {QStringLiteral("tiny"), QStringLiteral("base"), QStringLiteral("large-v3-turbo")};
    const QByteArray sample = qgetenv("PV_MEETING_BENCH_SAMPLE_SECONDS");
    const double sampleSeconds = sample.isEmpty() ? 100 : sample.toDouble();
    const QByteArray whole = qgetenv("PV_MEETING_BENCH_WHOLE_SECONDS"); // shortens the "whole hour" for a quick look
    const double wholeSeconds = whole.isEmpty() ? meetingSeconds : whole.toDouble();
    const QString text = speechText(typicalRegionSeconds);
    std::printf("one-hour meeting, two tracks, 8 threads (4 regions at once); rigged text of %zu tokens per region\n",
                WhisperTokenizer::fromJson(RandomWhisperModel::tokenizerJson())->encode(text).size());
    for (const QString& shape : shapes) {
        if (!WhisperConfig::preset(shape)) {
            std::fprintf(stderr, "unknown shape %s\n", qPrintable(shape));
            return 2;
        }
        run(shape, shape == QStringLiteral("large-v3-turbo") ? sampleSeconds : wholeSeconds, text);
    }
    return 0;
}
