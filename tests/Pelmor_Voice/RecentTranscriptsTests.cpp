// The recent-transcripts store: its list rules, its file and the menu titles.
#include "ShellTestSupport.h"

#include "LocalMeetingEngine/support/AwaitTask.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Platform/Json.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fixed UTC time for records whose time the test does not care about.
const QDateTime someTime = QDateTime(QDate(2026, 3, 3), QTime(9, 5), QTimeZone::utc());

// Only id, text, app name and time vary between records; mode, app id and outcome stay the same.
DeliveryRecord makeRecord(const QString& id, const QString& text = QStringLiteral("hello"),
                          std::optional<QString> appName = QStringLiteral("Notes"), QDateTime at = someTime)
{
    return DeliveryRecord(id, text, DictationMode::bilingual, std::move(appName),
                          QStringLiteral("org.gnome.TextEditor"), std::move(at), DeliveryOutcome::pasted);
}

QStringList idsOf(const QList<DeliveryRecord>& records)
{
    QStringList ids;
    for (const DeliveryRecord& record : records)
        ids.append(record.id);
    return ids;
}

// The store's file sits in a PelmorVoice folder inside a temporary directory that is deleted with
// the fixture. The clock is handed to each store.
class RecentTranscriptsTest : public ::testing::Test {
protected:
    QString file() const { return folder.filePath(QStringLiteral("PelmorVoice/recent-transcripts.json")); }
    QString folderPath() const { return folder.filePath(QStringLiteral("PelmorVoice")); }

    // The ids in the file, in order; nothing when it is missing or not an array.
    std::optional<QStringList> idsOnDisk() const
    {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QJsonDocument document = QJsonDocument::fromJson(f.readAll());
        if (!document.isArray())
            return std::nullopt;
        QStringList ids;
        for (const QJsonValue& value : document.array())
            ids.append(value.toObject().value(QStringLiteral("id")).toString());
        return ids;
    }

    // Creates the folder first, as a test file may be written before any store exists. A failed
    // ASSERT here returns only from this helper.
    void writeFile(const QByteArray& bytes) const
    {
        QDir().mkpath(folderPath());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // Serialises records with toJson into an array, the same form idsOnDisk parses back.
    static QByteArray arrayOf(const QList<DeliveryRecord>& records)
    {
        QJsonArray array;
        for (const DeliveryRecord& record : records)
            array.append(record.toJson());
        return QJsonDocument(array).toJson();
    }

    // Waits for loading to finish so items() already reflects the file.
    std::unique_ptr<RecentTranscripts> openStore()
    {
        auto store = std::make_unique<RecentTranscripts>(file(), clock);
        awaitTask(store->loaded());
        return store;
    }

    QTemporaryDir folder;
    FakeClock clock;
};

} // namespace

// Twenty-one records leave the twenty newest, newest first, both in memory and on disk. Reopening
// the file loads the same order.
TEST_F(RecentTranscriptsTest, KeepsTheTwentyNewestNewestFirst)
{
    auto store = openStore();
    for (int i = 1; i <= 21; ++i)
        EXPECT_TRUE(awaitTask(store->record(makeRecord(QStringLiteral("turn-%1").arg(i)))));

    QStringList expected;
    for (int i = 21; i >= 2; --i)
        expected.append(QStringLiteral("turn-%1").arg(i));
    EXPECT_EQ(idsOf(store->items()), expected) << "the 21st pushed out the oldest";
    EXPECT_EQ(idsOnDisk(), expected);

    store.reset();
    EXPECT_EQ(idsOf(openStore()->items()), expected) << "a restart loads the same list";
}

// Recording an id already in the list replaces that entry where it stands instead of moving it to
// the front.
TEST_F(RecentTranscriptsTest, ARepeatedIdReplacesItsEntryInPlace)
{
    auto store = openStore();
    for (const char* id : {"a", "b", "c"})
        awaitTask(store->record(makeRecord(QString::fromLatin1(id))));
    ASSERT_EQ(idsOf(store->items()), (QStringList{"c", "b", "a"}));

    DeliveryRecord corrected = makeRecord(QStringLiteral("a"), QStringLiteral("corrected"));
    corrected.outcome = DeliveryOutcome::failed;
    EXPECT_TRUE(awaitTask(store->record(corrected)));
    EXPECT_EQ(idsOf(store->items()), (QStringList{"c", "b", "a"})) << "the last position, not moved to the front";
    EXPECT_EQ(store->items().last(), corrected);
    EXPECT_EQ(idsOnDisk(), (QStringList{"c", "b", "a"}));

    // Ids compare exactly.
    awaitTask(store->record(makeRecord(QStringLiteral("A"))));
    EXPECT_EQ(idsOf(store->items()), (QStringList{"A", "c", "b", "a"}));
}

