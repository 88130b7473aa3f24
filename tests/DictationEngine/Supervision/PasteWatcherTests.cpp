// Correction learning after a paste, in virtual time: when watches are read, what an
// edit changes, and the vocabulary upload once a term was corrected twice.
#include "DictationEngine/PasteWatcher.h"
#include "DictationEngine/CorrectionLearner.h"
#include "DictationEngine/RecentContext.h"
#include "DictationEngine/fake/FakeEngineBackend.h"
#include "DictationEngine/fake/RecordingPaster.h"
#include "DictationEngine/fake/ScriptedPipeline.h"
#include "Platform/Defaults.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Stands in for the host the watcher asks about run and turn state. Tests flip `running` and
// `active` directly, and read the fake backend and scripted pipeline afterwards to see the
// reported edits, vocabulary uploads and session staleness.
class FakeWatchHost final : public PasteWatcher::Host {
public:
    bool isRunning() const override { return running; }
    bool hasActiveTurn() const override { return active; }
    std::shared_ptr<EngineBackend> server() const override { return backend; }
    std::shared_ptr<EnginePipeline> pipeline() const override { return pipe; }

    bool running = true;
    bool active = false;
    std::shared_ptr<FakeEngineBackend> backend = std::make_shared<FakeEngineBackend>();
    std::shared_ptr<ScriptedPipeline> pipe = std::make_shared<ScriptedPipeline>();
};

// The edit replaces the misheard two-word phrase with one corrected term, so the learner has a
// single term to count across deliveries.
const QString kPasted = QStringLiteral("we deploy to cuber net today");
const QString kEdited = QStringLiteral("we deploy to Kubernetes today");

class PasteWatcherTest : public ::testing::Test {
protected:
    // Each n gives a distinct element id (":1.1", ":1.2", ...) on the same path, so every paste is
    // watched in its own field and reads can be told apart.
    static AccessibleElement field(int n)
    {
        return AccessibleElement { QStringLiteral(":1.%1").arg(n), QStringLiteral("/field") };
    }
    // Records the turn in recent context and seeds the field with the pasted text before adding
    // the watch at offset 0. The default pid of 100 is what `check(100)` matches in the tests
    // below.
    void paste(const QString& id, int n, std::optional<qint64> pid = 100)
    {
        recent.record(id, kPasted, kPasted, DictationMode::bilingual, QStringLiteral("org.example.Chat"),
                      scheduler.now());
        paster.setFieldValue(field(n), kPasted);
        watcher.addWatch(id, pid, EnginePaster::Insertion { field(n), 0, kPasted });
    }
    // Runs one `checkWatches` as a task and drains the scheduler, so the check has finished before
    // the caller asserts. Going by the tests, with no pid it reads every watch old enough, with a
    // 0.3 s timeout. With a pid, as on a new turn, it reads only watches of that pid, with 0.1 s.
    void check(std::optional<qint64> pid = std::nullopt)
    {
        auto body = [this, pid](CancellationToken) -> QCoro::Task<void> { co_await watcher.checkWatches(pid); };
        TaskHandle<void>::spawn(scheduler, std::move(body));
        scheduler.runPending();
    }

    // Settings live in a temporary directory so nothing persists between tests. The watcher is
    // declared last because it is built from references to every member above it.
    QTemporaryDir dir;
    Defaults defaults { dir.filePath(QStringLiteral("settings.json")) };
    FakeScheduler scheduler;
    FakeWatchHost host;
    RecordingPaster paster;
    RecentContext recent;
    CorrectionLearner learner { defaults };
    PasteWatcher watcher { scheduler, host, paster, recent, learner };
};

// A watch is not read by either kind of check until it is 2 s old. At 1.9 s there are no reads;
// after 0.1 s more (2.0 s in all) the plain check reads once, with 0.3 s.
TEST_F(PasteWatcherTest, YoungWatchIsNeverRead)
{
    paste(QStringLiteral("A"), 1);
    scheduler.advance(1.9);
    check();
    check(100);
    EXPECT_TRUE(paster.fieldReads().isEmpty());
    scheduler.advance(0.1);
    check();
    EXPECT_EQ(paster.fieldReads().size(), 1);
    EXPECT_FLOAT_EQ(paster.fieldReads().first().second, 0.3f);
}

