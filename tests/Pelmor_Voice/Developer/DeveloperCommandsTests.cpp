// The developer's try-it run, meeting diagnostic and tidy fixture benchmark, in virtual time.
#include "Pelmor_Voice/Menu/ShellTestDoubles.h"

#include "Pelmor_Voice/DeveloperCommands.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "DictationEngine/TidyError.h"
#include "Platform/fake/FakeScheduler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Builds DeveloperCommands from plain fields and lambdas, so each test sets those fields first and
// every collaborator reads them when called; the journal collects hook, auth, engine and meeting
// calls in their order.
class DeveloperCommandsTest : public ::testing::Test {
protected:
    // Each call replaces the previous DeveloperCommands, so fields changed between calls take
    // effect on the next make(); the lambdas capture this and read the fields at call time, not
    // when make() runs.
    DeveloperCommands& make()
    {
        DeveloperCommands::TryItHooks hooks;
        hooks.startEngine = [this] { journal << "hook.startEngine"; };
        hooks.openOnboardingAtTryIt = [this] { journal << "hook.openTryIt"; };
        hooks.tryText = [this]() -> std::optional<QString> { return tryText; };
        hooks.setTryText = [this](const QString& text) { tryText = text; };
        // Continuing needs try text that is present and non-empty; the silent-watch test expects
        // can_continue false even though tryText starts as "left over".
        hooks.canContinue = [this]() -> std::optional<bool> { return tryText && !tryText->isEmpty(); };
        commands = std::make_unique<DeveloperCommands>(
            DeveloperCommands::Collaborators{
                scheduler, flags, engine, engineCommands, folder.path(),
                [this] { return fixture; }, [this] { return authorized; }, [this] { return secretPresent; },
                [this]() -> QCoro::Task<void> {
                    // Sign-in journals its attempt and then always throws, so tests can check both
                    // that it was tried and that its failure leaves the rest of the run unchanged.
                    journal << "auth.signIn";
                    throw std::runtime_error("no browser");
                    co_return;
                },
                [this] { return frontmost; }, 4242, []() -> QCoro::Task<bool> { co_return true; }, [this] { journal << "activate"; },
                [this]() -> MeetingCoordinating* { return &meetings; }, "77",
                [this](QUrl, QString text) -> QCoro::Task<TidyResult> {
                    // Counts every tidy request, including the ones that throw.
                    ++tidyCalls;
                    if (tidyFails)
                        throw TidyError::failed(QStringLiteral("backend down"));
                    // Moves virtual time 1.23456 s forward inside the request, which the benchmark
                    // reports as elapsed_ms 1234.6.
                    scheduler.fakeClock().setUptime(scheduler.now() + 1.23456);
                    // text is the lambda's own parameter, so replace edits only the returned
                    // result; with dropItem each "1037" loses four characters, 9223 → 9219 for the
                    // fixture, and the result is marked true, which the benchmark reports as
                    // changed.
                    co_return TidyResult{text.replace(QStringLiteral("1037"), dropItem ? QString() : "1037"), true};
                }},
            hooks);
        return *commands;
    }