// The thirty-entry file is longer than the twenty the store loads, so any rewrite would show as
// fewer entries on disk.
TEST_F(RecentTranscriptsTest, RemovingAnUnknownIdLeavesTheFileAlone)
{
    // A file longer than the list shows whether it was rewritten.
    QList<DeliveryRecord> thirty;
    for (int i = 0; i < 30; ++i)
        thirty.append(makeRecord(QStringLiteral("old-%1").arg(i)));
    writeFile(arrayOf(thirty));
    auto sink = TestLogSink::install();
    auto store = openStore();

    // An unknown id still answers true, but there is nothing to save, so no timing line is logged
    // either.
    EXPECT_TRUE(awaitTask(store->remove(QStringLiteral("unknown"))));
    awaitTask(store->flushed());
    EXPECT_EQ(idsOnDisk()->size(), 30) << "nothing was removed, so nothing was written";
    EXPECT_TRUE(sink->lines(QStringLiteral("recent-transcripts")).isEmpty());

    EXPECT_TRUE(awaitTask(store->remove(QStringLiteral("old-3"))));
    // Twenty loaded minus the removed one leaves nineteen written.
    EXPECT_EQ(idsOnDisk()->size(), 19);
    EXPECT_FALSE(idsOnDisk()->contains(QStringLiteral("old-3")));
}

// Ids starting with "diagnostic:" answer true but are neither listed nor saved, even when they
// come after a real record.
TEST_F(RecentTranscriptsTest, DiagnosticTurnsAreIgnored)
{
    auto store = openStore();
    EXPECT_TRUE(awaitTask(store->record(makeRecord(QStringLiteral("diagnostic:handsfree-1")))));
    EXPECT_TRUE(store->items().isEmpty());
    awaitTask(store->flushed());
    EXPECT_FALSE(QFileInfo::exists(file())) << "nothing was written";

    awaitTask(store->record(makeRecord(QStringLiteral("turn"))));
    EXPECT_TRUE(awaitTask(store->record(makeRecord(QStringLiteral("diagnostic:turn")))));
    EXPECT_EQ(idsOnDisk(), QStringList{"turn"});
}

// Loading keeps the file's first twenty entries in file order, duplicates included, and writes
// nothing back. The next save trims to twenty: the new record and the first nineteen loaded.
TEST_F(RecentTranscriptsTest, ALongFileLoadsItsFirstTwentyAndStaysUntilTheNextSave)
{
    QList<DeliveryRecord> thirty;
    for (int i = 0; i < 30; ++i)
        thirty.append(makeRecord(QStringLiteral("old-%1").arg(i)));
    // Repeated ids in the file load as they are.
    thirty[1].id = QStringLiteral("old-0");
    writeFile(arrayOf(thirty));

    auto store = openStore();
    ASSERT_EQ(store->items().size(), 20);
    EXPECT_EQ(store->items().first().id, QStringLiteral("old-0"));
    EXPECT_EQ(store->items().at(1).id, QStringLiteral("old-0"));
    EXPECT_EQ(store->items().last().id, QStringLiteral("old-19"));
    awaitTask(store->flushed());
    EXPECT_EQ(idsOnDisk()->size(), 30) << "loading writes nothing back";

    awaitTask(store->record(makeRecord(QStringLiteral("new"))));
    EXPECT_EQ(idsOnDisk()->size(), 20);
    EXPECT_EQ(idsOnDisk()->first(), QStringLiteral("new"));
}

