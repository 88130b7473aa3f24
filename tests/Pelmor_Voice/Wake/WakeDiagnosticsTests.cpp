// The wake controller's developer routes in virtual time: the diagnostic insert (targets,
// submit, clean-up, gates, the text it admits) and the end-phrase benchmark (cases,
// timings, the results file, one run at a time).
#include "WakeControllerFakes.h"

#include "Pelmor_Voice/URLCommandRouter.h"
#include "Pelmor_Voice/WakeBenchmarkCase.h"
#include "Platform/CancellableSleep.h"
#include "Platform/fake/TestLogSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const RunningApplication kEditor { 4100, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor") };
const RunningApplication kChat { 4200, QStringLiteral("org.telegram.desktop"), QStringLiteral("Telegram") };
const RunningApplication kOther { 4300, QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files") };
const AccessibleElement kField { QStringLiteral(":1.40"), QStringLiteral("/org/a11y/atspi/accessible/12") };
const QString kDevIdentifier = QStringLiteral("ca.pelmorable.pelmor-voice.dev");

// Two targets. With no target or an empty one, the first ("Notes") is chosen. Ids match regardless
// of case, so "CHAT" finds chat and "notes" finds Notes. Only Notes names a field, and its role
// and description match the one set findable in the constructor.
const QByteArray kTargets = R"({"targets":[
    {"id":"Notes","bundleID":"org.gnome.TextEditor","axFieldRole":"text","axFieldDescription":"Message"},
    {"id":"chat","bundleID":"org.telegram.desktop"}]})";

// A WAV file: a RIFF header, the given chunks in order.
QByteArray riff(const QList<std::pair<QByteArray, QByteArray>>& chunks)
{
    // Each chunk is its id, a 4-byte little-endian size of the unpadded bytes, the bytes, and a
    // pad byte when the size is odd. For example, "abc" takes 4 + 4 + 3 + 1 = 12 bytes.
    QByteArray body = "WAVE";
    for (const auto& [id, bytes] : chunks) {
        body += id;
        char size[4];
        qToLittleEndian<quint32>(quint32(bytes.size()), size);
        body += QByteArray(size, 4) + bytes;
        if (bytes.size() % 2)
            body += '\0';
    }
    // The RIFF size counts everything after the size field, that is "WAVE" plus the chunks, not
    // the 8-byte header itself.
    char size[4];
    qToLittleEndian<quint32>(quint32(body.size()), size);
    return "RIFF" + QByteArray(size, 4) + body;
}

// Builds the 16-byte PCM format body: tag, channels, rate, byte rate, block align and bits. For
// mono 16-bit audio at 24000 Hz, that gives a byte rate of 48000 and a block align of 2. Tag 3 is
// used below for float audio.
QByteArray formatChunk(quint16 format, quint16 channels, quint32 rate, quint16 bits)
{
    QByteArray bytes(16, '\0');
    qToLittleEndian<quint16>(format, bytes.data());
    qToLittleEndian<quint16>(channels, bytes.data() + 2);
    qToLittleEndian<quint32>(rate, bytes.data() + 4);
    qToLittleEndian<quint32>(rate * channels * bits / 8, bytes.data() + 8);
    qToLittleEndian<quint16>(quint16(channels * bits / 8), bytes.data() + 12);
    qToLittleEndian<quint16>(bits, bytes.data() + 14);
    return bytes;
}

// Builds `count` 16-bit samples that alternate between -value and +value, starting with -value, so
// the audio is never silent. At 24 kHz, 2400 samples last 0.1 s, 12000 last 0.5 s and 24000 last 1
// s.
QByteArray samples(int count, qint16 value)
{
    QByteArray bytes(count * 2, Qt::Uninitialized);
    for (int index = 0; index < count; ++index)
        qToLittleEndian<qint16>(index % 2 ? value : qint16(-value), bytes.data() + 2 * index);
    return bytes;
}

QByteArray wav(const QByteArray& pcm)
{
    // Mono 16-bit PCM at 24 kHz is the only format the benchmark cases accept.
    return riff({ { "fmt ", formatChunk(1, 1, 24000, 16) }, { "data", pcm } });
}