    // Files resolve inside the temporary folder that DeveloperCommands receives as its result
    // folder.
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    // Returns a null document when the file is missing, so array() or object() on it comes out
    // empty and "no file" reads as no rows.
    QJsonDocument result(const QString& name) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll());
    }

    // Runs a try-it URL to its end in virtual time; its result file is written on a
    // worker thread, so the end is awaited on the real event loop.
    QJsonArray tryIt(const QString& url)
    {
        auto task = make().startTryItCheck(QUrl(url));
        // Each step fires the earliest virtual timer, or runs pending work when none is due; the
        // 100000 cap keeps a stuck run from looping forever.
        for (int i = 0; i < 100000 && !task.isFinished(); ++i) {
            if (!scheduler.runNextTimer())
                scheduler.runPending();
        }
        // A run that never finishes fails here, after the real-loop wait.
        EXPECT_TRUE(finishes(task));
        return result(DeveloperCommands::tryItFileName()).array();
    }

    // Polls until the task is done, draining pending scheduler work on each check so continuations
    // posted back from the worker thread can run.
    bool finishes(const TaskHandle<void>& task)
    {
        return TestEnvironment::waitUntil([&] {
            scheduler.runPending();
            return task.isFinished();
        });
    }

    // Removed with the fixture, so each test starts with no result files.
    QTemporaryDir folder;
    FakeScheduler scheduler;
    QStringList journal;
    JournalingEngine engine{journal};
    FakeEngineCommands engineCommands{journal};
    FakeMeetingCoordinator meetings{journal, scheduler};
    ShellSessionFlags flags;
    // A 44-byte header of 'h' followed by 960 bytes of 'p'; the replay is expected to receive only
    // the 960 bytes after the header.
    std::optional<QByteArray> fixture = QByteArray(44, 'h') + QByteArray(960, 'p');
    std::optional<QString> tryText = QString("left over");
    // Equals the 4242 handed to the collaborators, and the record then reports front_is_us true.
    std::optional<qint64> frontmost = 4242;
    bool authorized = true;
    bool secretPresent = false;
    bool tidyFails = false;
    bool dropItem = false;
    int tidyCalls = 0;
    std::unique_ptr<DeveloperCommands> commands;
};

} // namespace

// An absent, empty or unrelated query gives bilingual then English; empty entries are skipped and
// repeats kept, names are case-sensitive and one unknown name empties the whole list; only the
// first mode item is read.
TEST_F(DeveloperCommandsTest, TryItModesComeFromTheModeItem)
{
    using M = DictationMode;
    const QList<std::pair<const char*, QList<M>>> cases{
        {"pelmorvoice://diagnostic/tryit", {M::bilingual, M::english}},
        {"pelmorvoice://diagnostic/tryit?mode=", {M::bilingual, M::english}},
        {"pelmorvoice://diagnostic/tryit?other=1", {M::bilingual, M::english}},
        {"pelmorvoice://diagnostic/tryit?mode=english,,bilingual", {M::english, M::bilingual}},
        {"pelmorvoice://diagnostic/tryit?mode=english,english", {M::english, M::english}},
        {"pelmorvoice://diagnostic/tryit?mode=English,klingon", {}},
        {"pelmorvoice://diagnostic/tryit?mode=bilingual&mode=english", {M::bilingual}},
    };
    for (const auto& [url, modes] : cases)
        EXPECT_EQ(DeveloperCommands::tryItModes(QUrl(url)), modes) << url;
}

// The default is 20 s; numbers are clamped, 2 → 5 and 600 → 120, fractions are kept, and any value
// that is not wholly a number, such as "9x" or "", falls back to 20.
TEST_F(DeveloperCommandsTest, MeetingDiagnosticSecondsAreHeldBetweenFiveAndOneHundredTwenty)
{
    const QList<std::pair<const char*, double>> cases{
        {"pelmorvoice://diagnostic/meeting", 20},          {"pelmorvoice://diagnostic/meeting?seconds=2", 5},
        {"pelmorvoice://diagnostic/meeting?seconds=600", 120}, {"pelmorvoice://diagnostic/meeting?seconds=abc", 20},
        {"pelmorvoice://diagnostic/meeting?seconds=12.5", 12.5}, {"pelmorvoice://diagnostic/meeting?seconds=", 20},
        {"pelmorvoice://diagnostic/meeting?seconds=9x", 20}};
    for (const auto& [url, seconds] : cases)
        EXPECT_DOUBLE_EQ(DeveloperCommands::meetingDiagnosticSeconds(QUrl(url)), seconds) << url;
}

