/*
 * Exercises the in-memory recovery store, which keeps each dictation turn's metadata and audio
 * under an id and takes start times from a fake clock. The tests follow a turn through its life.
 * begin opens a writer, appendAudio adds bytes, and update records texts, an error code and
 * completion. closeWriter ends writing, and remove or purge may then delete the entry. Failures
 * come back as RecoveryStoreError kinds, either for misuse such as unknown or duplicate ids, or
 * injected through setFailAppends and setFailBegin.
 */
#include "DictationEngine/fake/InMemoryRecoveryStore.h"
#include "Platform/fake/FakeScheduler.h"

#include <gtest/gtest.h>

namespace {

// Runs the operation and returns the kind it throws. When nothing is thrown, the test is marked
// failed and system is returned only so the comparison has a value.
RecoveryStoreError::Kind failureKind(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const RecoveryStoreError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "expected a RecoveryStoreError";
    return RecoveryStoreError::Kind::system;
}

class InMemoryRecoveryStoreTest : public ::testing::Test {
protected:
    void begin(const QString& id)
    {
        // Every turn begins with the same mode and app, so the tests differ only by id.
        store.begin(id, DictationMode::bilingual, QStringLiteral("Slack"), QStringLiteral("com.slack.Slack"),
                    std::nullopt);
    }

    FakeClock clock;
    InMemoryRecoveryStore store { clock };
};

} // namespace

TEST_F(InMemoryRecoveryStoreTest, KeepsATurnUntilItIsCompleteAndClosed)
{
    begin(QStringLiteral("A"));
    store.appendAudio(QByteArray(48'000, 'a'), QStringLiteral("A"));
    store.appendAudio(QByteArray(10, 'b'), QStringLiteral("A"));
    // A second begin with an id already in use is refused.
    EXPECT_EQ(failureKind([&] { begin(QStringLiteral("A")); }), RecoveryStoreError::Kind::fileWriteFileExists);

    // Complete with final text while the writer is open: the audio stays.
    store.update(QStringLiteral("A"), QStringLiteral("raw"), QStringLiteral("final"), std::nullopt, true);
    EXPECT_TRUE(store.hasAudio(QStringLiteral("A")));
    // While the writer is still open, remove leaves the entry in place.
    store.remove(QStringLiteral("A"));
    EXPECT_TRUE(store.hasEntry(QStringLiteral("A")));

    store.closeWriter(QStringLiteral("A"));
    // Passing 48,000 skips the first append's bytes and gives back only the 10 bytes of the
    // second.
    EXPECT_EQ(store.readAudio(QStringLiteral("A"), 48'000), QByteArray(10, 'b'));
    // Completing after closeWriter, with the final text stored earlier, drops the audio; after
    // that, remove deletes the entry.
    store.update(QStringLiteral("A"), std::nullopt, std::nullopt, std::nullopt, true);
    EXPECT_FALSE(store.hasAudio(QStringLiteral("A")));
    store.remove(QStringLiteral("A"));
    EXPECT_FALSE(store.hasEntry(QStringLiteral("A")));
}

TEST_F(InMemoryRecoveryStoreTest, FailuresAndErrorCodes)
{
    EXPECT_EQ(failureKind([&] { store.appendAudio("x", QStringLiteral("nobody")); }),
              RecoveryStoreError::Kind::fileWriteUnknown);
    EXPECT_EQ(failureKind([&] { store.update(QStringLiteral("nobody"), std::nullopt, std::nullopt, std::nullopt, true); }),
              RecoveryStoreError::Kind::fileReadNoSuchFile);

    begin(QStringLiteral("B"));
    // removeAll refuses while B's writer is still open.
    EXPECT_EQ(failureKind([&] { store.removeAll(); }), RecoveryStoreError::Kind::fileWriteNoPermission);
    store.update(QStringLiteral("B"), std::nullopt, std::nullopt, QStringLiteral("stt_final_timeout"), std::nullopt);
    EXPECT_EQ(store.records().value(0).errorCode, QStringLiteral("stt_final_timeout"));
    // Completing clears the error; an empty final text keeps the audio.
    store.closeWriter(QStringLiteral("B"));
    store.update(QStringLiteral("B"), std::nullopt, std::nullopt, std::nullopt, true);
    EXPECT_EQ(store.records().value(0).errorCode, std::nullopt);
    EXPECT_TRUE(store.hasAudio(QStringLiteral("B")));

    store.setFailAppends(true);
    begin(QStringLiteral("C"));
    // Injected failures report the system kind.
    EXPECT_EQ(failureKind([&] { store.appendAudio("x", QStringLiteral("C")); }), RecoveryStoreError::Kind::system);
    store.setFailBegin(true);
    EXPECT_EQ(failureKind([&] { begin(QStringLiteral("D")); }), RecoveryStoreError::Kind::system);
}

TEST_F(InMemoryRecoveryStoreTest, ListsNewestFirstAndPurgesBySevenDays)
{
    begin(QStringLiteral("old"));
    store.closeWriter(QStringLiteral("old"));
    // Moves the clock on ten seconds, so "new" starts after "old" and is listed first.
    clock.setUptime(clock.uptime() + 10);
    begin(QStringLiteral("new"));
    store.appendAudio(QByteArray(4'800, 'n'), QStringLiteral("new"));

    const QList<DictationRecoveryRecord> records = store.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].id, QStringLiteral("new"));
    EXPECT_EQ(records[0].audioBytes, 4'800);
    EXPECT_EQ(records[0].appName, QStringLiteral("Slack"));

    const QDateTime started = records[1].startedAt;
    const double week = 604'800;
    // purge(maxAge, protected ids, now) deletes only entries strictly older than maxAge and
    // returns how many it deleted; 700,000 s is past the 604,800 s week.
    EXPECT_EQ(store.purge(week, {}, started.addSecs(604'800)), 0); // exactly seven days stays
    EXPECT_EQ(store.purge(week, { QStringLiteral("old") }, started.addSecs(700'000)), 0);
    // "new" is still capturing and is never purged.
    EXPECT_EQ(store.purge(week, {}, started.addSecs(700'000)), 1);
    EXPECT_FALSE(store.hasEntry(QStringLiteral("old")));
    EXPECT_TRUE(store.hasEntry(QStringLiteral("new")));
}
