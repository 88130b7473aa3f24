/*
 * Tests the dictation recovery store against a real temporary folder, where each turn id gets its
 * own folder holding audio.pcm and record.json, by reading those files back directly and by
 * checking the RecoveryStoreError kind each refused operation throws. A FakeClock gives the store
 * a fixed wall-clock base and an uptime the tests move, so start times and ages are exact.
 * waitForFlushes is called before the files are inspected so the store's writes have reached disk,
 * and restart rebuilds the store over the same root to stand for a new process after a crash or a
 * normal exit.
 */
#include "DictationEngine/DictationRecoveryStore.h"
#include "Platform/fake/FakeScheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Seven days in seconds (7 × 86,400), used both as the purge age and to shift the fake clock.
constexpr double kSevenDays = 604'800;

// Keeps the setuid, setgid and sticky bits too (mask 07777), so 0700 matches only a folder with no
// extra bits; -1 when stat fails never equals an expected mode.
int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// A failed ASSERT inside this void helper returns from the helper only, so the calling test
// carries on.
void setModificationTime(const QString& path, const QDateTime& when)
{
    struct utimbuf times {};
    times.actime = time_t(when.toSecsSinceEpoch());
    times.modtime = time_t(when.toSecsSinceEpoch());
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Reads the stored record straight from disk; a missing file or malformed JSON gives an empty
// object, so the comparisons that follow fail instead of crashing.
QJsonObject storedRecord(const QString& folder)
{
    QFile file(folder + QStringLiteral("/record.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Returns the kind of the RecoveryStoreError that the operation throws; other exception types
// propagate. When nothing is thrown, ADD_FAILURE fails the test even if the caller expected the
// system kind.
RecoveryStoreError::Kind failureKind(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const RecoveryStoreError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the operation did not fail";
    return RecoveryStoreError::Kind::system;
}

// Members initialise in declaration order, which the initialiser list relies on: temporary exists
// before root reads its path, and root before the store is built on it.
class RecoveryStoreTest : public ::testing::Test {
protected:
    RecoveryStoreTest()
        : root(temporary.path() + QStringLiteral("/PelmorVoice/DictationRecovery"))
        , store(std::make_unique<DictationRecoveryStore>(root, clock))
    {
        clock.setWallClockBase(QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC));
    }

    // Precondition: the id must be one folderName accepts, since dereferencing an empty optional
    // is undefined.
    QString folderOf(const QString& id) const { return root + QLatin1Char('/') + *DictationRecoveryStore::folderName(id); }
    QString audioOf(const QString& id) const { return folderOf(id) + QStringLiteral("/audio.pcm"); }

    // A new run over the same folder, once the old one has finished its file work.
    void restart()
    {
        // Resetting first destroys the old store before the new one opens the same folder; a
        // direct assignment would build the new store while the old one still lived.
        store.reset();
        store = std::make_unique<DictationRecoveryStore>(root, clock);
    }

    void begin(const QString& id)
    {
        // The fixed app name set here is what later tests find as appName after a restart.
        store->begin(id, DictationMode::english, QStringLiteral("Editor"), QStringLiteral("org.example.editor"),
                     std::nullopt);
    }

    QTemporaryDir temporary;
    FakeClock clock;
    QString root;
    std::unique_ptr<DictationRecoveryStore> store;
};

} // namespace

TEST_F(RecoveryStoreTest, BeginMakesAPrivateEntryNamedByTheIdsBase64)
{
    // With a zero umask, any 0700 or 0600 seen below must come from the store setting the modes
    // itself.
    const mode_t previous = ::umask(0); // permissions must not depend on the umask
    const QString id = QStringLiteral("diagnostic:?>>"); // base64 "ZGlhZ25vc3RpYzo/Pj4="
    store->begin(id, DictationMode::bilingual, std::nullopt, std::nullopt, std::nullopt);
    store->waitForFlushes();
    ::umask(previous);

    // Compared with the standard base64 in the comment above, '/' becomes '_' (a slash cannot
    // appear in a folder name) while the '=' padding stays.
    const QString folder = root + QStringLiteral("/ZGlhZ25vc3RpYzo_Pj4=");
    EXPECT_EQ(DictationRecoveryStore::folderName(id), QStringLiteral("ZGlhZ25vc3RpYzo_Pj4="));
    EXPECT_EQ(modeOf(root), 0700);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/audio.pcm")), 0600);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/record.json")), 0600);
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/audio.pcm")).size(), 0);

    const QJsonObject record = storedRecord(folder);
    EXPECT_EQ(record.value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(record.value(QStringLiteral("mode")).toString(), QStringLiteral("bilingual"));
    // Each default is the opposite of the expected value, so a missing key fails the check instead
    // of passing by default.
    EXPECT_EQ(record.value(QStringLiteral("complete")).toBool(true), false);
    EXPECT_EQ(record.value(QStringLiteral("audioBytes")).toInteger(-1), 0);
    EXPECT_EQ(record.value(QStringLiteral("rawText")).toString(QStringLiteral("?")), QString());
    // Optional values that were not given are left out of the record, not written as null.
    EXPECT_FALSE(record.contains(QStringLiteral("appName")));
    EXPECT_FALSE(record.contains(QStringLiteral("errorCode")));
}

