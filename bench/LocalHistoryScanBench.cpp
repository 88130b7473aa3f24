// Speed and memory of the local history scan that seeds the vocabulary.
//
//   taskset -c 0 LocalHistoryScanBench
//
// A synthetic assistant history under a temporary home fills the whole 400 MiB budget:
// about 90 % of its bytes are assistant replies and tool results, the rest the user's own
// texts in Korean and English. The scan is timed against a plain read of the same files
// (page cache warm for both), and the peak resident memory of the process is reported.
// A second case counts one 1 MB text that is a single token with one Hangul syllable, the
// shape that made the written link rule backtrack, against one pass of a simple linear
// pattern over the same text.
#include "DictationEngine/Support/TextUtilities.h"
#include "Pelmor_Voice/LocalHistoryImporter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Eight MiB more than the importer's standard budget, so the history overfills the budget and the
// cap is exercised.
constexpr qint64 historyBytes = LocalHistoryImporter::standardMaxBytes + (8 << 20);
// Each transcript file grows until it reaches at least 4 MiB, so files slightly overshoot. The
// last file takes the total past historyBytes.
constexpr qint64 fileBytes = 4 << 20;

const QStringList englishWords { "deploy", "the", "Grafana", "dashboard", "to", "Kubernetes", "and", "check",
                                 "PostgreSQL", "logs", "fix", "flaky", "test", "in", "CI", "please", "refactor",
                                 "OAuth", "flow", "for", "Pelmor", "retry", "queue", "why", "does", "it", "fail" };
// Korean words appear only in the user's own lines; tool results and replies draw on English only.
const QStringList koreanWords { "쿠버네티스를", "배포해", "주세요", "그라파나에서", "로그를", "확인해", "테스트가",
                                "실패해요", "설정을", "바꿨어요", "데이터베이스는", "느려요", "리팩터링", "해줘" };

// Draws `length` words with replacement, so a sentence may repeat words.
QString sentence(QRandomGenerator& random, const QStringList& words, int length)
{
    QStringList picked;
    for (int i = 0; i < length; ++i)
        picked.append(words.at(random.bounded(qsizetype(words.size()))));
    return picked.join(QLatin1Char(' '));
}