// Pids 300 and -1 match no watch, and a watch pasted without a pid never matches one. Pid 200
// reads only field 2, with the short 0.1 s timeout. All three watches stay, since no text changed.
TEST_F(PasteWatcherTest, NewTurnReadsOnlyWatchesOfItsApplicationWithTheShortTimeout)
{
    paste(QStringLiteral("A"), 1, 100);
    paste(QStringLiteral("B"), 2, 200);
    paste(QStringLiteral("C"), 3, std::nullopt);
    scheduler.advance(5);
    check(300);
    check(-1);
    EXPECT_TRUE(paster.fieldReads().isEmpty());
    check(200);
    ASSERT_EQ(paster.fieldReads().size(), 1);
    EXPECT_EQ(paster.fieldReads().first().first, field(2));
    EXPECT_FLOAT_EQ(paster.fieldReads().first().second, 0.1f);
    EXPECT_EQ(watcher.watches().size(), 3);
}

// At most three watches are kept, so T1 is evicted first when T4 arrives.
TEST_F(PasteWatcherTest, FourthPasteDropsTheOldest)
{
    for (int n = 1; n <= 4; ++n)
        paste(QStringLiteral("T%1").arg(n), n);
    ASSERT_EQ(watcher.watches().size(), 3);
    EXPECT_EQ(watcher.watches().first().id, QStringLiteral("T2"));
}

// Field 2 reads as unreadable, so B ends at the first check (119 s). A's text is unchanged, so it
// stays until it is 120 s old. With the list empty, the timer stops too.
TEST_F(PasteWatcherTest, UnchangedTextIsWatchedUntil120SecondsAndUnreadableFieldsEndAtOnce)
{
    paste(QStringLiteral("A"), 1);
    paste(QStringLiteral("B"), 2);
    paster.setFieldValue(field(2), std::nullopt); // a password field now
    scheduler.advance(119);
    check();
    ASSERT_EQ(watcher.watches().size(), 1);
    EXPECT_EQ(watcher.watches().first().id, QStringLiteral("A"));
    scheduler.advance(1);
    check();
    EXPECT_TRUE(watcher.watches().isEmpty());
    EXPECT_FALSE(watcher.isTimerRunning());
}

// The first correction sends the edit with its turn id to the backend and rewrites the
// recent-context output. It ends the watch and logs learned=0 without uploading. The identical
// second correction logs learned=1, uploads the term once and marks the pipeline session stale.
// The third adds nothing.
TEST_F(PasteWatcherTest, SameCorrectionInTwoDeliveriesLearnsTheTermOnce)
{
    auto sink = TestLogSink::install();
    paste(QStringLiteral("A"), 1);
    scheduler.advance(3);
    paster.setFieldValue(field(1), kEdited);
    check();
    EXPECT_EQ(host.backend->edits(), (QList<std::pair<QString, QString>> { { QStringLiteral("A"), kEdited } }));
    EXPECT_EQ(recent.entries().last().output, kEdited);
    EXPECT_TRUE(watcher.watches().isEmpty());
    EXPECT_TRUE(sink->contains(QStringLiteral("correction_seen learned=0")));
    EXPECT_TRUE(host.backend->vocabularyAdditions().isEmpty());

    paste(QStringLiteral("B"), 2);
    scheduler.advance(3);
    paster.setFieldValue(field(2), kEdited);
    check();
    EXPECT_TRUE(sink->contains(QStringLiteral("correction_seen learned=1")));
    EXPECT_EQ(host.backend->vocabularyAdditions(), QList<QStringList> { { QStringLiteral("Kubernetes") } });
    EXPECT_TRUE(host.pipe->sessionStale());

    // Confirmed: a third correction uploads nothing more.
    paste(QStringLiteral("C"), 3);
    scheduler.advance(3);
    paster.setFieldValue(field(3), kEdited);
    check();
    EXPECT_EQ(host.backend->vocabularyAdditions().size(), 1);
}