TEST_F(RecoveryStoreTest, BeginTwiceFailsAndLeavesTheFirstEntryAsItWas)
{
    begin(QStringLiteral("T1"));
    store->appendAudio(QByteArray(100, 'a'), QStringLiteral("T1"));
    store->waitForFlushes();
    const QJsonObject before = storedRecord(folderOf(QStringLiteral("T1")));

    // The second begin finds the folder already there and throws without touching the first
    // entry's record or audio.
    EXPECT_EQ(failureKind([&] { begin(QStringLiteral("T1")); }), RecoveryStoreError::Kind::fileWriteFileExists);

    store->waitForFlushes();
    EXPECT_EQ(storedRecord(folderOf(QStringLiteral("T1"))), before);
    EXPECT_EQ(QFileInfo(audioOf(QStringLiteral("T1"))).size(), 100);
    store->appendAudio(QByteArray(10, 'b'), QStringLiteral("T1")); // the first writer still works
    store->waitForFlushes();
    EXPECT_EQ(QFileInfo(audioOf(QStringLiteral("T1"))).size(), 110);

    // Nor after a restart: an old entry is never appended to again.
    store->closeWriter(QStringLiteral("T1"));
    // The rebuilt store has no writer for T1 yet still refuses, because the folder itself exists.
    restart();
    EXPECT_EQ(failureKind([&] { begin(QStringLiteral("T1")); }), RecoveryStoreError::Kind::fileWriteFileExists);
}

TEST_F(RecoveryStoreTest, RefusesIdsThatCannotNameAFolder)
{
    struct Case {
        QString id;
        bool accepted;
    };
    // Base64 takes 4 characters per 3 bytes, rounded up: 189 bytes give 63 groups, 252 characters;
    // 190 give 64 groups, 256. The 95 two-byte characters count as 190 bytes, so the limit falls
    // on encoded bytes, not characters.
    const Case cases[] = {
        { QString(), false }, // would name the root itself
        { QString(189, QLatin1Char('x')), true }, // 252 characters of base64
        { QString(190, QLatin1Char('x')), false }, // 256: too long for a folder name
        { QString(95, QChar(0x00E9)), false }, // 190 UTF-8 bytes
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.id.size());
        EXPECT_EQ(DictationRecoveryStore::folderName(entry.id).has_value(), entry.accepted);
        if (entry.accepted) {
            EXPECT_NO_THROW(begin(entry.id));
            continue;
        }
        // A refused id leaves nothing in the root and behaves as unknown afterwards: no writer to
        // append to, no record to update, no audio to read.
        EXPECT_EQ(failureKind([&] { begin(entry.id); }), RecoveryStoreError::Kind::system);
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/audio.pcm")));
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/record.json")));
        EXPECT_EQ(failureKind([&] { store->appendAudio("x", entry.id); }), RecoveryStoreError::Kind::fileWriteUnknown);
        EXPECT_EQ(failureKind([&] { store->update(entry.id, QStringLiteral("r"), {}, {}, {}); }),
                  RecoveryStoreError::Kind::fileReadNoSuchFile);
        EXPECT_EQ(store->readAudio(entry.id), std::nullopt);
    }
}