// One compact JSON object per line, ending in a newline: the JSONL layout that writeHistory
// appends to each file.
QByteArray line(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Each envelope gets fresh UUIDs, and its timestamp is written as ISO 8601 in UTC with
// milliseconds.
QJsonObject envelope(const QString& type, const QJsonObject& message, qint64 timestampMs)
{
    return QJsonObject {
        { "parentUuid", QUuid::createUuid().toString(QUuid::WithoutBraces) },
        { "isSidechain", false },
        { "userType", "external" },
        { "cwd", "/home/kim/src/pelmor" },
        { "sessionId", QUuid::createUuid().toString(QUuid::WithoutBraces) },
        { "version", "1.0.0" },
        { "gitBranch", "main" },
        { "type", type },
        { "message", message },
        { "uuid", QUuid::createUuid().toString(QUuid::WithoutBraces) },
        { "timestamp", QDateTime::fromMSecsSinceEpoch(timestampMs, Qt::UTC).toString(Qt::ISODateWithMs) },
    };
}

// Writes transcripts under `home` until `historyBytes`; returns how many bytes went to
// the user's own lines.
qint64 writeHistory(const QString& home)
{
    // A fixed seed makes the text and the mix of kinds repeatable across runs. The UUIDs and the
    // time window are not covered by it.
    QRandomGenerator random(66);
    const QString folder = home + QStringLiteral("/.claude/projects/-home-kim-src-pelmor");
    QDir().mkpath(folder);
    // The window starts 200 days ago. Each message's time is drawn uniformly within it, in whole
    // seconds.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 200LL * 86'400'000;
    qint64 total = 0, userBytes = 0;
    for (int fileIndex = 0; total < historyBytes; ++fileIndex) {
        QFile file(QStringLiteral("%1/%2.jsonl").arg(folder).arg(fileIndex, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        qint64 written = 0;
        while (written < fileBytes) {
            const qint64 when = start + qint64(random.bounded(200 * 86'400)) * 1000;
            QByteArray bytes;
            // Kinds 0–12 (13 %) are the user's own text, half of it Korean. Kinds 13–44 (32 %) are
            // tool results of 300–599 words, and 45–99 (55 %) are assistant replies of 150–549
            // words. Because user lines are short, most bytes come from the other two kinds.
            const quint32 kind = random.bounded(100);
            if (kind < 13) {
                const bool korean = random.bounded(2) == 0;
                const QString text = (korean ? sentence(random, koreanWords, 4 + int(random.bounded(8)))
                                             : sentence(random, englishWords, 6 + int(random.bounded(14))))
                    + QStringLiteral(" #%1").arg(random.generate());
                bytes = line(envelope("user", QJsonObject { { "role", "user" }, { "content", text } }, when));
                userBytes += bytes.size();
            } else if (kind < 45) {
                const QJsonArray content { QJsonObject {
                    { "type", "tool_result" },
                    { "tool_use_id", QUuid::createUuid().toString() },
                    { "content", sentence(random, englishWords, 300 + int(random.bounded(300))) } } };
                bytes = line(envelope("user", QJsonObject { { "role", "user" }, { "content", content } }, when));
            } else {
                const QJsonArray content { QJsonObject {
                    { "type", "text" }, { "text", sentence(random, englishWords, 150 + int(random.bounded(400))) } } };
                bytes = line(envelope("assistant", QJsonObject { { "role", "assistant" }, { "content", content } }, when));
            }
            file.write(bytes);
            written += bytes.size();
        }
        total += written;
    }
    return userBytes;
}

// Reads each file to its end in 1 MiB chunks with POSIX read and sums the byte counts.
// DoNotOptimize on the sum keeps the reads. Returns wall-clock seconds.
double secondsToReadPlainly(const QString& home)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 sum = 0;
    for (const QFileInfo& entry : QDir(home + QStringLiteral("/.claude/projects/-home-kim-src-pelmor")).entryInfoList(QDir::Files)) {
        const int fd = ::open(QFile::encodeName(entry.filePath()).constData(), O_RDONLY);
        for (ssize_t count; (count = ::read(fd, buffer.data(), size_t(buffer.size()))) > 0;)
            sum += count;
        ::close(fd);
    }
    benchmark::DoNotOptimize(sum);
    return double(timer.nsecsElapsed()) / 1e9;
}

double peakResidentMiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in KiB on Linux. It is the peak of the whole process, so writing the history
    // counts toward it as well.
    return double(usage.ru_maxrss) / 1024.0;
}

double loadAverage()
{
    double load[1] {};
    // Returns -1 when the load average is unavailable.
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void FullBudgetScan(benchmark::State& state)
{
    QTemporaryDir home;
    const qint64 userBytes = writeHistory(home.path());
    // The first pass only loads the files into the page cache; the second is timed, so the
    // baseline and the scan both read from memory.
    secondsToReadPlainly(home.path()); // warm the page cache for both runs
    const double baseline = secondsToReadPlainly(home.path());
    LocalHistoryImporter importer;
    // The importer is pointed at the temporary home, so it scans only the synthetic history.
    importer.home = home.path();
    importer.now = QDateTime::currentDateTimeUtc();
    LocalHistoryImporter::Result result;
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        result = importer.scan();
        seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
    }
    state.counters["plain_read_s"] = baseline;
    // Compares the last iteration's scan time with the plain read, with 0 when the baseline is
    // zero.
    state.counters["ratio_to_plain_read"] = baseline > 0 ? seconds / baseline : 0;
    state.counters["messages"] = double(result.messages);
    state.counters["user_MiB"] = double(userBytes) / (1 << 20);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
    state.counters["load1"] = loadAverage();
}

void OneMegabyteToken(benchmark::State& state)
{
    // One million 'f' characters followed by a single Hangul syllable, with no space or other
    // break anywhere.
    const QString token = QString(1'000'000, QLatin1Char('f')) + QStringLiteral("한");
    const Regex linear(QStringLiteral("<[^>]{1,80}>"));
    QElapsedTimer timer;
    timer.start();
    // The baseline is a single replace pass of a bounded tag pattern over the same text, timed
    // once outside the loop.
    benchmark::DoNotOptimize(linear.replacingAll(token, QStringLiteral(" ")));
    const double baseline = double(timer.nsecsElapsed()) / 1e9;
    double seconds = 0;
    for (auto _ : state) {
        LocalHistoryImporter::Counter counter { QDateTime::currentDateTimeUtc(), {}, 0 };
        timer.restart();
        counter.ingest(token, std::nullopt);
        seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        // Ingesting the text must yield exactly one message and no count for the lone syllable;
        // anything else marks the run as errored.
        if (counter.tokens.value(QStringLiteral("한")).count != 0 || counter.messages != 1)
            state.SkipWithError("unexpected count");
    }
    state.counters["tag_pass_s"] = baseline;
    state.counters["ratio_to_tag_pass"] = baseline > 0 ? seconds / baseline : 0;
    state.counters["load1"] = loadAverage();
}

} // namespace

// A single iteration with manual timing: setup writes more than 400 MiB of history, and only the
// scan is timed.
BENCHMARK(FullBudgetScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Manual timing leaves the Counter's construction outside the measured time.
BENCHMARK(OneMegabyteToken)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