// The first correction only counts the term, and the second tries an upload that fails, so the
// session stays fresh. Both expected entries are upload attempts: the failed one and the
// successful retry on the third correction.
TEST_F(PasteWatcherTest, FailedUploadLeavesTheTermUnconfirmed)
{
    host.backend->setVocabularyFailure(QStringLiteral("http_500"));
    for (int n = 1; n <= 2; ++n) {
        paste(QStringLiteral("T%1").arg(n), n);
        scheduler.advance(3);
        paster.setFieldValue(field(n), kEdited);
        check();
    }
    EXPECT_FALSE(host.pipe->sessionStale());
    host.backend->setVocabularyFailure(QString());
    paste(QStringLiteral("T3"), 3);
    scheduler.advance(3);
    paster.setFieldValue(field(3), kEdited);
    check();
    // Offered again, now accepted.
    EXPECT_EQ(host.backend->vocabularyAdditions(),
              QList<QStringList>({ { QStringLiteral("Kubernetes") }, { QStringLiteral("Kubernetes") } }));
    EXPECT_TRUE(host.pipe->sessionStale());
}

// No watch is added while recent context is disabled, nor for a turn id with the "diagnostic:"
// prefix, and the timer is never started.
TEST_F(PasteWatcherTest, NothingIsWatchedWithRecentContextOffOrForSyntheticTurns)
{
    recent.setEnabled(false);
    paste(QStringLiteral("A"), 1);
    EXPECT_TRUE(watcher.watches().isEmpty());
    recent.setEnabled(true);
    paste(QStringLiteral("diagnostic:B"), 2);
    EXPECT_TRUE(watcher.watches().isEmpty());
    EXPECT_FALSE(watcher.isTimerRunning());
}

// The first paste starts the timer. The tick at 30 s falls during an active turn and reads
// nothing; the tick at 60 s reads once. `stop` both halts the timer and drops the watches.
TEST_F(PasteWatcherTest, TimerChecksEvery30SecondsButNotDuringATurn)
{
    paste(QStringLiteral("A"), 1);
    EXPECT_TRUE(watcher.isTimerRunning());
    host.active = true;
    scheduler.advance(30);
    EXPECT_TRUE(paster.fieldReads().isEmpty());
    host.active = false;
    scheduler.advance(30);
    EXPECT_EQ(paster.fieldReads().size(), 1);
    watcher.stop();
    EXPECT_FALSE(watcher.isTimerRunning());
    EXPECT_TRUE(watcher.watches().isEmpty());
}

// The check is spawned but not yet run when the list is cleared and B is pasted. Running it
// afterwards must neither bring back A nor drop B.
TEST_F(PasteWatcherTest, ClearingDuringACheckKeepsTheListEmpty)
{
    paste(QStringLiteral("A"), 1);
    scheduler.advance(3);
    paster.setFieldValue(field(1), kEdited);
    auto body = [this](CancellationToken) -> QCoro::Task<void> { co_await watcher.checkWatches(); };
    TaskHandle<void>::spawn(scheduler, std::move(body));
    watcher.clearWatches();
    paste(QStringLiteral("B"), 2);
    scheduler.runPending();
    ASSERT_EQ(watcher.watches().size(), 1);
    EXPECT_EQ(watcher.watches().first().id, QStringLiteral("B"));
}

// Each field read takes 1 s of virtual time. The timer's check at 30 s is still reading A when the
// new-turn check arrives; that second check starts no read of its own. After the delayed read
// completes, the edit is reported only once and the watch is gone.
TEST_F(PasteWatcherTest, OverlappingChecksReportOneEditOnce)
{
    paste(QStringLiteral("A"), 1);
    paster.setFieldValue(field(1), kEdited);
    paster.delayFieldReads(scheduler, 1);
    scheduler.advance(30); // the timer's check starts reading
    ASSERT_EQ(paster.fieldReads().size(), 1);
    check(100); // a new turn in the same application meanwhile
    EXPECT_EQ(paster.fieldReads().size(), 1);
    scheduler.advance(1);
    EXPECT_EQ(host.backend->edits(), (QList<std::pair<QString, QString>> { { QStringLiteral("A"), kEdited } }));
    EXPECT_TRUE(watcher.watches().isEmpty());
}

} // namespace