// Records that cannot be read are dropped on load and the rest kept, while the file itself is left
// unchanged. The first save then copies the old bytes to a .corrupt file beside it and writes the
// list; a file with no readable record loads empty.
TEST_F(RecentTranscriptsTest, UnreadableRecordsAreKeptAsideBeforeTheNextSave)
{
    QJsonObject withoutDate = makeRecord(QStringLiteral("no-date")).toJson();
    withoutDate.remove(QStringLiteral("at"));
    const QByteArray oneBadRecord = QJsonDocument(QJsonArray{makeRecord(QStringLiteral("first")).toJson(), withoutDate,
                                                             makeRecord(QStringLiteral("second")).toJson()})
                                        .toJson();
    struct DamageCase {
        const char* name;
        QByteArray bytes;
        QStringList loaded;
    };
    const QList<DamageCase> cases{
        {"one record without a date", oneBadRecord, {"first", "second"}},
        {"not JSON", QByteArray("[{\"id\": \"cut off"), {}},
        {"an object, not an array", QByteArray("{\"id\": \"x\"}"), {}},
        {"an empty file", QByteArray(), {}},
        {"a record of the wrong type", QByteArray("[42]"), {}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the copy left by the previous case so each case checks its own kept bytes.
        QFile::remove(file() + QStringLiteral(".corrupt"));
        writeFile(c.bytes);

        auto store = openStore();
        EXPECT_EQ(idsOf(store->items()), c.loaded) << "the readable records stay";
        awaitTask(store->flushed());
        QFile untouched(file());
        ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
        EXPECT_EQ(untouched.readAll(), c.bytes) << "nothing changes before a save";

        EXPECT_TRUE(awaitTask(store->record(makeRecord(QStringLiteral("new")))));
        QStringList expected{"new"};
        expected += c.loaded;
        EXPECT_EQ(idsOnDisk(), expected);
        QFile aside(file() + QStringLiteral(".corrupt"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << "the old file was kept aside";
        EXPECT_EQ(aside.readAll(), c.bytes);

        // Once aside, later saves replace the file as usual and leave the kept copy alone.
        EXPECT_TRUE(awaitTask(store->record(makeRecord(QStringLiteral("newer")))));
        // Reopens to read the file as it is now, not from the end of the earlier read.
        aside.close();
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), c.bytes);
    }
}

// After a save the file is 0600 and its folder 0700, even when the folder already existed as 0755.
TEST_F(RecentTranscriptsTest, TheFileIsPrivate)
{
    // Even a folder made by someone else with wider permissions is narrowed on save.
    QDir().mkpath(folderPath());
    ::chmod(QFile::encodeName(folderPath()).constData(), 0755);
    auto store = openStore();
    ASSERT_TRUE(awaitTask(store->record(makeRecord(QStringLiteral("turn")))));

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folderPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Each case makes a path whose folder cannot be created or written. The save answers false, the
// record stays in memory and the timing line is still logged.
TEST_F(RecentTranscriptsTest, AFailedSaveAnswersFalseAndKeepsTheListInMemory)
{
    struct BlockCase {
        const char* name;
        bool needsNonRoot;
        // Receives the temporary folder and returns the path the store should use.
        std::function<QString(const QString& base)> makeFile; // answers the store's file
    };
    const QList<BlockCase> cases{
        {"a read-only folder", true,
         [](const QString& base) {
             const QString parent = base + QStringLiteral("/read-only");
             QDir().mkpath(parent);
             ::chmod(QFile::encodeName(parent).constData(), 0500);
             return parent + QStringLiteral("/PelmorVoice/recent-transcripts.json");
         }},
        // /proc takes no new folders, whoever asks, root included.
        {"a folder that takes no new entries", false,
         [](const QString&) { return QStringLiteral("/proc/PelmorVoice/recent-transcripts.json"); }},
        {"a file where the folder should be", false,
         [](const QString& base) {
             // A plain file in the place where a folder would be needed, so nothing under that
             // path can be created.
             QFile blocker(base + QStringLiteral("/blocked"));
             blocker.open(QIODevice::WriteOnly);
             return blocker.fileName() + QStringLiteral("/PelmorVoice/recent-transcripts.json");
         }},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Permission bits do not stop root, so the read-only case would save successfully and is
        // skipped.
        if (c.needsNonRoot && ::geteuid() == 0) {
            std::cout << "skipping \"" << c.name << "\": permissions do not bind root\n";
            continue;
        }
        auto sink = TestLogSink::install();
        RecentTranscripts store(c.makeFile(folder.path()), clock);
        awaitTask(store.loaded());
        EXPECT_FALSE(awaitTask(store.record(makeRecord(QStringLiteral("turn")))));
        EXPECT_EQ(idsOf(store.items()), QStringList{"turn"});
        EXPECT_TRUE(sink->contains(QStringLiteral("recent_save_ms="), QStringLiteral("recent-transcripts")))
            << "the timing line is logged after a failure too";
    }
}

TEST_F(RecentTranscriptsTest, EverySaveLogsItsTime)
{
    auto sink = TestLogSink::install();
    auto store = openStore();
    awaitTask(store->record(makeRecord(QStringLiteral("turn"))));
    const QStringList lines = sink->lines(QStringLiteral("recent-transcripts"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("recent_save_ms="))) << lines.first().toStdString();
    EXPECT_FALSE(lines.first().contains(QStringLiteral("hello"))) << "no transcript text in the log";
}

TEST_F(RecentTranscriptsTest, WithoutAFileNothingCountsAsKept)
{
    // With no path the store counts as loaded at once. Diagnostic turns still answer true because
    // they are never meant to be kept.
    RecentTranscripts store(std::nullopt, clock);
    EXPECT_TRUE(store.isLoaded());
    EXPECT_FALSE(awaitTask(store.record(makeRecord(QStringLiteral("turn")))))
        << "the engine must keep the audio: the text is nowhere on disk";
    EXPECT_EQ(idsOf(store.items()), QStringList{"turn"});
    EXPECT_TRUE(awaitTask(store.record(makeRecord(QStringLiteral("diagnostic:x")))));
    store.clear();
    EXPECT_TRUE(store.items().isEmpty());
}

// Clearing empties the list and deletes the file but keeps the folder, and a second clear with no
// file must also succeed. A new store then starts empty.
TEST_F(RecentTranscriptsTest, ClearDeletesTheFileSoARestartStartsEmpty)
{
    auto store = openStore();
    awaitTask(store->record(makeRecord(QStringLiteral("turn"))));
    ASSERT_TRUE(QFileInfo::exists(file()));
    store->clear();
    EXPECT_TRUE(store->items().isEmpty());
    awaitTask(store->flushed());
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_TRUE(QFileInfo(folderPath()).isDir()) << "the folder stays";
    store->clear(); // a missing file is fine

    store.reset();
    EXPECT_TRUE(openStore()->items().isEmpty());
}

// Changes made before loading finishes are applied on top of the file's records. A record adds to
// the front and an existing id is replaced in place, while a clear drops whatever the file held
// and removes the file.
TEST_F(RecentTranscriptsTest, ChangesMadeWhileLoadingApplyOverTheFile)
{
    writeFile(arrayOf({makeRecord(QStringLiteral("old-1")), makeRecord(QStringLiteral("old-2"))}));

    {
        RecentTranscripts store(file(), clock);
        ASSERT_FALSE(store.isLoaded());
        QCoro::Task<bool> first = store.record(makeRecord(QStringLiteral("new-1")));
        QCoro::Task<bool> second = store.record(makeRecord(QStringLiteral("old-2"), QStringLiteral("replaced")));
        EXPECT_TRUE(awaitTask(std::move(first)));
        EXPECT_TRUE(awaitTask(std::move(second)));
        EXPECT_EQ(idsOf(store.items()), (QStringList{"new-1", "old-1", "old-2"}));
        EXPECT_EQ(store.items().last().text, QStringLiteral("replaced"));
        awaitTask(store.flushed());
        EXPECT_EQ(idsOnDisk(), (QStringList{"new-1", "old-1", "old-2"})) << "the file's records were not lost";
    }
    {
        RecentTranscripts store(file(), clock);
        ASSERT_FALSE(store.isLoaded());
        store.clear();
        awaitTask(store.loaded());
        EXPECT_TRUE(store.items().isEmpty()) << "a clear while loading drops what the file held";
        awaitTask(store.flushed());
        EXPECT_FALSE(QFileInfo::exists(file()));
    }
}

// All five saves start before any is awaited, yet the file ends with the newest record first, so
// the last save's list is the one that lands.
TEST_F(RecentTranscriptsTest, SavesLandInTheOrderTheyWereMade)
{
    auto store = openStore();
    std::vector<QCoro::Task<bool>> saves;
    for (int i = 0; i < 5; ++i)
        saves.push_back(store->record(makeRecord(QStringLiteral("turn-%1").arg(i))));
    for (QCoro::Task<bool>& save : saves)
        EXPECT_TRUE(awaitTask(std::move(save)));
    EXPECT_EQ(idsOnDisk(), (QStringList{"turn-4", "turn-3", "turn-2", "turn-1", "turn-0"}));
}

// A title is the time, the app name when there is one, and the text on one line. Records from an
// earlier day get a month/day prefix before the time, and an app name that is present but empty
// keeps its place between separators.
TEST(RecentTranscriptsTitle, TimeAppAndOneLineOfText)
{
    const QTimeZone seoul("Asia/Seoul");
    ASSERT_TRUE(seoul.isValid());
    const QDateTime now(QDate(2026, 3, 10), QTime(18, 0), seoul);
    const QDateTime morning(QDate(2026, 3, 10), QTime(9, 5), seoul);
    const QDateTime earlier(QDate(2026, 3, 3), QTime(9, 5), seoul);
    // The two line breaks become a single space, so a run of breaks collapses.
    const QString hello = QStringLiteral("Hello\n\nworld");

    struct TitleCase {
        const char* name;
        DeliveryRecord record;
        QString expected;
    };
    // 44 characters fit whole; 45 are cut to 43 plus an ellipsis, so the text part never exceeds
    // 44.
    const QString fortyFour = QString(44, u'a');
    const QString fortyFive = QString(45, u'b');
    const QList<TitleCase> cases{
        {"today", makeRecord("1", hello, QStringLiteral("Notes"), morning), "09:05 · Notes · Hello world"},
        {"an earlier day", makeRecord("1", hello, QStringLiteral("Notes"), earlier),
         "3/3 09:05 · Notes · Hello world"},
        {"no app", makeRecord("1", hello, std::nullopt, morning), "09:05 · Hello world"},
        {"an empty app name keeps its place", makeRecord("1", hello, QString(), morning), "09:05 ·  · Hello world"},
        {"every kind of line break",
         makeRecord("1", QStringLiteral("a\r\nb\rc\vd\fe\u0085f\u2028g\u2029h\n"), std::nullopt, morning),
         "09:05 · a b c d e f g h"},
        {"spaces and tabs stay", makeRecord("1", QStringLiteral(" two  spaces\t"), std::nullopt, morning),
         "09:05 ·  two  spaces\t"},
        {"44 characters stay whole", makeRecord("1", fortyFour, std::nullopt, morning), "09:05 · " + fortyFour},
        {"45 become 43 and an ellipsis", makeRecord("1", fortyFive, std::nullopt, morning),
         "09:05 · " + QString(43, u'b') + QChar(0x2026)},
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecentTranscripts::menuTitle(c.record, now, seoul), c.expected);
    }

    // The midnight between the record and now is the zone's, not UTC's.
    const QDateTime lateUTC(QDate(2026, 3, 9), QTime(23, 0), QTimeZone::utc()); // 08:00 on the 10th in Seoul
    // The record falls on the previous day in UTC but on the same day as now in the given zone, so
    // the title shows no day prefix.
    EXPECT_EQ(RecentTranscripts::menuTitle(makeRecord("1", "x", std::nullopt, lateUTC), now, seoul), "08:00 · x");
}

// Length is counted in visible characters. A jamo pair (two UTF-16 units) and a flag (four units)
// each count as one, so 44 stay whole and 45 become 43 plus an ellipsis, never cut inside a
// character.
TEST(RecentTranscriptsTitle, CountsCharactersAsTheUserSeesThem)
{
    const QDateTime now(QDate(2026, 3, 10), QTime(18, 0), QTimeZone::utc());
    const QDateTime at(QDate(2026, 3, 10), QTime(9, 5), QTimeZone::utc());
    // Hangul written as conjoining jamo (two code units per syllable) and flags (four each).
    const QString syllable = QStringLiteral("\u1100\u1161");
    const QString flag = QStringLiteral("\U0001F1F0\U0001F1F7");
    for (const QString& unit : {syllable, flag}) {
        const QString whole = unit.repeated(44);
        EXPECT_EQ(RecentTranscripts::menuTitle(makeRecord("1", whole, std::nullopt, at), now, QTimeZone::utc()),
                  "09:05 · " + whole);
        const QString cut = RecentTranscripts::menuTitle(makeRecord("1", unit.repeated(45), std::nullopt, at), now,
                                                         QTimeZone::utc());
        EXPECT_EQ(cut, "09:05 · " + unit.repeated(43) + QChar(0x2026));
    }
}
