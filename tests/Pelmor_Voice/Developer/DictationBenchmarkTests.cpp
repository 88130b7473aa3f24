// The dictation benchmark on a scripted engine, desktop and clipboard, in virtual time.
#include "Pelmor_Voice/Menu/ShellTestDoubles.h"

#include "Pelmor_Voice/DictationBenchmark.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeWorkspace.h"
#include "Platform/fake/TestLogSink.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// A WAV file of 16-bit mono PCM with the canonical 44-byte header.
QByteArray wavFile(const QByteArray& pcm, quint32 rate = 24'000)
{
    // Writes the header little-endian: RIFF size 36 + data, a 16-byte fmt chunk with format 1 and
    // one channel, byte rate rate × 2 and block align 2 for 16-bit mono, then the data size; 24000
    // bytes at 24 kHz are 12000 samples, 0.5 s.
    QByteArray header(44, '\0');
    auto put16 = [&header](int at, quint16 value) { qToLittleEndian(value, header.data() + at); };
    auto put32 = [&header](int at, quint32 value) { qToLittleEndian(value, header.data() + at); };
    header.replace(0, 4, "RIFF");
    put32(4, quint32(36 + pcm.size()));
    header.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    header.replace(36, 4, "data");
    put32(40, quint32(pcm.size()));
    return header + pcm;
}

// The engine's replay as the benchmark sees it: the turn "releases" at once and its
// outcome (set by the test) lands `outcomeDelay` seconds later.
class ScriptedReplays final : public DictationEngineCommands {
public:
    explicit ScriptedReplays(FakeScheduler& scheduler)
        : m_scheduler(scheduler)
    {
    }

    // real feeds isRealEngine, refuse makes each replay return no release time, outcomeDelay is
    // the seconds from release to outcome, and outcome is the test's scripted effect of the turn.
    bool real = true;
    bool refuse = false;
    double outcomeDelay = 0.2;
    std::function<void()> outcome;
    // Mode and byte count of every replay in call order, refused ones included.
    QList<std::pair<DictationMode, qsizetype>> replays;

    // Recovery and paste members do nothing and report no recoveries.
    QList<DictationRecoveryRecord> pendingRecoveries() const override { return {}; }
    QCoro::Task<void> retryRecovery(QString) override { co_return; }
    void clearRecoveries() override {}
    void pasteLastResult() override {}
    bool isRealEngine() const override { return real; }
    // Records the call first, so refused replays still count; otherwise onStart runs, the outcome
    // is scheduled outcomeDelay seconds ahead, and the current virtual time is returned as the
    // release moment.
    QCoro::Task<std::optional<double>> replayRecordedDictation(QByteArray pcm, DictationMode mode) override
    {
        replays.append({ mode, pcm.size() });
        if (refuse)
            co_return std::nullopt;
        if (onStart)
            onStart();
        if (outcome)
            m_scheduler.after(outcomeDelay, outcome);
        co_return m_scheduler.now();
    }

    std::function<void()> onStart;

private:
    // Held by reference; the fixture declares the scheduler before replays, so it outlives this
    // object.
    FakeScheduler& m_scheduler;
};

// A running editor with process 4100; editorField is the element SetUp marks as focused in that
// process.
const RunningApplication editor { 4100, QStringLiteral("org.xfce.mousepad"), QStringLiteral("Mousepad") };
const AccessibleElement editorField { QStringLiteral(":1.40"), QStringLiteral("/org/a11y/atspi/accessible/7") };

class DictationBenchmarkTest : public ::testing::Test {
protected:
    // The desktop lists firefox before the editor, the field starts as "Draft", each turn moves
    // the engine to processing on start, and by default its outcome delivers spoken.
    void SetUp() override
    {
        workspace.setRunningApplications({ RunningApplication { 300, QStringLiteral("firefox"), {} }, editor });
        reader.setFocusedElement(editor.processID, editorField);
        reader.setField(editorField, FakeAccessibilityReader::Field { .value = QStringLiteral("Draft") });
        replays.onStart = [this] { engine.currentState = EngineState::processing(DictationMode::bilingual); };
        // A normal turn: the text lands in the field and stays on the clipboard.
        replays.outcome = [this] { deliver(spoken); };
    }

    // Acts out a successful paste: engine state pasted, the text appended after a space ("Draft
    // Hello there."), and the same text put on the clipboard.
    void deliver(const QString& text)
    {
        engine.currentState = EngineState::pasted(text);
        reader.setValue(editorField, reader.valueOf(editorField).value_or(QString()) + QLatin1Char(' ') + text);
        pasteboard.writeText(text);
    }

    // Built lazily so a test can change fixtures and replays before the first call; later calls
    // reuse it, which the busy test relies on to see the running state.
    DictationBenchmark& benchmark()
    {
        if (!m_benchmark) {
            m_benchmark = std::make_unique<DictationBenchmark>(DictationBenchmark::Collaborators {
                .scheduler = scheduler,
                .engine = engine,
                .engineCommands = replays,
                .workspace = workspace,
                .accessibility = reader,
                .pasteboard = pasteboard,
                .resultFolder = folder.path(),
                .targets = DictationBenchmark::standardTargets(),
                .loadFixture = [this](const QString& name) -> std::optional<QByteArray> {
                    // Records every name before the lookup, so tests can check which names passed
                    // validation.
                    fixturesAsked.append(name);
                    return fixtures.contains(name) ? std::optional(fixtures.value(name)) : std::nullopt;
                },
            });
        }
        return *m_benchmark;
    }

    // Drives a started benchmark to its end in virtual time; its file is written on a
    // worker thread, so the end is awaited on the real event loop.
    bool finish(const TaskHandle<void>& task)
    {
        // Up to two million steps; real events are processed every 1000 steps so queued work can
        // land mid-run, then the end is awaited on the real loop.
        for (int i = 0; i < 2'000'000 && !task.isFinished(); ++i) {
            if (!scheduler.runNextTimer())
                scheduler.runPending();
            if (i % 1000 == 0)
                QCoreApplication::processEvents();
        }
        return TestEnvironment::waitUntil([&] {
            scheduler.runPending();
            return task.isFinished();
        });
    }

    // Runs the URL to its end: the rows written, or nothing when no file was written.
    std::optional<QJsonArray> run(const QString& url)
    {
        // Removing the old file first makes a run that writes nothing read as nullopt rather than
        // as the previous rows.
        QFile::remove(resultPath());
        const std::optional<TaskHandle<void>> task = benchmark().start(QUrl(url));
        // Every URL given to run, even one that cannot run, is expected to yield a task; those
        // cases end with no file instead.
        EXPECT_TRUE(task);
        if (!task || !finish(*task))
            return std::nullopt;
        QFile file(resultPath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    QString resultPath() const { return QDir(folder.path()).filePath(DictationBenchmark::resultFileName()); }

    QTemporaryDir folder;
    FakeScheduler scheduler;
    QStringList journal;
    JournalingEngine engine { journal };
    ScriptedReplays replays { scheduler };
    FakeWorkspace workspace;
    FakeAccessibilityReader reader;
    FakePasteboard pasteboard;
    // 12 characters, the final_chars each delivered row expects.
    QString spoken = QStringLiteral("Hello there.");
    // Half a second of audio.
    QMap<QString, QByteArray> fixtures { { QStringLiteral("mixed"), wavFile(QByteArray(24'000, 'p')) } };
    QStringList fixturesAsked;
    std::unique_ptr<DictationBenchmark> m_benchmark;
};

} // namespace

// Defaults: ten runs per mode, bilingual then English, into the textedit target, with the mixed
// fixture.
TEST_F(DictationBenchmarkTest, ADefaultRunMeasuresTenTurnsPerModeIntoTheTextEditor)
{
    const std::optional<QJsonArray> rows = run(QStringLiteral("pelmorvoice://diagnostic/benchmark"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 20);
    for (int index = 0; index < 20; ++index) {
        const QJsonObject row = rows->at(index).toObject();
        SCOPED_TRACE(index);
        EXPECT_EQ(row.keys(), (QStringList { "clipboard_match", "final_chars", "mode", "release_to_visible_ms", "run",
                                             "source_audio_seconds", "target", "text", "verified" }));
        EXPECT_EQ(row.value("mode").toString(), index < 10 ? "bilingual" : "english");
        // run counts from 0 within each mode.
        EXPECT_EQ(row.value("run").toInt(-1), index % 10);
        EXPECT_EQ(row.value("target").toString(), "textedit");
        EXPECT_EQ(row.value("text").toString(), spoken);
        EXPECT_EQ(row.value("verified").toBool(false), true);
        EXPECT_EQ(row.value("clipboard_match").toBool(false), true);
        EXPECT_EQ(row.value("final_chars").toInt(), 12);
        // 24000 bytes / (24000 Hz × 2 bytes) = 0.5 s; polls at 198 and 201 ms bracket the 200 ms
        // landing, giving 201.
        EXPECT_DOUBLE_EQ(row.value("source_audio_seconds").toDouble(), 0.5);
        // The text shows 200 ms after the release and is seen at the next 3 ms poll.
        EXPECT_DOUBLE_EQ(row.value("release_to_visible_ms").toDouble(), 201.0);
    }
    // The fixture played whole each time, the editor brought forward before each run.
    ASSERT_EQ(replays.replays.size(), 20);
    EXPECT_EQ(replays.replays.first(), std::pair(DictationMode::bilingual, qsizetype(24'000)));
    EXPECT_EQ(replays.replays.last(), std::pair(DictationMode::english, qsizetype(24'000)));
    // One activation per turn, 20 in all.
    EXPECT_EQ(workspace.activations().size(), 20);
    EXPECT_EQ(workspace.activations().first(), editor);
    // The fixture is loaded once for the whole run, not per turn.
    EXPECT_EQ(fixturesAsked, QStringList { "mixed" });

    // Private, pretty-printed, keys sorted.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(resultPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile raw(resultPath());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    // Rows sit one level inside the array and keys one more, hence eight spaces.
    EXPECT_TRUE(bytes.contains("\n        \"clipboard_match\""));
    EXPECT_LT(bytes.indexOf("\"mode\""), bytes.indexOf("\"release_to_visible_ms\""));
}

TEST_F(DictationBenchmarkTest, TheQueryChoosesModesRunsAndAudioLength)
{
    using M = DictationMode;
    const QString base = QStringLiteral("pelmorvoice://diagnostic/benchmark?");
    // Unlike the try-it parser, unknown names are dropped one by one; names stay case-sensitive,
    // empty entries are skipped and only the first mode item is read.
    const QList<std::pair<const char*, QList<M>>> modes {
        { "", { M::bilingual, M::english } },
        { "mode=english,foo", { M::english } },
        { "mode=,", {} },
        { "mode=", {} },
        { "mode=English", {} },
        { "mode=english,,bilingual&mode=bilingual", { M::english, M::bilingual } },
    };
    for (const auto& [query, expected] : modes)
        EXPECT_EQ(DictationBenchmark::modes(QUrl(base + query)), expected) << query;

    // Runs per mode default to 10 and clamp to 1..20; a leading + is accepted and a minus is
    // clamped up to 1, while fractions, spaces, empty values and numbers too large to parse fall
    // back to 10.
    const QList<std::pair<const char*, int>> runs {
        { "", 10 },      { "n=0", 1 },   { "n=99", 20 }, { "n=x", 10 },  { "n=+5", 5 },
        { "n=-3", 1 },   { "n=7.5", 10 }, { "n= 5", 10 }, { "n=", 10 },   { "n=99999999999999999999", 10 },
    };
    for (const auto& [query, expected] : runs)
        EXPECT_EQ(DictationBenchmark::runsPerMode(QUrl(base + query)), expected) << query;

    // Bytes cycle through 0..250, so a copy out of step with the fixture's start would show at the
    // checked offsets.
    QByteArray pcm;
    for (int index = 0; index < 1000; ++index)
        pcm.append(char(index % 251));
    // Length is seconds × 48000 bytes: 2.5 → 120000, 0.01 → 480, and 900 is capped at 600 s,
    // 28800000 bytes; zero, negative, non-numeric and nan leave the 1000-byte fixture unchanged.
    const QList<std::pair<const char*, qsizetype>> lengths {
        { "", 1000 },           { "seconds=2.5", 120'000 }, { "seconds=900", 28'800'000 }, { "seconds=-1", 1000 },
        { "seconds=0", 1000 },  { "seconds=abc", 1000 },    { "seconds=nan", 1000 },       { "seconds=0.01", 480 },
    };
    for (const auto& [query, expected] : lengths) {
        const QByteArray audio = DictationBenchmark::audioFor(pcm, QUrl(base + query));
        ASSERT_EQ(audio.size(), expected) << query;
        // The fixture repeated from its start, the last copy cut short.
        for (qsizetype at : { qsizetype(0), std::min(qsizetype(999), expected - 1), expected - 1 })
            EXPECT_EQ(audio.at(at), pcm.at(at % 1000)) << query << " at " << at;
    }
    // An empty fixture stays empty whatever length is asked.
    EXPECT_TRUE(DictationBenchmark::audioFor(QByteArray(), QUrl(base + "seconds=3")).isEmpty());

    // Through a run: English only, once, 2.5 s of audio.
    const std::optional<QJsonArray> rows = run(base + "mode=english,foo&n=0&seconds=2.5");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->at(0).toObject().value("mode").toString(), "english");
    EXPECT_DOUBLE_EQ(rows->at(0).toObject().value("source_audio_seconds").toDouble(), 2.5);
    EXPECT_EQ(replays.replays, (QList<std::pair<M, qsizetype>> { { M::english, 120'000 } }));

    // No mode left: an empty array, and no turn.
    const std::optional<QJsonArray> none = run(base + "mode=,");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_EQ(replays.replays.size(), 1);
}

TEST_F(DictationBenchmarkTest, WhatCannotRunWritesNoFile)
{
    // A valid WAV at 16 kHz and a 20-byte file shorter than any header, both loadable by name yet
    // expected to be rejected.
    fixtures.insert(QStringLiteral("narrow"), wavFile(QByteArray(3200, 'p'), 16'000));
    fixtures.insert(QStringLiteral("stub"), QByteArray(20, 'h'));
    struct Case {
        const char* what;
        QString query;
        bool realEngine = true;
    };
    // Each case must end with no file, no replay, no activation and the benchmark not running;
    // names with a path, capitals or over 64 characters are rejected.
    const QList<Case> cases {
        { "slack is not running", "target=slack" },
        { "a target outside the table", "target=notepad" },
        { "the stand-in engine", "", false },
        { "a fixture name with a path", "fixture=../x" },
        { "a fixture name with capitals", "fixture=Mixed" },
        { "a fixture name too long", QStringLiteral("fixture=") + QString(65, QLatin1Char('a')) },
        { "a fixture that is not there", "fixture=missing" },
        { "a fixture recorded at 16 kHz", "fixture=narrow" },
        { "a fixture shorter than its header", "fixture=stub" },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        // Set per case, so only the engine case runs without a real engine.
        replays.real = item.realEngine;
        fixturesAsked.clear();
        EXPECT_FALSE(run(QStringLiteral("pelmorvoice://diagnostic/benchmark?") + item.query));
        EXPECT_TRUE(replays.replays.isEmpty());
        EXPECT_TRUE(workspace.activations().isEmpty());
        EXPECT_FALSE(benchmark().isRunning());
    }
    // Only checked names are looked up.
    EXPECT_FALSE(fixturesAsked.contains("../x"));
}

TEST_F(DictationBenchmarkTest, TheFirstRunningApplicationOfTheNameWins)
{
    const RunningApplication gedit { 4200, QStringLiteral("org.gnome.gedit"), {} };
    const RunningApplication textEditor { 4300, QStringLiteral("org.gnome.TextEditor"), {} };
    // The desktop lists mousepad, gedit, then TextEditor, yet TextEditor is activated, so the
    // target's own name order decides which running application wins.
    workspace.setRunningApplications({ editor, gedit, textEditor });
    reader.setFocusedElement(textEditor.processID, editorField);
    ASSERT_TRUE(run(QStringLiteral("pelmorvoice://diagnostic/benchmark?n=1&mode=english")));
    ASSERT_FALSE(workspace.activations().isEmpty());
    EXPECT_EQ(workspace.activations().first(), textEditor) << "the table's order, not the desktop's";
}

TEST_F(DictationBenchmarkTest, FailedRunsBecomeRowsOfTheirReason)
{
    struct Case {
        const char* what;
        std::function<void()> script;
        QString error;
        // How long the run takes in virtual time, at least.
        double seconds;
    };
    // A refused start takes only the first 0.6 s; an engine failure adds the 0.2 s outcome delay
    // and 0.7 s; no visible text waits 45 s before its 0.7 s.
    const QList<Case> cases {
        { "the turn does not start", [this] { replays.refuse = true; }, "start", 0.6 },
        { "the engine fails the turn",
          [this] {
              replays.outcome = [this] { engine.currentState = EngineState::failed(EngineError::network("offline")); };
          },
          "network(\"offline\")", 0.6 + 0.2 + 0.7 },
        { "nothing comes back", [this] { replays.outcome = {}; }, "timeout", 0.6 + 45 + 0.7 },
        { "the paste replaced the field's text",
          [this] {
              // Replacing the whole field with the spoken text drops "Draft", and the run times
              // out as if the text never showed.
              replays.outcome = [this] {
                  engine.currentState = EngineState::pasted(spoken);
                  reader.setValue(editorField, spoken);
              };
          },
          "timeout", 0.6 + 45 + 0.7 },
        { "the text never shows",
          [this] { replays.outcome = [this] { engine.currentState = EngineState::pasted(spoken); }; }, "timeout",
          0.6 + 45 + 0.7 },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        // Each case restores refusal off, the default outcome and "Draft" before its script, so
        // cases do not leak into one another.
        replays.refuse = false;
        replays.outcome = [this] { deliver(spoken); };
        reader.setValue(editorField, QStringLiteral("Draft"));
        item.script();
        const double started = scheduler.now();
        const std::optional<QJsonArray> rows = run(QStringLiteral("pelmorvoice://diagnostic/benchmark?mode=english&n=1"));
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1);
        // A failed row holds only mode, run and error.
        EXPECT_EQ(rows->at(0).toObject(), (QJsonObject { { "mode", "english" }, { "run", 0 }, { "error", item.error } }));
        EXPECT_GE(scheduler.now() - started, item.seconds - 0.001);
        EXPECT_LT(scheduler.now() - started, item.seconds + 0.01);
    }
}

TEST_F(DictationBenchmarkTest, TheClipboardMatchesOnlyWhenItHoldsThePastedText)
{
    // The user copies other text right after the paste, so the field is verified but the clipboard
    // no longer matches.
    replays.outcome = [this] {
        deliver(spoken);
        pasteboard.copyTextByUser(QStringLiteral("the user's own words"));
    };
    const std::optional<QJsonArray> rows = run(QStringLiteral("pelmorvoice://diagnostic/benchmark?mode=bilingual&n=2"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2);
    EXPECT_EQ(rows->at(0).toObject().value("clipboard_match").toBool(true), false);
    EXPECT_EQ(rows->at(0).toObject().value("verified").toBool(false), true);

    // An empty clipboard also counts as no match.
    replays.outcome = [this] {
        deliver(spoken);
        pasteboard.clear();
    };
    const std::optional<QJsonArray> cleared = run(QStringLiteral("pelmorvoice://diagnostic/benchmark?mode=bilingual&n=1"));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->at(0).toObject().value("clipboard_match").toBool(true), false);
}

TEST_F(DictationBenchmarkTest, ASecondURLDuringARunIsRefusedAndTheFirstRunGoesOn)
{
    // Captures log output to check the busy message.
    auto sink = TestLogSink::install();
    const std::optional<TaskHandle<void>> first
        = benchmark().start(QUrl(QStringLiteral("pelmorvoice://diagnostic/benchmark?mode=english&n=3")));
    ASSERT_TRUE(first);
    // One virtual second in, the first run is mid-turn; a second start returns nullopt and logs
    // "dictation_benchmark_busy" in the app category.
    scheduler.advance(1.0);
    ASSERT_TRUE(benchmark().isRunning());
    EXPECT_FALSE(benchmark().start(QUrl(QStringLiteral("pelmorvoice://diagnostic/benchmark?mode=bilingual&n=1"))));
    EXPECT_TRUE(sink->contains(QStringLiteral("dictation_benchmark_busy"), QStringLiteral("app")));

    // The refused URL leaves no trace: three English rows, all verified at 201 ms, and only three
    // replays.
    ASSERT_TRUE(finish(*first));
    EXPECT_FALSE(benchmark().isRunning());
    QFile file(resultPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray rows = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(rows.size(), 3);
    for (const QJsonValue& row : rows) {
        EXPECT_EQ(row.toObject().value("mode").toString(), "english");
        EXPECT_EQ(row.toObject().value("verified").toBool(false), true);
        EXPECT_DOUBLE_EQ(row.toObject().value("release_to_visible_ms").toDouble(), 201.0);
    }
    EXPECT_EQ(replays.replays.size(), 3);

    // Once it has ended, the next one starts.
    EXPECT_TRUE(run(QStringLiteral("pelmorvoice://diagnostic/benchmark?mode=bilingual&n=1")));
}

TEST_F(DictationBenchmarkTest, TheBundledFixtureIsTwentyFourKilohertzMonoPCM)
{
    const std::optional<QByteArray> mixed = DictationBenchmark::bundledFixture(QStringLiteral("mixed"));
    ASSERT_TRUE(mixed);
    // pcmOf drops exactly the 44-byte header; over 48000 PCM bytes is over one second, and
    // path-like or unknown names give nothing.
    const std::optional<QByteArray> pcm = DictationBenchmark::pcmOf(*mixed);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->size(), mixed->size() - 44);
    EXPECT_GT(pcm->size(), 48'000);
    EXPECT_FALSE(DictationBenchmark::bundledFixture(QStringLiteral("../fixtures/mixed")));
    EXPECT_FALSE(DictationBenchmark::bundledFixture(QStringLiteral("absent")));
}

TEST_F(DictationBenchmarkTest, TextThatShowsAfterThePastedStateEndedStillCounts)
{
    // The engine says "pasted" for a moment only; the field may show the text later.
    replays.outcome = [this] {
        engine.currentState = EngineState::pasted(spoken);
        scheduler.after(0.1, [this] { engine.currentState = EngineState::idle(); });
        scheduler.after(0.3, [this] { reader.setValue(editorField, QStringLiteral("Draft ") + spoken); });
    };
    const std::optional<QJsonArray> rows = run(QStringLiteral("pelmorvoice://diagnostic/benchmark?mode=english&n=1"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->at(0).toObject().value("verified").toBool(false), true);
    EXPECT_NEAR(rows->at(0).toObject().value("release_to_visible_ms").toDouble(), 501.0, 0.11);
}