TEST_F(DeveloperCommandsTest, ATurnWhoseTextArrivesIsRecorded)
{
    // The text arrives 2 s after the replay starts, so ms must land in 2000..2099.
    engineCommands.onReplayStarted = [this] {
        scheduler.after(2.0, [this] { tryText = QStringLiteral("안녕 hello"); });
    };
    const QJsonArray records = tryIt("pelmorvoice://diagnostic/tryit?mode=english");
    ASSERT_EQ(records.size(), 1);
    const QJsonObject record = records[0].toObject();
    EXPECT_EQ(record.value("mode").toString(), "english");
    EXPECT_EQ(record.value("text").toString(), QStringLiteral("안녕 hello"));
    EXPECT_TRUE(record.value("ok").toBool());
    EXPECT_TRUE(record.value("front_is_us").toBool());
    EXPECT_TRUE(record.value("ax").toBool());
    EXPECT_TRUE(record.value("can_continue").toBool());
    EXPECT_GE(record.value("ms").toInt(), 2000);
    EXPECT_LT(record.value("ms").toInt(), 2100);
    EXPECT_FALSE(record.contains("error"));
    // The engine starts and the try-it page opens before the app is activated, and only after that
    // is the recording replayed.
    EXPECT_EQ(journal.mid(0, 3), (QStringList{"hook.startEngine", "hook.openTryIt", "activate"}));
    EXPECT_EQ(journal.at(3), QStringLiteral("engine.replay:english:960")) << "the samples after the header";

    const QString file = path(DeveloperCommands::tryItFileName());
    // The file must be owner-only (0600), pretty-printed, with keys sorted: "ax" before
    // "can_continue" before "text".
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    EXPECT_TRUE(bytes.contains("\n    ")) << "pretty-printed";
    EXPECT_LT(bytes.indexOf("\"ax\""), bytes.indexOf("\"can_continue\"")) << "keys in sorted order";
    EXPECT_LT(bytes.indexOf("\"can_continue\""), bytes.indexOf("\"text\""));
}

TEST_F(DeveloperCommandsTest, TwentyRefusedStartsRecordStartAndTakeAboutTenSeconds)
{
    // Every replay is refused here: the test expects 20 attempts per mode, 40 in all, and records
    // holding only mode, error "start" and signed_in false because authorization is off.
    engineCommands.failingReplays = -1;
    authorized = false;
    // Per mode 0.8 + 19 × 0.5 = 10.3 s, so both modes take 20.6 s of virtual time, within 0.01 s.
    const double started = scheduler.now();
    const QJsonArray records = tryIt("pelmorvoice://diagnostic/tryit");
    EXPECT_EQ(engineCommands.replayCalls, 40);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].toObject(), (QJsonObject{{"mode", "bilingual"}, {"error", "start"}, {"signed_in", false}}));
    EXPECT_EQ(records[1].toObject(), (QJsonObject{{"mode", "english"}, {"error", "start"}, {"signed_in", false}}));
    // 0.8 s to settle, then 19 pauses of 0.5 s, per mode
    EXPECT_NEAR(scheduler.now() - started, 2 * (0.8 + 19 * 0.5), 0.01);
}

TEST_F(DeveloperCommandsTest, ATurnStartedOnALaterAttemptKeepsTheFirstStartTime)
{
    // Three refused replays, then one that starts; the held state set on start becomes error
    // "held", and ms counts from the first attempt, so three 0.5 s pauses give at least 1500.
    engineCommands.failingReplays = 3;
    engineCommands.onReplayStarted = [this] { engine.currentState = EngineState::held("kept"); };
    const QJsonArray records = tryIt("pelmorvoice://diagnostic/tryit?mode=bilingual");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(engineCommands.replayCalls, 4);
    EXPECT_EQ(records[0].toObject().value("error").toString(), "held");
    EXPECT_GE(records[0].toObject().value("ms").toInt(), 1500) << "three pauses before the start";
}

TEST_F(DeveloperCommandsTest, WatchingEndsAfterFifteenSecondsOrAtAFailure)
{
    // With no text arriving the watch runs its full 15 s: ms in 15000..15099, neither ok nor
    // error, and can_continue false despite the leftover try text.
    const QJsonArray silent = tryIt("pelmorvoice://diagnostic/tryit?mode=english");
    ASSERT_EQ(silent.size(), 1);
    const QJsonObject record = silent[0].toObject();
    EXPECT_GE(record.value("ms").toInt(), 15000);
    EXPECT_LT(record.value("ms").toInt(), 15100);
    EXPECT_FALSE(record.contains("ok"));
    EXPECT_FALSE(record.contains("error"));
    EXPECT_FALSE(record.value("can_continue").toBool());

    // Resets the count for the second run; a failed engine state ends the watch early and the
    // record's error is that engine error written as text.
    engineCommands.replayCalls = 0;
    engineCommands.onReplayStarted = [this] {
        engine.currentState = EngineState::failed(EngineError::server(QStringLiteral("stt_final_timeout")));
    };
    const QJsonArray failed = tryIt("pelmorvoice://diagnostic/tryit?mode=bilingual");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].toObject().value("error").toString(), QStringLiteral("server(\"stt_final_timeout\")"));
}