// 48,000 bytes count as one second: 24 × 1,920 = 46,080 stays unsynced, and the 25th chunk reaches
// 48,000 and syncs. Then 48,000 + 47,999 = 95,999 keeps the count at 48,000 until one more byte
// makes 96,000.
TEST_F(RecoveryStoreTest, FlushesOncePerSecondOfAudio)
{
    const QString id = QStringLiteral("T1");
    begin(id);
    for (int chunk = 0; chunk < 24; ++chunk)
        store->appendAudio(QByteArray(1'920, 'a'), id); // 46,080 bytes: under a second
    store->waitForFlushes();
    EXPECT_EQ(store->syncedBytes(id), 0);

    store->appendAudio(QByteArray(1'920, 'a'), id); // 48,000
    store->waitForFlushes();
    EXPECT_EQ(store->syncedBytes(id), 48'000);

    store->appendAudio(QByteArray(47'999, 'b'), id);
    store->waitForFlushes();
    EXPECT_EQ(store->syncedBytes(id), 48'000);

    store->appendAudio(QByteArray(1, 'c'), id);
    store->waitForFlushes();
    EXPECT_EQ(store->syncedBytes(id), 96'000);

    // The record is rewritten only when the writer closes, with the final count.
    EXPECT_EQ(storedRecord(folderOf(id)).value(QStringLiteral("audioBytes")).toInteger(), 0);
    store->closeWriter(id);
    store->waitForFlushes();
    EXPECT_EQ(storedRecord(folderOf(id)).value(QStringLiteral("audioBytes")).toInteger(), 96'000);
    EXPECT_EQ(store->syncedBytes(id), 96'000);
    EXPECT_EQ(store->readAudio(id)->size(), 96'000);
}

// Appending needs a writer opened by begin and not yet closed; closing an unknown id is allowed,
// and closed audio stays readable.
TEST_F(RecoveryStoreTest, AppendNeedsAnOpenWriter)
{
    EXPECT_EQ(failureKind([&] { store->appendAudio("pcm", QStringLiteral("never")); }),
              RecoveryStoreError::Kind::fileWriteUnknown);
    begin(QStringLiteral("T1"));
    store->appendAudio("pcm", QStringLiteral("T1"));
    store->closeWriter(QStringLiteral("T1"));
    EXPECT_EQ(failureKind([&] { store->appendAudio("more", QStringLiteral("T1")); }),
              RecoveryStoreError::Kind::fileWriteUnknown);
    EXPECT_NO_THROW(store->closeWriter(QStringLiteral("unknown")));
    EXPECT_EQ(*store->readAudio(QStringLiteral("T1")), QByteArray("pcm"));
}

TEST_F(RecoveryStoreTest, UpdateDeletesTheAudioOnlyWhenCompleteWithFinalTextAndClosed)
{
    struct Case {
        const char* name;
        bool closeFirst;
        std::optional<QString> finalText;
        std::optional<bool> complete;
        bool audioKept;
    };
    // Only the last row deletes the audio: the writer is closed, the final text is non-empty and
    // complete is true. An empty final text counts as none, and nullopt leaves the text that begin
    // stored, which is empty.
    const Case cases[] = {
        { "writer still open", false, QStringLiteral("Hello."), true, true },
        { "no final text", true, QString(), true, true },
        { "not complete", true, QStringLiteral("Hello."), false, true },
        { "final text left unchanged (empty)", true, std::nullopt, true, true },
        { "complete, final text, closed", true, QStringLiteral("Hello."), true, false },
    };
    int turn = 0;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString id = QStringLiteral("turn-%1").arg(++turn);
        begin(id);
        store->appendAudio(QByteArray(64, 'a'), id);
        if (entry.closeFirst)
            store->closeWriter(id);
        store->update(id, QStringLiteral("hello"), entry.finalText, QStringLiteral("network_timeout"), entry.complete);
        store->waitForFlushes();
        EXPECT_EQ(QFileInfo::exists(audioOf(id)), entry.audioKept);

        const QJsonObject record = storedRecord(folderOf(id));
        EXPECT_EQ(record.value(QStringLiteral("rawText")).toString(), QStringLiteral("hello"));
        // A complete left as nullopt is stored as false.
        EXPECT_EQ(record.value(QStringLiteral("complete")).toBool(), entry.complete.value_or(false));
        // Completing a turn clears its failure.
        EXPECT_EQ(record.contains(QStringLiteral("errorCode")), !entry.complete.value_or(false));
        EXPECT_EQ(modeOf(folderOf(id) + QStringLiteral("/record.json")), 0600);
    }
}

TEST_F(RecoveryStoreTest, UpdateReadsTheRecordFromDiskAfterARestart)
{
    begin(QStringLiteral("T1"));
    // No waitForFlushes comes before the restart: destroying the old store is expected to finish
    // this write.
    store->update(QStringLiteral("T1"), {}, {}, QStringLiteral("engine_stopped"), {});
    restart();

    // The new store has no record in memory, so it reads the one on disk and keeps the error code
    // from before the restart and the app name from begin.
    store->update(QStringLiteral("T1"), QStringLiteral("raw"), {}, {}, {});
    store->waitForFlushes();
    const QJsonObject record = storedRecord(folderOf(QStringLiteral("T1")));
    EXPECT_EQ(record.value(QStringLiteral("rawText")).toString(), QStringLiteral("raw"));
    EXPECT_EQ(record.value(QStringLiteral("errorCode")).toString(), QStringLiteral("engine_stopped"));
    EXPECT_EQ(record.value(QStringLiteral("appName")).toString(), QStringLiteral("Editor"));

    EXPECT_EQ(failureKind([&] { store->update(QStringLiteral("missing"), QStringLiteral("raw"), {}, {}, {}); }),
              RecoveryStoreError::Kind::fileReadNoSuchFile);
    // An undecodable record is no record.
    QDir().mkpath(folderOf(QStringLiteral("broken")));
    QFile broken(folderOf(QStringLiteral("broken")) + QStringLiteral("/record.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Truncated JSON, which the store treats the same as a missing record.
    broken.write("{\"id\":");
    broken.close();
    EXPECT_EQ(failureKind([&] { store->update(QStringLiteral("broken"), QStringLiteral("raw"), {}, {}, {}); }),
              RecoveryStoreError::Kind::fileReadNoSuchFile);
}

TEST_F(RecoveryStoreTest, RemoveDeletesOnlyCompleteClosedEntries)
{
    // Closed but never completed, so remove keeps it.
    begin(QStringLiteral("incomplete"));
    store->closeWriter(QStringLiteral("incomplete"));
    store->remove(QStringLiteral("incomplete"));
    store->waitForFlushes();
    EXPECT_TRUE(QFileInfo::exists(folderOf(QStringLiteral("incomplete"))));

    begin(QStringLiteral("capturing"));
    // Complete with final text but its writer still open, so remove keeps it until closeWriter.
    store->update(QStringLiteral("capturing"), {}, QStringLiteral("text"), {}, true);
    store->remove(QStringLiteral("capturing"));
    store->waitForFlushes();
    EXPECT_TRUE(QFileInfo::exists(folderOf(QStringLiteral("capturing"))));

    store->closeWriter(QStringLiteral("capturing"));
    store->remove(QStringLiteral("capturing"));
    store->waitForFlushes();
    EXPECT_FALSE(QFileInfo::exists(folderOf(QStringLiteral("capturing"))));
    EXPECT_NO_THROW(store->remove(QStringLiteral("unknown")));
}

TEST_F(RecoveryStoreTest, RemoveAllIsRefusedDuringACapture)
{
    begin(QStringLiteral("done"));
    store->closeWriter(QStringLiteral("done"));
    begin(QStringLiteral("capturing"));

    // One open writer is enough to refuse removeAll, and then nothing is deleted, not even the
    // closed entry.
    EXPECT_EQ(failureKind([&] { store->removeAll(); }), RecoveryStoreError::Kind::fileWriteNoPermission);
    store->waitForFlushes();
    EXPECT_TRUE(QFileInfo::exists(folderOf(QStringLiteral("done"))));
    EXPECT_TRUE(QFileInfo::exists(folderOf(QStringLiteral("capturing"))));

    store->closeWriter(QStringLiteral("capturing"));
    store->removeAll();
    store->waitForFlushes();
    // removeAll deletes the root folder itself, not only the entries in it.
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(store->records().isEmpty());
    EXPECT_NO_THROW(store->removeAll()); // nothing left to delete
}

TEST_F(RecoveryStoreTest, PurgeRemovesEntriesOlderThanSevenDays)
{
    const QDateTime now = clock.now();
    // Entries with a record are aged by the record's start.
    clock.setUptime(clock.uptime() - kSevenDays);
    // Moving uptime back makes these entries start exactly seven days before now; the older entry
    // starts one second earlier still.
    begin(QStringLiteral("exactly-seven-days"));
    store->closeWriter(QStringLiteral("exactly-seven-days"));
    begin(QStringLiteral("kept-by-caller"));
    store->closeWriter(QStringLiteral("kept-by-caller"));
    clock.setUptime(clock.uptime() - 1);
    begin(QStringLiteral("older"));
    store->closeWriter(QStringLiteral("older"));
    begin(QStringLiteral("still-capturing"));

    // Folders without a readable record are aged by their modification date.
    const QString recent = root + QStringLiteral("/no-record-recent");
    const QString stale = root + QStringLiteral("/no-record-stale");
    QDir().mkpath(recent);
    QDir().mkpath(stale);
    setModificationTime(recent, now.addSecs(qint64(-kSevenDays)));
    setModificationTime(stale, now.addSecs(qint64(-kSevenDays) - 1));

    // Only entries older than the age go: exactly seven days stays, seven days and one second
    // goes. Excluded ids and entries with an open writer stay whatever their age, so removed
    // counts older and no-record-stale, 2.
    const int removed = store->purge(kSevenDays, { QStringLiteral("kept-by-caller") }, now);

    EXPECT_EQ(removed, 2);
    EXPECT_TRUE(QFileInfo::exists(folderOf(QStringLiteral("exactly-seven-days"))));
    EXPECT_TRUE(QFileInfo::exists(folderOf(QStringLiteral("kept-by-caller"))));
    EXPECT_TRUE(QFileInfo::exists(folderOf(QStringLiteral("still-capturing"))));
    EXPECT_FALSE(QFileInfo::exists(folderOf(QStringLiteral("older"))));
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_FALSE(QFileInfo::exists(stale));
    // Purged turns are forgotten: an update finds no record.
    EXPECT_EQ(failureKind([&] { store->update(QStringLiteral("older"), QStringLiteral("raw"), {}, {}, {}); }),
              RecoveryStoreError::Kind::fileReadNoSuchFile);

    // A root that does not exist purges nothing and does not throw.
    EXPECT_EQ(DictationRecoveryStore(root + QStringLiteral("/missing"), clock).purge(kSevenDays, {}, now), 0);
}

TEST_F(RecoveryStoreTest, RecordsAfterACrashReportTheAudioOnDiskNewestFirst)
{
    begin(QStringLiteral("first"));
    store->appendAudio(QByteArray(30'000, 'a'), QStringLiteral("first"));
    // Five seconds later, so the second entry starts later and is listed first.
    clock.setUptime(clock.uptime() + 5);
    begin(QStringLiteral("diagnostic:second"));
    store->appendAudio(QByteArray(50'000, 'b'), QStringLiteral("diagnostic:second"));
    store->appendAudio(QByteArray(1'000, 'c'), QStringLiteral("diagnostic:second"));
    // An entry without a readable record is skipped.
    QDir().mkpath(root + QStringLiteral("/stray"));

    // The process dies: no closeWriter, the records on disk still say 0 bytes.
    restart();
    // Each audioBytes comes from the audio file on disk (51,000 = 50,000 + 1,000) while the stored
    // records still say 0, as the last check shows; the stray folder with no record is left out.
    const QList<DictationRecoveryRecord> records = store->records();

    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].id, QStringLiteral("diagnostic:second"));
    EXPECT_EQ(records[0].audioBytes, 51'000);
    EXPECT_EQ(records[1].id, QStringLiteral("first"));
    EXPECT_EQ(records[1].audioBytes, 30'000);
    EXPECT_EQ(records[1].appName, QStringLiteral("Editor"));
    EXPECT_FALSE(records[1].complete);
    EXPECT_EQ(storedRecord(folderOf(QStringLiteral("first"))).value(QStringLiteral("audioBytes")).toInteger(), 0);
}

TEST_F(RecoveryStoreTest, ReadsSavedAudioFromAnOffset)
{
    begin(QStringLiteral("T1"));
    store->appendAudio("0123456789", QStringLiteral("T1"));
    EXPECT_EQ(store->readAudio(QStringLiteral("T1")), QByteArray("0123456789"));
    EXPECT_EQ(store->readAudio(QStringLiteral("T1"), 4), QByteArray("456789"));
    // An offset at or past the end gives an empty array rather than nullopt; a negative offset or
    // an unknown id gives nullopt.
    EXPECT_EQ(store->readAudio(QStringLiteral("T1"), 10), QByteArray());
    EXPECT_EQ(store->readAudio(QStringLiteral("T1"), 50), QByteArray());
    EXPECT_EQ(store->readAudio(QStringLiteral("T1"), -1), std::nullopt);
    EXPECT_EQ(store->readAudio(QStringLiteral("unknown")), std::nullopt);
}
