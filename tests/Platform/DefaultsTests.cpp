/*
 * Exercises the JSON-backed settings store: typed values round-trip through a file, reads of the
 * wrong type return the caller's fallback, malformed entries are dropped one by one, and
 * unreadable or oversized files are kept aside while the store starts empty. Writes stay pending
 * until flush or destruction, coalesce to the latest state, and report failure through flush. The
 * changed signal fires only when a stored value really changes. Each test uses its own temporary
 * folder and, where logging matters, installs a log sink to check the records written under the
 * settings category.
 */
#include "Platform/Defaults.h"

#include "Platform/PrivateFiles.h"
#include "Platform/fake/TestLogSink.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the permission bits, or mode_t(-1) when stat fails, which matches no expected mode and
// so fails the check.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// Returns void because the ASSERT_* macros may only be used in functions returning void.
void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Every byte value from 0 to 255 once, so the data round trip covers NUL and bytes that are not
// valid UTF-8.
QByteArray allBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

QJsonObject fileObject(const QString& path)
{
    // Reads at most 1 MiB; a failed read becomes empty bytes, which parse to an empty object.
    return QJsonDocument::fromJson(PrivateFiles::read(path, 1 << 20).value_or(QByteArray())).object();
}

} // namespace

TEST(Defaults, TypedValuesSurviveANewInstance)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("config/settings.json"));
    const QDateTime when = QDateTime::fromString(QStringLiteral("2024-05-01T09:30:00.123+02:00"), Qt::ISODateWithMs);
    const QJsonObject dictionary{{QStringLiteral("nested"), QJsonObject{{QStringLiteral("n"), 1}}},
                                 {QStringLiteral("list"), QJsonArray{true, QStringLiteral("x"), 2.5}}};
    const QJsonArray array{1, QStringLiteral("two"), QJsonObject{{QStringLiteral("three"), 3}}};
    const QString text = QStringLiteral("quotes \" backslash \\ 한국어 \n newline");
    {
        // The inner scope destroys this store before a new instance rereads the file.
        Defaults store(path);
        store.setBool(QStringLiteral("flag"), true);
        store.setBool(QStringLiteral("off"), false);
        store.setInteger(QStringLiteral("max"), std::numeric_limits<qint64>::max());
        store.setInteger(QStringLiteral("min"), std::numeric_limits<qint64>::min());
        // 9007199254740993 is 2^53 + 1, which no double can hold, so getting it back exactly shows
        // integers are not stored as doubles.
        store.setInteger(QStringLiteral("beyondDouble"), 9007199254740993);
        store.setDouble(QStringLiteral("tenth"), 0.1);
        store.setDouble(QStringLiteral("wholeDouble"), 3.0);
        store.setDouble(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
        store.setDouble(QStringLiteral("negativeInfinity"), -std::numeric_limits<double>::infinity());
        store.setString(QStringLiteral("text"), text);
        store.setString(QStringLiteral("empty"), QString());
        store.setData(QStringLiteral("data"), allBytes());
        store.setDate(QStringLiteral("date"), when);
        store.setStringList(QStringLiteral("strings"), {QStringLiteral("a"), QString(), QStringLiteral("ü")});
        store.setDictionary(QStringLiteral("dictionary"), dictionary);
        store.setArray(QStringLiteral("array"), array);
        ASSERT_TRUE(store.flush());
    }
    // The written file is readable and writable only by its owner.
    EXPECT_EQ(modeOf(path), 0600u);

    Defaults reread(path);
    // A clean read does not set the corrupt flag.
    EXPECT_FALSE(reread.startedFromCorruptFile());
    using Type = Defaults::Type;
    const std::pair<const char*, Type> types[] = {
        {"flag", Type::Bool},           {"off", Type::Bool},         {"max", Type::Integer},
        {"beyondDouble", Type::Integer}, {"tenth", Type::Double},      {"wholeDouble", Type::Double},
        {"nan", Type::Double},          {"text", Type::String},      {"empty", Type::String},
        {"data", Type::Data},           {"date", Type::Date},        {"strings", Type::StringList},
        {"dictionary", Type::Dictionary}, {"array", Type::Array},
    };
    for (const auto& [key, type] : types) {
        SCOPED_TRACE(key);
        EXPECT_EQ(reread.type(QString::fromLatin1(key)), type);
    }
    EXPECT_EQ(reread.boolValue(QStringLiteral("flag"), false), true);
    EXPECT_EQ(reread.boolValue(QStringLiteral("off"), true), false);
    EXPECT_EQ(reread.integerValue(QStringLiteral("max")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(reread.integerValue(QStringLiteral("min")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(reread.integerValue(QStringLiteral("beyondDouble")), 9007199254740993);
    EXPECT_EQ(reread.doubleValue(QStringLiteral("tenth")), 0.1);
    EXPECT_EQ(reread.doubleValue(QStringLiteral("wholeDouble")), 3.0);
    EXPECT_TRUE(std::isnan(reread.doubleValue(QStringLiteral("nan"))));
    EXPECT_EQ(reread.doubleValue(QStringLiteral("negativeInfinity")), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(reread.stringValue(QStringLiteral("text")), text);
    EXPECT_TRUE(reread.contains(QStringLiteral("empty")));
    EXPECT_EQ(reread.stringValue(QStringLiteral("empty"), QStringLiteral("fallback")), QString());
    EXPECT_EQ(reread.dataValue(QStringLiteral("data")), allBytes());
    EXPECT_EQ(reread.dateValue(QStringLiteral("date")), when);
    // The date compares equal as an instant, yet it comes back in UTC rather than at the +02:00
    // offset it was written with.
    EXPECT_EQ(reread.dateValue(QStringLiteral("date")).timeSpec(), Qt::UTC);
    EXPECT_EQ(reread.stringListValue(QStringLiteral("strings")),
              (QStringList{QStringLiteral("a"), QString(), QStringLiteral("ü")}));
    EXPECT_EQ(reread.dictionaryValue(QStringLiteral("dictionary")), dictionary);
    EXPECT_EQ(reread.arrayValue(QStringLiteral("array")), array);
    // All 16 keys set above come back, including min and negativeInfinity, which the type table
    // leaves out.
    EXPECT_EQ(reread.keys().size(), 16);
}

TEST(Defaults, ReadsOfAnotherTypeAnswerTheFallback)
{
    QTemporaryDir root;
    Defaults store(root.filePath(QStringLiteral("settings.json")));
    store.setBool(QStringLiteral("bool"), true);
    store.setInteger(QStringLiteral("integer"), 7);
    store.setDouble(QStringLiteral("double"), 2.0);
    store.setString(QStringLiteral("string"), QStringLiteral("true"));
    store.setData(QStringLiteral("data"), "bytes");
    store.setStringList(QStringLiteral("strings"), {QStringLiteral("a"), QStringLiteral("b")});
    store.setArray(QStringLiteral("textArray"), {QStringLiteral("c")});
    store.setArray(QStringLiteral("mixedArray"), {QStringLiteral("c"), 1});
    store.setDictionary(QStringLiteral("dictionary"), {{QStringLiteral("k"), true}});

    // Nothing converts between Booleans, numbers, strings and data.
    EXPECT_TRUE(store.boolValue(QStringLiteral("integer"), true));
    // Asking with both fallbacks shows the answer is the fallback itself, not a conversion of 7.
    EXPECT_FALSE(store.boolValue(QStringLiteral("integer"), false));
    EXPECT_FALSE(store.boolValue(QStringLiteral("string"), false));
    EXPECT_FALSE(store.boolValue(QStringLiteral("missing")));
    EXPECT_EQ(store.integerValue(QStringLiteral("bool"), -1), -1);
    EXPECT_EQ(store.integerValue(QStringLiteral("double"), -1), -1);
    EXPECT_EQ(store.integerValue(QStringLiteral("string"), -1), -1);
    EXPECT_EQ(store.doubleValue(QStringLiteral("bool"), -1.0), -1.0);
    EXPECT_EQ(store.stringValue(QStringLiteral("data"), QStringLiteral("fb")), QStringLiteral("fb"));
    EXPECT_EQ(store.stringValue(QStringLiteral("strings"), QStringLiteral("fb")), QStringLiteral("fb"));
    EXPECT_EQ(store.dataValue(QStringLiteral("string"), "fb"), QByteArray("fb"));
    EXPECT_FALSE(store.dateValue(QStringLiteral("double")).isValid());
    EXPECT_TRUE(store.dictionaryValue(QStringLiteral("mixedArray")).isEmpty());
    EXPECT_TRUE(store.arrayValue(QStringLiteral("dictionary")).isEmpty());

    // The harmless conversions: an integer read as a double, and lists of strings either way.
    EXPECT_EQ(store.doubleValue(QStringLiteral("integer")), 7.0);
    EXPECT_EQ(store.stringListValue(QStringLiteral("textArray")), QStringList{QStringLiteral("c")});
    // An array holding anything but strings is not a string list, so the fallback comes back.
    EXPECT_EQ(store.stringListValue(QStringLiteral("mixedArray"), {QStringLiteral("fb")}),
              QStringList{QStringLiteral("fb")});
    EXPECT_EQ(store.arrayValue(QStringLiteral("strings")), (QJsonArray{QStringLiteral("a"), QStringLiteral("b")}));

    // A read never changes what is stored.
    EXPECT_EQ(store.type(QStringLiteral("strings")), Defaults::Type::StringList);
    EXPECT_EQ(store.type(QStringLiteral("textArray")), Defaults::Type::Array);
}

TEST(Defaults, HandEditedEntriesOfTheWrongFormReadAsMissing)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("settings.json"));
    // Only "good" is well formed; each of the other nine entries has a value that does not fit its
    // type, an unknown type, no wrapping object, or no type.
    put(path, R"({"values": {
        "good": {"type": "string", "value": "fine"},
        "flag": {"type": "bool", "value": "yes"},
        "count": {"type": "integer", "value": 1.5},
        "tooBig": {"type": "integer", "value": 1e30},
        "blob": {"type": "data", "value": "!!not base64!!"},
        "when": {"type": "date", "value": "yesterday"},
        "list": {"type": "stringList", "value": ["a", 1]},
        "colour": {"type": "colour", "value": 1},
        "bare": 5,
        "noType": {"value": true}
    }})");
    const auto log = TestLogSink::install();

    Defaults store(path);
    EXPECT_FALSE(store.startedFromCorruptFile());
    // Bad entries are dropped one at a time without marking the whole file corrupt.
    EXPECT_EQ(store.keys(), QStringList{QStringLiteral("good")});
    EXPECT_EQ(store.stringValue(QStringLiteral("good")), QStringLiteral("fine"));
    EXPECT_TRUE(store.boolValue(QStringLiteral("flag"), true));
    EXPECT_EQ(store.integerValue(QStringLiteral("count"), 9), 9);
    EXPECT_TRUE(log->contains(QStringLiteral("settings_value_invalid key=flag"), QStringLiteral("settings")));
    // One settings log line for each of the nine dropped entries.
    EXPECT_EQ(log->lines(QStringLiteral("settings")).size(), 9);
}

TEST(Defaults, UndecodableFileIsKeptAsideAndTheStoreStartsEmpty)
{
    // Each sample is unusable as a whole: truncated JSON, a top-level array, a values field that
    // is not an object, and an empty file.
    const QByteArray garbage[] = {
        QByteArray("{\"values\": {\"a\": "), // cut short
        QByteArray("[1, 2, 3]"),              // JSON, but not a settings file
        QByteArray("{\"values\": 3}"),
        QByteArray(""),
    };
    for (const QByteArray& content : garbage) {
        SCOPED_TRACE(content.toStdString());
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("settings.json"));
        put(path, content);
        const auto log = TestLogSink::install();

        Defaults store(path);
        EXPECT_TRUE(store.startedFromCorruptFile());
        EXPECT_TRUE(store.keys().isEmpty());
        // The kept copy holds the original bytes unchanged.
        EXPECT_EQ(PrivateFiles::read(PrivateFiles::corruptPath(path), 1 << 20), content);
        // Exactly one record, at error level, for the whole file.
        ASSERT_EQ(log->records().size(), 1u);
        EXPECT_EQ(log->records().front().level, LogLevel::Error);
        EXPECT_TRUE(log->contains(QStringLiteral("settings_corrupt "), QStringLiteral("settings")));

        // The next save writes a fresh file and leaves the kept copy alone.
        store.setBool(QStringLiteral("after"), true);
        ASSERT_TRUE(store.flush());
        // A new instance reads the fresh file, which shows the save replaced the bad one.
        EXPECT_TRUE(Defaults(path).boolValue(QStringLiteral("after")));
        EXPECT_EQ(PrivateFiles::read(PrivateFiles::corruptPath(path), 1 << 20), content);
    }
}