class WakeDiagnosticsTest : public WakeControllerFakes {
protected:
    WakeDiagnosticsTest()
    {
        // A neutral application starts in front, so bringing a target forward shows up as a
        // change.
        workspace.setRunningApplications({ kEditor, kChat, kOther });
        workspace.setFrontmostApplication(kOther);
        accessibility.setFindable(kEditor.processID, { { kField, QStringLiteral("text"), QStringLiteral("Message"), 3 } });
        accessibility.setField(kField, FakeAccessibilityReader::Field { .value = QString() });
        // The field takes the keys the controller sends, as a line edit would.
        keyboard.setOnEditingKey([this](SyntheticKeyboard::EditingKey key) {
            if (key == SyntheticKeyboard::EditingKey::selectAll)
                selectedAll = true;
            if (key == SyntheticKeyboard::EditingKey::deleteBackward && selectedAll)
                accessibility.setValue(kField, QString());
        });
        scope.defaults().setBool(URLCommandRouter::diagnosticsKey(), true);
        writeFile(folder.filePath(WakeTargetConfig::fileName()), kTargets);
        makeController(kDevIdentifier);
    }

    void makeController(const QString& identifier)
    {
        // Any previous controller is destroyed. Because the identifier is fixed when the
        // controller is built, the tests call this again to switch between a release build and a
        // developer build.
        WakeController::Collaborators wiring = collaborators(777, identifier);
        wiring.recognizer = &recognizer;
        wiring.bridge = &bridge;
        controller = std::make_unique<WakeController>(wiring);
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // ASSERT_TRUE in a void helper only returns from the helper; the calling test goes on,
        // marked as failed.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Runs tasks (file reads on worker threads included) until `done`, moving virtual
    // time by at most `virtualSeconds`; then waits up to `graceMs` of real time more for
    // the workers (a loaded machine reads files slowly).
    bool settle(const std::function<bool()>& done, double virtualSeconds = 5, qint64 graceMs = 10'000)
    {
        // The 30 s real-time cap bounds every wait. Each pass first delivers queued Qt events,
        // including worker-thread results, then runs due scheduler tasks, and only then spends
        // another 10 ms of virtual time. Once `virtualSeconds` are used up, it polls in real time
        // with 200 µs sleeps until the grace period runs out.
        QElapsedTimer real;
        real.start();
        double moved = 0;
        QElapsedTimer grace;
        while (!done() && real.elapsed() < 30'000) {
            QCoreApplication::processEvents();
            scheduler.runPending();
            if (done())
                break;
            if (moved < virtualSeconds) {
                scheduler.advance(0.01);
                moved += 0.01;
                continue;
            }
            if (!grace.isValid())
                grace.start();
            if (grace.elapsed() > graceMs)
                break;
            QThread::usleep(200);
        }
        return done();
    }

    // Lets virtual time run on by `seconds`, with a moment of real time for workers.
    void runFor(double seconds) { settle([] { return false; }, seconds, 300); }

    // Opens a diagnostic insert link with these query items and lets it run until it
    // logged its focus line, or `seconds`. The log starts afresh.
    void insert(const QList<std::pair<QString, QString>>& items, double seconds = 1.0)
    {
        // Each value is percent-encoded before it is added, so '&', '=', '%' and control
        // characters reach the controller as data.
        QUrl url(QStringLiteral("pelmorvoice://diagnostic/handsfree"));
        QUrlQuery query;
        for (const auto& [name, value] : items)
            query.addQueryItem(name, QString::fromUtf8(QUrl::toPercentEncoding(value)));
        // With no items, the link has no query at all rather than an empty one.
        if (!items.isEmpty())
            url.setQuery(query);
        // The sink is cleared so that the wait below sees only this call's focus line. A refused
        // link logs none, so the wait runs for the full `seconds`.
        sink->clear();
        controller->handleDiagnosticInsertURL(url);
        settle([this] { return sink->contains(QStringLiteral("debug_handsfree")); }, seconds, 300);
    }

    QString benchFolder()
    {
        // A relative name under the fixture folder. The benchmark link passes "dir=bench", while
        // an absolute path is refused in the last test.
        const QString path = folder.filePath(QStringLiteral("bench"));
        QDir().mkpath(path);
        return path;
    }

    void runBenchmark(double virtualSeconds = 60)
    {
        QUrl url(QStringLiteral("pelmorvoice://diagnostic/handsfreebench"));
        url.setQuery(QStringLiteral("dir=bench"));
        controller->handleWakeBenchmarkURL(url);
        // Asserts that the done line appears within the virtual budget, 60 s by default.
        ASSERT_TRUE(settle([&] { return sink->contains(QStringLiteral("wake_bench_done")); }, virtualSeconds));
    }

    QJsonArray results(const QString& name)
    {
        QFile file(benchFolder() + QLatin1Char('/') + name);
        // An unreadable file yields ["missing"], which can never equal an expected array, even an
        // empty one. Unparsable JSON yields an empty array.
        if (!file.open(QIODevice::ReadOnly))
            return { QStringLiteral("missing") };
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    bool selectedAll = false;
    // Members are initialised before the constructor body runs, so the sink is already installed
    // when the controller is built and catches all its logs.
    std::shared_ptr<TestLogSink> sink = TestLogSink::install();
    std::unique_ptr<WakeController> controller;
};

} // namespace

// ---- the diagnostic insert

TEST_F(WakeDiagnosticsTest, AnInsertLinkFocusesItsTargetAndDeliversItsText)
{
    using Delivery = RecordingHandsFreeEngine::Delivery;
    // `delivered` empty means nothing may be delivered or logged. `front` is the application
    // expected in front afterwards.
    struct Case {
        const char* what;
        QList<std::pair<QString, QString>> items;
        std::optional<Delivery> delivered;
        std::optional<RunningApplication> front;
    };
    const QString text = QStringLiteral("회의록 정리 enter");
    // Only "1" submits. "yes" and "true" do not, and with repeated submit items the first one
    // wins, so "0" then "1" does not submit.
    const QList<Case> cases {
        { "no target: the file's first", { { "text", text } }, Delivery { text, false }, kEditor },
        { "an empty target: the file's first", { { "target", "" }, { "text", text } }, Delivery { text, false }, kEditor },
        { "a target in another case", { { "target", "CHAT" }, { "text", text } }, Delivery { text, false }, kChat },
        { "an unknown target", { { "target", "mail" }, { "text", text } }, std::nullopt, kOther },
        { "no text", { { "target", "chat" } }, std::nullopt, kOther },
        { "an empty text", { { "target", "chat" }, { "text", "" } }, std::nullopt, kOther },
        { "submit 1", { { "target", "chat" }, { "text", text }, { "submit", "1" } }, Delivery { text, true }, kChat },
        { "submit yes", { { "target", "chat" }, { "text", text }, { "submit", "yes" } }, Delivery { text, false }, kChat },
        { "submit true", { { "target", "chat" }, { "text", text }, { "submit", "true" } }, Delivery { text, false }, kChat },
        { "the first submit counts", { { "target", "chat" }, { "text", text }, { "submit", "0" }, { "submit", "1" } },
          Delivery { text, false }, kChat },
    };
    for (const Case& item : cases) {
        // A successful case brings its target forward, so each case starts again from the neutral
        // application.
        workspace.setFrontmostApplication(kOther);
        engine.deliveries.clear();
        sink->clear();
        insert(item.items);
        if (item.delivered) {
            EXPECT_EQ(engine.deliveries, QList<Delivery> { *item.delivered }) << item.what;
            // `front` is set in every case that delivers, so dereferencing it here is sound.
            EXPECT_TRUE(sink->contains(QStringLiteral("debug_handsfree focused=true front=") + *item.front->identifier))
                << item.what;
        } else {
            EXPECT_TRUE(engine.deliveries.isEmpty()) << item.what;
            EXPECT_FALSE(sink->contains(QStringLiteral("debug_handsfree"))) << item.what << ": nothing is logged";
        }
        EXPECT_EQ(workspace.frontmostApplication(), item.front) << item.what;
        // No log line may contain the inserted text, whatever the case.
        for (const QString& line : sink->lines())
            EXPECT_FALSE(line.contains(text)) << item.what << ": the text is never logged";
    }
}

TEST_F(WakeDiagnosticsTest, AnInsertActsOnlyInADeveloperBuildWithDiagnosticsOnAndATargetThatCameForward)
{
    // Three gates are checked in turn: diagnostics off, a release identifier, and a target that
    // fails to come forward.
    const QList<std::pair<QString, QString>> link { { "target", "chat" }, { "text", "hello" } };
    scope.defaults().setBool(URLCommandRouter::diagnosticsKey(), false);
    insert(link);
    EXPECT_TRUE(engine.deliveries.isEmpty()) << "diagnostics off";

    scope.defaults().setBool(URLCommandRouter::diagnosticsKey(), true);
    // Diagnostics are back on but the identifier lacks ".dev". Nothing is focused, so the neutral
    // application stays in front.
    makeController(QStringLiteral("ca.pelmorable.pelmor-voice"));
    insert(link);
    EXPECT_TRUE(engine.deliveries.isEmpty()) << "a release build";
    EXPECT_EQ(workspace.frontmostApplication(), kOther);

    makeController(kDevIdentifier);
    workspace.setActivationWorks(false);
    // The short 0.1 s wait returns before the focus attempt gives up. The settle below allows up
    // to 10 virtual seconds for the focused=false line.
    insert(link, 0.1);
    EXPECT_TRUE(settle([&] { return sink->contains(QStringLiteral("debug_handsfree")); }, 10));
    EXPECT_TRUE(engine.deliveries.isEmpty()) << "the target never came forward";
    EXPECT_TRUE(sink->contains(QStringLiteral("debug_handsfree focused=false front=org.gnome.Nautilus")))
        << sink->lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(WakeDiagnosticsTest, TheTextIsCappedAndStrippedOfControlCharactersButKeepsLineBreaks)
{
    // Tab, ESC, BEL and DEL are removed, but the "[31m" after ESC stays. Both "\r\n" and a lone
    // "\r" become "\n", and the zero-width joiner U+200D is kept.
    EXPECT_EQ(WakeController::diagnosticText(QStringLiteral("a\tb\x1b[31mc\r\nd\re\u200df\x07\x7f")),
              QStringLiteral("ab[31mc\nd\ne\u200df"));
    const QString emoji = QStringLiteral("😀");
    // Each emoji is a surrogate pair, and the cap cuts only between whole characters, never inside
    // a pair.
    const QString capped = WakeController::diagnosticText(emoji.repeated(2500));
    EXPECT_EQ(capped, emoji.repeated(WakeController::diagnosticTextLimit)) << "whole characters only";
    EXPECT_EQ(WakeController::diagnosticText(QString(3000, QLatin1Char('x'))).size(), 2000);
    // Input made only of control characters becomes empty, so the insert below has nothing to
    // deliver.
    EXPECT_EQ(WakeController::diagnosticText(QStringLiteral("\x01\x02")), QString());

    insert({ { "target", "chat" }, { "text", QStringLiteral("\x01\x02") } });
    EXPECT_TRUE(engine.deliveries.isEmpty()) << "nothing left to deliver";
    insert({ { "target", "chat" }, { "text", QStringLiteral("line one\r\nline\ttwo") } });
    ASSERT_EQ(engine.deliveries.size(), 1);
    // "\r\n" becomes "\n" and the tab is dropped, which turns "line\ttwo" into "linetwo".
    EXPECT_EQ(engine.deliveries[0].text, QStringLiteral("line one\nlinetwo"));
}

TEST_F(WakeDiagnosticsTest, CleanUpRemovesOnlyOurTextAfterItsDelayAndNotWhenSubmitting)
{
    // `field` is what the test writes into the field just after the insertion, standing in for
    // what the user left there.
    struct Case {
        const char* what;
        bool submit;
        QString field;      // the field when the clean-up looks
        QString expected;   // the field afterwards
        bool cleaned;
    };
    const QString text = QStringLiteral("오늘 회의 메모");
    // Only text that starts with our insertion is trimmed, and only that leading part is removed.
    // The user's own text stays, and with submit the field is left as is.
    const QList<Case> cases {
        { "only our text", false, text, QString(), true },
        { "our text, then the user's", false, text + QStringLiteral(" 그리고 점심"), QStringLiteral(" 그리고 점심"), true },
        { "the user's text only", false, QStringLiteral("다른 글"), QStringLiteral("다른 글"), false },
        { "with submit", true, text, text, false },
    };
    for (const Case& item : cases) {
        workspace.setFrontmostApplication(kOther);
        accessibility.setValue(kField, QString());
        selectedAll = false;
        sink->clear();
        // The lower-case "notes" still picks the Notes target, which brings the editor forward.
        QList<std::pair<QString, QString>> items { { "target", "notes" }, { "text", text }, { "cleanup", "1" } };
        if (item.submit)
            items.append(std::pair<QString, QString> { QStringLiteral("submit"), QStringLiteral("1") });
        insert(items, 0.5);
        ASSERT_EQ(workspace.frontmostApplication(), kEditor) << item.what;
        // The engine's insertion, as its hook reports it.
        controller->noteInserted(kEditor.identifier, text);
        accessibility.setValue(kField, item.field);
        // After 1 s the field is unchanged. After 2 s in total, the clean-up has acted.
        runFor(1.0);
        EXPECT_EQ(accessibility.valueOf(kField), item.field) << item.what << ": not before 1.8 s";
        runFor(1.0);
        EXPECT_EQ(accessibility.valueOf(kField), item.expected) << item.what;
        EXPECT_EQ(sink->contains(QStringLiteral("debug_handsfree_cleaned")), item.cleaned) << item.what;
        // Unless the insert submitted, the editor's entry in lastInserted is gone once the delay
        // has passed, even when the field was left alone.
        EXPECT_EQ(controller->lastInserted().contains(*kEditor.identifier), item.submit) << item.what;
    }

    // The target left the front: nothing is touched.
    workspace.setFrontmostApplication(kOther);
    sink->clear();
    insert({ { "target", "notes" }, { "text", text }, { "cleanup", "1" } }, 0.5);
    controller->noteInserted(kEditor.identifier, text);
    accessibility.setValue(kField, text);
    // The target leaves the front before the delay ends, so 2.5 s later the field still holds the
    // text.
    workspace.setFrontmostApplication(kChat);
    runFor(2.5);
    EXPECT_EQ(accessibility.valueOf(kField), text);
}

// ---- the end-phrase benchmark

TEST_F(WakeDiagnosticsTest, WavCasesAreReadByTheirChunks)
{
    // 100 samples make 200 bytes of data.
    const QByteArray pcm = samples(100, 1000);
    // A chunk before the format whose bytes hold "data", and an odd-sized one after it.
    const QByteArray decoy = "xxdata\x10\x00\x00\x00zzz";
    EXPECT_EQ(std::get<QByteArray>(WakeBenchmarkCase::pcmOfWav(
                  riff({ { "LIST", decoy }, { "fmt ", formatChunk(1, 1, 24000, 16) }, { "odd ", "abc" }, { "data", pcm } }))),
              pcm);
    // A data size past the end keeps what is there, in whole samples.
    QByteArray truncated = wav(pcm);
    // Cutting 3 bytes leaves 197 of the declared 200. That is trimmed to 98 whole samples, 196
    // bytes, which equals pcm.size() - 4.
    truncated.chop(3);
    EXPECT_EQ(std::get<QByteArray>(WakeBenchmarkCase::pcmOfWav(truncated)), pcm.left(pcm.size() - 4));

    struct Case {
        const char* what;
        QByteArray bytes;
        const char* reason;
    };
    // Any format other than mono 16-bit PCM at 24 kHz is skipped with one reason. Missing chunks
    // have their own reasons, and bytes without a RIFF header, including empty input, count as not
    // WAV.
    const QList<Case> cases {
        { "stereo", riff({ { "fmt ", formatChunk(1, 2, 24000, 16) }, { "data", pcm } }), "not_pcm16_mono_24k" },
        { "16 kHz", riff({ { "fmt ", formatChunk(1, 1, 16000, 16) }, { "data", pcm } }), "not_pcm16_mono_24k" },
        { "8 bits", riff({ { "fmt ", formatChunk(1, 1, 24000, 8) }, { "data", pcm } }), "not_pcm16_mono_24k" },
        { "float", riff({ { "fmt ", formatChunk(3, 1, 24000, 32) }, { "data", pcm } }), "not_pcm16_mono_24k" },
        { "no format", riff({ { "data", pcm } }), "no_format_chunk" },
        { "no data", riff({ { "fmt ", formatChunk(1, 1, 24000, 16) } }), "no_data_chunk" },
        { "bare samples with a marker", "data" + pcm, "not_wav" },
        { "empty", QByteArray(), "not_wav" },
    };
    for (const Case& item : cases) {
        const auto outcome = WakeBenchmarkCase::pcmOfWav(item.bytes);
        ASSERT_TRUE(std::holds_alternative<WakeBenchmarkCase::Skipped>(outcome)) << item.what;
        EXPECT_EQ(std::get<WakeBenchmarkCase::Skipped>(outcome).reason, QLatin1String(item.reason)) << item.what;
    }

    // Only the finite 1.25 survives. A missing side file, a negative number, a string, an
    // out-of-range number, a top-level array and non-JSON all give 0.
    const QList<std::pair<std::optional<QByteArray>, double>> sides {
        { std::nullopt, 0 },
        { QByteArray(R"({"speech_end": 1.25})"), 1.25 },
        { QByteArray(R"({"speech_end": -1})"), 0 },
        { QByteArray(R"({"speech_end": "2"})"), 0 },
        { QByteArray(R"({"speech_end": 1e999})"), 0 },
        { QByteArray(R"([1.5])"), 0 },
        { QByteArray("not json"), 0 },
    };
    for (const auto& [bytes, expected] : sides)
        EXPECT_EQ(WakeBenchmarkCase::speechEndOf(bytes), expected) << bytes.value_or("none").toStdString();
}

TEST_F(WakeDiagnosticsTest, ABenchmarkFolderWithoutCasesWritesAnEmptyArray)
{
    // A .txt file is ignored, and so is the upper-case ".WAV" extension, so no case runs. An empty
    // results file is still written.
    writeFile(benchFolder() + QStringLiteral("/notes.txt"), "not a case");
    writeFile(benchFolder() + QStringLiteral("/loud.WAV"), wav(samples(2400, 1000)));
    runBenchmark();
    EXPECT_EQ(results(QStringLiteral("results-hints.json")), QJsonArray());
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_bench_done n=0")));
    EXPECT_TRUE(engine.replays.isEmpty());
    EXPECT_FALSE(controller->isBenchmarkRunning());
}

TEST_F(WakeDiagnosticsTest, ABenchmarkTimesTheEndPhraseOfEachCaseAndWritesAPrivateSortedFile)
{
    // The first case lasts 1 s and the second 0.5 s. b.wav is written first to show that cases run
    // in file-name order, not creation order. a.json pairs with a.wav by base name.
    const QByteArray first = samples(24000, 3000);
    const QByteArray second = samples(12000, 3000);
    writeFile(benchFolder() + QStringLiteral("/b.wav"), wav(second));
    writeFile(benchFolder() + QStringLiteral("/a.wav"), wav(first));
    writeFile(benchFolder() + QStringLiteral("/a.json"), R"({"speech_end": 0.5})");
    writeFile(benchFolder() + QStringLiteral("/c.wav"),
              riff({ { "fmt ", formatChunk(1, 1, 16000, 16) }, { "data", first } }));

    // The engine streams a second, hears the end phrase at 0.75 s and reports its text
    // 0.25 s after the replay returned.
    engine.replay = [this](QByteArray pcm, HandsFreeEngine::HandsFreeSink result) -> QCoro::Task<std::optional<double>> {
        // The fake's timeline: the phrase is heard at 0.75 s, streaming ends at 1.0 s, and the
        // text arrives at 1.25 s. The returned start is the zero for the timings.
        const double start = scheduler.now();
        engine.listening = true;
        engine.onAudio(pcm);
        scheduler.after(0.75, [this] { recognizer.hear(QStringLiteral("회의 메모 입력완료")); });
        QCoro::Task<void> streaming = sleepFor(scheduler, 1.0, CancellationToken());
        co_await streaming;
        scheduler.after(0.25, [result] { result(QStringLiteral("회의 메모"), 812.9, true); });
        co_return start;
    };
    runBenchmark();

    EXPECT_EQ(engine.replays, (QList<QByteArray> { first, second })) << "by file name; c.wav left out";
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_bench_skipped file=c.wav reason=not_pcm16_mono_24k")));
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_bench_done n=2")));
    EXPECT_EQ(engine.finishes, (QList<bool> { true, true })) << "the end phrase ended each turn";
    EXPECT_EQ(recognizer.starts().size(), 2);
    EXPECT_EQ(recognizer.stops(), 2);

    const QString path = benchFolder() + QStringLiteral("/results-hints.json");
    const QJsonArray written = results(QStringLiteral("results-hints.json"));
    ASSERT_EQ(written.size(), 2);
    const QJsonObject a = written.at(0).toObject();
    EXPECT_EQ(a.value("file").toString(), QStringLiteral("a.wav"));
    EXPECT_EQ(a.value("hints").toBool(false), true);
    // With a speech end of 0.5 s, 0.75 - 0.5 gives 250 ms and 1.0 - 0.5 gives 500 ms.
    EXPECT_NEAR(a.value("end_phrase_detect_lag_ms").toInteger(-1), 250, 1);
    EXPECT_NEAR(a.value("stop_after_speech_end_ms").toInteger(-1), 500, 1);
    EXPECT_EQ(a.value("text").toString(), QStringLiteral("회의 메모"));
    // 812.9 is written as 812, truncated rather than rounded. would_submit comes from the third
    // result argument.
    EXPECT_EQ(a.value("release_to_ready_ms").toInteger(-1), 812);
    EXPECT_EQ(a.value("would_submit").toBool(false), true);
    const QJsonObject b = written.at(1).toObject();
    EXPECT_EQ(b.value("file").toString(), QStringLiteral("b.wav"));
    // With no side file the speech end is 0, giving 750 ms and 1000 ms.
    EXPECT_NEAR(b.value("end_phrase_detect_lag_ms").toInteger(-1), 750, 1) << "no side file: from the start";
    EXPECT_NEAR(b.value("stop_after_speech_end_ms").toInteger(-1), 1000, 1);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, QJsonDocument(written).toJson(QJsonDocument::Indented)) << "pretty-printed";
    // QJsonObject keeps its keys sorted, so the file lists them alphabetically.
    EXPECT_LT(bytes.indexOf("\"end_phrase_detect_lag_ms\""), bytes.indexOf("\"file\""));
    EXPECT_LT(bytes.indexOf("\"file\""), bytes.indexOf("\"hints\""));
    EXPECT_LT(bytes.indexOf("\"text\""), bytes.indexOf("\"would_submit\""));
    // No group or other read or write bit may be set; the owner must be able to read.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_TRUE(file.permissions() & QFile::ReadOwner);
}

TEST_F(WakeDiagnosticsTest, WithoutAReplayOrAResultTheCaseKeepsOnlyWhatIsKnown)
{
    // With hints off, the results go to results-nohints.json and each entry records hints as
    // false.
    scope.defaults().setBool(WakeController::wakeHintsKey(), false);
    writeFile(benchFolder() + QStringLiteral("/a.wav"), wav(samples(2400, 3000)));
    writeFile(benchFolder() + QStringLiteral("/b.wav"), wav(samples(2400, 3000)));
    // The first replay runs but never reports a text; the second cannot begin.
    int replays = 0;
    // The first replay returns its start but never reports a result. The second returns nullopt,
    // meaning it could not begin.
    engine.replay = [this, &replays](QByteArray, HandsFreeEngine::HandsFreeSink) -> QCoro::Task<std::optional<double>> {
        if (++replays > 1)
            co_return std::nullopt;
        co_return scheduler.now();
    };
    QUrl url(QStringLiteral("pelmorvoice://diagnostic/handsfreebench?dir=bench"));
    controller->handleWakeBenchmarkURL(url);
    // Waits up to 0.5 virtual seconds for the first replay to begin.
    ASSERT_TRUE(settle([&] { return replays == 1; }, 0.5));
    runFor(14.5);
    EXPECT_EQ(replays, 1) << "the first case waits 15 s for its text";
    ASSERT_TRUE(settle([&] { return sink->contains(QStringLiteral("wake_bench_done n=2")); }, 30));
    EXPECT_EQ(replays, 2);

    EXPECT_FALSE(QFile::exists(benchFolder() + QStringLiteral("/results-hints.json")));
    const QJsonArray written = results(QStringLiteral("results-nohints.json"));
    ASSERT_EQ(written.size(), 2);
    const QJsonObject a = written.at(0).toObject();
    // With a replay but no result, the lag and text are null and the stop time is still written.
    // release_to_ready_ms and would_submit are omitted.
    EXPECT_EQ(a.keys(), (QStringList { "end_phrase_detect_lag_ms", "file", "hints", "stop_after_speech_end_ms", "text" }));
    EXPECT_TRUE(a.value("end_phrase_detect_lag_ms").isNull());
    EXPECT_TRUE(a.value("text").isNull());
    EXPECT_EQ(a.value("hints").toBool(true), false);
    const QJsonObject b = written.at(1).toObject();
    EXPECT_EQ(b.keys(), (QStringList { "file", "hints", "text" })) << "no timing keys without a replay";
    EXPECT_EQ(b.value("hints").toBool(true), false);
}

TEST_F(WakeDiagnosticsTest, OneBenchmarkRunsAtATimeAndWakeLinksWaitForIt)
{
    writeFile(benchFolder() + QStringLiteral("/a.wav"), wav(samples(2400, 3000)));
    // Each replay streams for 5 virtual seconds, so the benchmark is still running while the links
    // below arrive.
    engine.replay = [this](QByteArray, HandsFreeEngine::HandsFreeSink result) -> QCoro::Task<std::optional<double>> {
        const double start = scheduler.now();
        QCoro::Task<void> streaming = sleepFor(scheduler, 5.0, CancellationToken());
        co_await streaming;
        result(QStringLiteral("done"), 10, false);
        co_return start;
    };
    QUrl url(QStringLiteral("pelmorvoice://diagnostic/handsfreebench?dir=bench"));
    controller->handleWakeBenchmarkURL(url);
    ASSERT_TRUE(settle([&] { return !engine.replays.isEmpty(); }, 1));
    EXPECT_TRUE(controller->isBenchmarkRunning());

    // A second benchmark is refused as busy while the first runs, without starting another replay.
    controller->handleWakeBenchmarkURL(url);
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_bench_busy")));
    scope.defaults().setBool(WakeController::wakeEnabledKey(), true);
    controller->handleWakeURL(QStringLiteral("pelmorvoice://wake/chat"));
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_ignored_benchmark")));
    // A public command begins no engine turn while the benchmark runs.
    controller->startPublicCommand(QStringLiteral("url"), std::nullopt, std::nullopt);
    EXPECT_TRUE(engine.begins.isEmpty());

    ASSERT_TRUE(settle([&] { return sink->contains(QStringLiteral("wake_bench_done n=1")); }, 10));
    EXPECT_EQ(engine.replays.size(), 1);
    EXPECT_FALSE(controller->isBenchmarkRunning());

    // Outside our folder, or with diagnostics off, nothing runs.
    sink->clear();
    // An absolute folder outside the fixture folder is refused.
    controller->handleWakeBenchmarkURL(QUrl(QStringLiteral("pelmorvoice://diagnostic/handsfreebench?dir=/tmp")));
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_bench_refused")));
    scope.defaults().setBool(URLCommandRouter::diagnosticsKey(), false);
    controller->handleWakeBenchmarkURL(url);
    runFor(1);
    // With diagnostics off, the link starts no new replay, so the count stays at 1.
    EXPECT_EQ(engine.replays.size(), 1);
}