TEST_F(DeveloperCommandsTest, TheTryItRunStopsSilentlyWhenItCannotRun)
{
    // Three preconditions each stop the run before any hook, file or engine call: an active
    // meeting capture, an engine that is not real, and no fixture.
    const auto noFile = [this] { return !QFile::exists(path(DeveloperCommands::tryItFileName())); };
    flags.meetingCaptureActive = true;
    tryIt("pelmorvoice://diagnostic/tryit");
    EXPECT_TRUE(noFile());
    // Clears meetingCaptureActive so only the next condition is in play.
    flags = {};
    engineCommands.real = false;
    tryIt("pelmorvoice://diagnostic/tryit");
    EXPECT_TRUE(noFile()) << "the stand-in engine";
    engineCommands.real = true;
    fixture.reset();
    tryIt("pelmorvoice://diagnostic/tryit");
    EXPECT_TRUE(noFile()) << "no fixture";
    EXPECT_TRUE(journal.isEmpty());

    // A 100-byte fixture, a failed sign-in with a secret present, and a mode list with no known
    // name: sign-in is tried, the engine still starts and the page still opens, but nothing is
    // activated or replayed and [] is written.
    fixture = QByteArray(100, 'x');
    authorized = false;
    secretPresent = true;
    EXPECT_EQ(tryIt("pelmorvoice://diagnostic/tryit?mode=none"), QJsonArray());
    EXPECT_EQ(journal, (QStringList{"auth.signIn", "hook.startEngine", "hook.openTryIt"}))
        << "a failed sign-in changes nothing; no mode still starts the engine and writes []";
}

TEST_F(DeveloperCommandsTest, TheMeetingDiagnosticRecordsForItsDurationUnlessBusy)
{
    // Builds the instance that the direct runMeetingDiagnostic calls below share.
    make();
    // While the coordinator is busy the diagnostic finishes without touching the meeting.
    meetings.busy = true;
    auto busy = commands->runMeetingDiagnostic(QUrl("pelmorvoice://diagnostic/meeting?seconds=8"));
    scheduler.advance(10);
    EXPECT_TRUE(busy.isFinished());
    EXPECT_TRUE(journal.isEmpty());

    meetings.busy = false;
    auto run = commands->runMeetingDiagnostic(QUrl("pelmorvoice://diagnostic/meeting?seconds=8"));
    // Recording starts at once and stops only after the full 8 s: 7.9 s is too early, 8.1 s is
    // enough.
    scheduler.advance(7.9);
    EXPECT_EQ(journal, (QStringList{"meetings.startRecording"}));
    scheduler.advance(0.2);
    EXPECT_EQ(journal, (QStringList{"meetings.startRecording", "meetings.stopRecording"}));
    EXPECT_TRUE(run.isFinished());

    journal.clear();
    // A start that ends in the failed phase leaves nothing to stop, even 30 s on, past the default
    // 20.
    meetings.phaseAfterStart = MeetingPhase::failed;
    auto failed = commands->runMeetingDiagnostic(QUrl("pelmorvoice://diagnostic/meeting"));
    scheduler.advance(30);
    EXPECT_EQ(journal, (QStringList{"meetings.startRecording"})) << "nothing to stop";

    journal.clear();
    meetings.phaseAfterStart = MeetingPhase::recording;
    auto stoppedByHand = commands->runMeetingDiagnostic(QUrl("pelmorvoice://diagnostic/meeting?seconds=8"));
    // Setting the phase to idle before the timer ends makes the diagnostic skip its stop.
    meetings.currentPhase = MeetingPhase::idle; // the menu's meeting item stopped it
    scheduler.advance(10);
    EXPECT_TRUE(stoppedByHand.isFinished());
    EXPECT_EQ(journal, (QStringList{"meetings.startRecording"})) << "stopped meanwhile: not stopped again";
}