TEST(Defaults, AnOversizedFileIsKeptAsideWithoutBeingRead)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("settings.json"));
    put(path, R"({"values":{}})");
    // truncate extends the small JSON file with zeros to 1 GiB without writing blocks, so the test
    // needs little disk.
    const off_t size = off_t(1) << 30; // sparse: 1 GiB that takes no disk
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
    const auto log = TestLogSink::install();

    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    Defaults store(path);
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);

    // ru_maxrss is counted in KiB on Linux, so this allows a peak rise of 64 MiB, far below what
    // reading 1 GiB would take.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak: the file was read";
    EXPECT_TRUE(store.startedFromCorruptFile());
    // The file is moved aside whole: the original path is gone and the kept copy has the full
    // size.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QFileInfo(PrivateFiles::corruptPath(path)).size(), qint64(size));
    ASSERT_EQ(log->records().size(), 1u);
    EXPECT_TRUE(log->lines(QStringLiteral("settings")).front().contains(QStringLiteral("larger than")))
        << log->lines().join(u'\n').toStdString();
}

TEST(Defaults, ChangedIsEmittedOnlyForRealChanges)
{
    QTemporaryDir root;
    Defaults store(root.filePath(QStringLiteral("settings.json")));
    QStringList changes;
    // Collects every key passed to changed, in order.
    QObject::connect(&store, &Defaults::changed, [&](const QString& key) { changes.append(key); });

    const QDateTime when = QDateTime::fromString(QStringLiteral("2024-05-01T07:30:00Z"), Qt::ISODate);
    store.setBool(QStringLiteral("a"), true);
    store.setBool(QStringLiteral("a"), true);            // same
    // Replacing a Boolean with an integer counts as a change even though both mean 1.
    store.setInteger(QStringLiteral("a"), 1);            // same "value", other type
    store.setInteger(QStringLiteral("a"), 1);            // same
    store.setDate(QStringLiteral("d"), when);
    store.setDate(QStringLiteral("d"), when.toOffsetFromUtc(3600)); // same instant
    store.setDouble(QStringLiteral("n"), std::numeric_limits<double>::quiet_NaN());
    store.setDouble(QStringLiteral("n"), std::numeric_limits<double>::quiet_NaN()); // same
    store.setString(QStringLiteral("s"), QStringLiteral("x"));
    store.setString(QStringLiteral("s"), QStringLiteral("y"));
    store.remove(QStringLiteral("s"));
    store.remove(QStringLiteral("s"));       // already gone
    store.remove(QStringLiteral("missing")); // never there
    store.setDate(QStringLiteral("bad"), QDateTime()); // refused

    // Seven signals: a twice (set, then retyped), d and n once each because an equal instant and
    // NaN over NaN count as unchanged, and s for its two sets and the first remove; the repeated
    // remove, the missing key and the refused invalid date send nothing.
    EXPECT_EQ(changes, (QStringList{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("n"),
                                    QStringLiteral("s"), QStringLiteral("s"), QStringLiteral("s")}));
    EXPECT_FALSE(store.contains(QStringLiteral("s")));
    // The invalid date was refused, so it was never stored.
    EXPECT_FALSE(store.contains(QStringLiteral("bad")));
}