TEST_F(DeveloperCommandsTest, TheTidyFixtureHasItsSizeAndItsItemNumbers)
{
    // The fixture counts 9223 grapheme clusters and 1500 whitespace-separated words, numbers its
    // items 1000 to 1074, 75 in all, and has 74 blank-line breaks.
    const QString text = DeveloperCommands::tidyFixtureText();
    EXPECT_EQ(DeveloperCommands::graphemeCount(text), 9223);
    EXPECT_EQ(DeveloperCommands::wordCount(text), 1500);
    EXPECT_TRUE(text.startsWith("Please review item 1000 and confirm"));
    EXPECT_TRUE(text.endsWith("item 1074 and confirm the schedule before Friday. The team needs this update for the "
                              "next planning meeting."));
    EXPECT_EQ(text.count("\n\n"), 74);
    EXPECT_TRUE(DeveloperCommands::allItemNumbersPreserved(text));
    // Removing a single item number is enough to fail the check.
    EXPECT_FALSE(DeveloperCommands::allItemNumbersPreserved(QString(text).remove("1037")));

    // The bundled recording must exceed 48000 bytes, one second at 24 kHz 16-bit, with "data" at
    // offset 36 as in a 44-byte WAV header.
    const std::optional<QByteArray> recording = DeveloperCommands::bundledFixture();
    ASSERT_TRUE(recording.has_value()) << "the try-it recording is compiled in";
    EXPECT_GT(recording->size(), 24000 * 2) << "at least a second of 24 kHz 16-bit audio";
    EXPECT_EQ(recording->mid(36, 4), QByteArray("data")) << "a 44-byte header";
    // Three syllables, a space and e with a combining accent: 5 clusters from 6 code units; word
    // counting splits on any whitespace run, giving 3.
    EXPECT_EQ(DeveloperCommands::graphemeCount(QStringLiteral("한국어 e\u0301")), 5) << "clusters, not code units";
    EXPECT_EQ(DeveloperCommands::wordCount(QStringLiteral("  a \t b\n\nc ")), 3);
}

TEST_F(DeveloperCommandsTest, TheTidyBenchmarkWritesItsOutcome)
{
    make();
    // The same instance runs twice, and each pass reads the file right after its own run.
    for (const bool drop : {false, true}) {
        dropItem = drop;
        auto task = commands->startTidyFixtureBenchmark(QUrl("https://api.example.com/v1"));
        ASSERT_TRUE(finishes(task));
        const QJsonObject object = result(DeveloperCommands::tidyBenchmarkFileName()).object();
        EXPECT_EQ(object.value("source_words").toInt(), 1500);
        EXPECT_EQ(object.value("source_chars").toInt(), 9223);
        EXPECT_EQ(object.value("version").toString(), "77");
        EXPECT_TRUE(object.value("ok").toBool());
        EXPECT_TRUE(object.value("changed").toBool());
        EXPECT_EQ(object.value("result_chars").toInt(), drop ? 9219 : 9223);
        EXPECT_EQ(object.value("all_75_item_numbers_preserved").toBool(), !drop);
        // 1.23456 s from the tidy lambda is 1234.56 ms, expected as 1234.6.
        EXPECT_DOUBLE_EQ(object.value("elapsed_ms").toDouble(), 1234.6);
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path(DeveloperCommands::tidyBenchmarkFileName())).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A failed tidy keeps elapsed_ms, error, ok, the source counts and version, and writes no
    // changed, result_chars or preservation flag.
    tidyFails = true;
    auto task = commands->startTidyFixtureBenchmark(QUrl("https://api.example.com/v1"));
    ASSERT_TRUE(finishes(task));
    const QJsonObject failed = result(DeveloperCommands::tidyBenchmarkFileName()).object();
    QStringList keys = failed.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"elapsed_ms", "error", "ok", "source_chars", "source_words", "version"}));
    EXPECT_FALSE(failed.value("ok").toBool());
    EXPECT_FALSE(failed.value("error").toString().isEmpty());
}