TEST(Defaults, WritesCoalesceToTheLatestState)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("settings.json"));
    Defaults store(path);
    // 2001 writes to one key before a single flush.
    for (int i = 0; i <= 2000; ++i)
        store.setInteger(QStringLiteral("counter"), i);
    store.setString(QStringLiteral("last"), QStringLiteral("done"));
    // A key set and removed before the flush leaves no trace in the file.
    store.remove(QStringLiteral("last"));
    ASSERT_TRUE(store.flush());

    // The file keeps each entry under values as an object whose value field holds the data.
    const QJsonObject values = fileObject(path).value(QStringLiteral("values")).toObject();
    EXPECT_EQ(values.keys(), QStringList{QStringLiteral("counter")});
    EXPECT_EQ(values.value(QStringLiteral("counter")).toObject().value(QStringLiteral("value")).toInteger(), 2000);
    EXPECT_TRUE(store.flush()); // nothing pending
}

TEST(Defaults, DestroyingTheStoreWritesWhatIsPending)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("settings.json"));
    {
        Defaults store(path);
        // No flush here: the destructor alone must write the change.
        store.setString(QStringLiteral("kept"), QStringLiteral("yes"));
    }
    EXPECT_EQ(Defaults(path).stringValue(QStringLiteral("kept")), QStringLiteral("yes"));
}

TEST(Defaults, FailedWriteIsReportedByFlush)
{
    QTemporaryDir root;
    put(root.filePath(QStringLiteral("file")), "x");
    const auto log = TestLogSink::install();

    // The parent path is a regular file, so the folder cannot be created and the write fails.
    Defaults store(root.filePath(QStringLiteral("file/settings.json"))); // a file where a folder should be
    store.setBool(QStringLiteral("a"), true);
    EXPECT_FALSE(store.flush());
    EXPECT_TRUE(store.boolValue(QStringLiteral("a"))); // still held in memory
    // The failure is also logged under the settings category.
    EXPECT_TRUE(log->contains(QStringLiteral("settings_write_failed "), QStringLiteral("settings")));
}
