// The history scan over home folders built here: which files it reads, which lines it
// takes as the user's, de-duplication, the byte budget and the per-file cap.
#include "Pelmor_Voice/LocalHistoryImporter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QDateTime now(QDate(2026, 3, 16), QTime(12, 0), Qt::UTC);

class HistoryHome : public ::testing::Test {
protected:
    QTemporaryDir m_home;

    QString path(const QString& relative) const { return m_home.filePath(relative); }

    // Creates any missing parent folders first, so deep paths such as
    // .claude/projects/p/.hidden/deep can be written in one call. Truncate makes a second write
    // replace the file. A failed ASSERT here returns only from this helper, not from the test.
    void write(const QString& relative, const QByteArray& bytes)
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

    // Each object becomes one compact JSON line ending in a newline, which is the layout the
    // scanner reads. Compact output has no blank after a colon, and TranscriptLinesOfTheUserOnly
    // depends on that.
    void writeLines(const QString& relative, const QList<QJsonObject>& lines)
    {
        QByteArray bytes;
        for (const QJsonObject& line : lines)
            bytes += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        write(relative, bytes);
    }

    // Each importer scans the temporary home with the fixed clock and the given byte budget. The
    // common-word set is empty, so ordinary words such as "now" are counted;
    // HistoryPromptsCountOnceAndCommandsNotAtAll expects "now" among the terms.
    LocalHistoryImporter importer(qint64 maxBytes = LocalHistoryImporter::standardMaxBytes) const
    {
        LocalHistoryImporter made;
        made.home = m_home.path();
        made.now = now;
        made.maxBytes = maxBytes;
        made.commonWordsOverride = QSet<QString>();
        return made;
    }

    // Every Latin and Hangul term the scan counted.
    static QStringList counted(const LocalHistoryImporter::Result& result)
    {
        // Joins the Latin and Hangul keys and sorts them, so the expectations do not depend on
        // hash order.
        QStringList terms = result.latinCounts.keys() + result.hangulCounts.keys();
        terms.sort();
        return terms;
    }
};

// A history line with a display text and a project. The timestamp key is added only when a value
// is passed, so lines without a timestamp can also be written.
QJsonObject prompt(const QString& text, QJsonValue timestamp = QJsonValue::Undefined)
{
    QJsonObject object { { "display", text }, { "project", "/home/kim/src" } };
    if (!timestamp.isUndefined())
        object.insert("timestamp", timestamp);
    return object;
}

// A transcript line whose message has role user. The extra keys, such as isMeta or isSidechain,
// are merged into the top level of the line rather than into the message.
QJsonObject userLine(const QJsonValue& content, QJsonObject extra = {})
{
    QJsonObject object { { "type", "user" }, { "message", QJsonObject { { "role", "user" }, { "content", content } } } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonObject assistantLine(const QString& text)
{
    return QJsonObject { { "type", "assistant" },
                         { "message", QJsonObject { { "role", "assistant" }, { "content", text } } } };
}

} // namespace

// With nothing under the home folder, the scan equals a default-constructed Result and no source
// is listed.
TEST_F(HistoryHome, NoSourceGivesAnEmptyResult)
{
    const LocalHistoryImporter::Result result = importer().scan();
    EXPECT_EQ(result, LocalHistoryImporter::Result {});
    EXPECT_TRUE(importer().availableSources().isEmpty());
}

// The projects folder alone is enough for the source to be found. After that folder is removed, an
// empty history.jsonl alone also makes the source available. Its empty content still scans to zero
// messages.
TEST_F(HistoryHome, EitherSourceAloneIsFound)
{
    QDir().mkpath(path(".claude/projects"));
    EXPECT_EQ(importer().scan().sourcesFound, QStringList { "Claude Code" });
    QDir(path(".claude/projects")).removeRecursively();
    write(".claude/history.jsonl", {});
    EXPECT_EQ(importer().availableSources(), QStringList { "Claude Code" });
    EXPECT_EQ(importer().scan().messages, 0);
}

// The ten identical prompts count as one message. The slash command, the numeric display, the
// non-JSON line, the array line and the blank CRLF line are all skipped. The last line is still
// read despite its stray bytes and its CRLF ending. That gives two messages, with grafana counted
// once in each.
TEST_F(HistoryHome, HistoryPromptsCountOnceAndCommandsNotAtAll)
{
    QList<QJsonObject> lines;
    for (int i = 0; i < 10; ++i)
        lines.append(prompt("deploy grafana now", double(now.toSecsSinceEpoch())));
    lines.append(prompt("/compact keepthis"));
    lines.append(QJsonObject { { "display", 42 } });
    writeLines(".claude/history.jsonl", lines);
    QFile history(path(".claude/history.jsonl"));
    ASSERT_TRUE(history.open(QIODevice::Append));
    history.write("not json\n[1,2]\n\r\n{\"display\":\"grafana\xff\xfe dashboards\"}\r\n");
    history.close();

    const LocalHistoryImporter::Result result = importer().scan();
    EXPECT_EQ(result.messages, 2);
    EXPECT_EQ(counted(result), QStringList({ "dashboards", "deploy", "grafana", "now" }));
    EXPECT_EQ(result.latinCounts.value("grafana"), 2);
}

// Only the user's own lines count. Assistant lines are skipped, and so are lines flagged with a
// Boolean isMeta or isSidechain; the string "true" does not count as a flag. An array content with
// a tool_result block drops the whole message, and so does one with a non-object element. Text
// blocks are joined with a space around the skipped image, which yields the pair "zebra yak".
// Tagged commands, the Caveat prefix, the interruption notice, blank text and a non-object message
// are all dropped. That leaves three messages: "userword one", "notmetaword" and "Zebra Yak".
TEST_F(HistoryHome, TranscriptLinesOfTheUserOnly)
{
    writeLines(".claude/projects/-home-kim-src/session.jsonl", {
        assistantLine("assistantword everywhere"),
        userLine("userword one"),
        userLine("metaword", { { "isMeta", true } }),
        userLine("sidechainword", { { "isSidechain", true } }),
        userLine("notmetaword", { { "isMeta", "true" } }),
        userLine(QJsonArray { QJsonObject { { "type", "tool_result" }, { "content", "toolword" } },
                              QJsonObject { { "type", "text" }, { "text", "mixedword" } } }),
        userLine(QJsonArray { QJsonObject { { "type", "text" }, { "text", "Zebra" } },
                              QJsonObject { { "type", "image" }, { "source", "imageword" } },
                              QJsonObject { { "type", "text" }, { "text", "Yak" } } }),
        userLine(QJsonArray { QJsonObject { { "type", "text" }, { "text", "halfword" } }, "loose" }),
        userLine("<command-name>tagword</command-name>"),
        userLine("Caveat: caveatword"),
        userLine("  [Request interrupted by user]  "),
        userLine("   \n  "),
        QJsonObject { { "type", "user" }, { "message", "plainword" } },
    });
    // The same user message with a blank after the colon is not found by the text test.
    QFile transcript(path(".claude/projects/-home-kim-src/session.jsonl"));
    ASSERT_TRUE(transcript.open(QIODevice::Append));
    // The line is written raw, because writeLines would emit it without the blank after the colon.
    transcript.write(R"({"type": "user", "message": {"content": "spacedword"}})" "\n");
    transcript.close();

    const LocalHistoryImporter::Result result = importer().scan();
    EXPECT_EQ(counted(result), QStringList({ "notmetaword", "one", "userword", "yak", "zebra", "zebra yak" }));
    EXPECT_EQ(result.messages, 3);
}

// A history prompt and a transcript line that equals it after trimming are fed once, so grafana
// counts 1. The precomposed and the decomposed forms of the accented text are also one message.
// That gives two messages in all.
TEST_F(HistoryHome, APromptInBothSourcesIsFedOnce)
{
    writeLines(".claude/history.jsonl", { prompt("fix the flaky grafana test") });
    writeLines(".claude/projects/p/a.jsonl", { userLine("  fix the flaky grafana test\n") });
    // Canonically equal texts are the same text.
    writeLines(".claude/projects/p/b.jsonl", { userLine(QString::fromUtf8("caf\u00e9 menu")),
                                               userLine(QString::fromUtf8("cafe\u0301 menu")) });
    const LocalHistoryImporter::Result result = importer().scan();
    EXPECT_EQ(result.messages, 2);
    EXPECT_EQ(result.latinCounts.value("grafana"), 1);
}

// A text with no Hangul is dropped when it is longer than 400 characters: keepa is 6 + 394 = 400
// and is kept, while dropb is 401 and is dropped. A single Hangul syllable lifts the limit for
// keepc. keepd is 607 UTF-16 units, but its 600 combining marks attach to the e, so the length
// counted is 7 characters.
TEST_F(HistoryHome, LongTextsWithoutHangulAreDropped)
{
    const QString filler = QString(395, QLatin1Char('x'));
    writeLines(".claude/projects/p/a.jsonl", {
        userLine("keepa " + filler.left(394)),                 // 400 characters
        userLine("dropb " + filler),                           // 401 characters
        userLine("keepc " + QString(5'000, QLatin1Char('y')) + " 한"), // long, one Hangul syllable
        userLine("keepd " + QString(600, QChar(0x0301)).prepend("e")), // 400 units apart, 7 characters
    });
    const LocalHistoryImporter::Result result = importer().scan();
    EXPECT_EQ(result.messages, 3);
    EXPECT_TRUE(result.latinCounts.contains("keepa"));
    EXPECT_FALSE(result.latinCounts.contains("dropb"));
    EXPECT_TRUE(result.latinCounts.contains("keepc"));
    EXPECT_TRUE(result.latinCounts.contains("keepd"));
}

// The 12,001 prompts make the history file larger than 1 MB, against a budget of only 100 bytes.
// The history file is still read to its end, so all prompts count and lastword is present. The
// used-up budget then stops the scan before any transcript is read.
TEST_F(HistoryHome, AHistoryFileOverTheBudgetIsReadWholeAndEndsTheScan)
{
    QList<QJsonObject> lines;
    for (int i = 0; i < 12'000; ++i)
        lines.append(prompt(QStringLiteral("prompt number%1 with padding to make the file large enough").arg(i)));
    lines.append(prompt("lastword"));
    writeLines(".claude/history.jsonl", lines);
    ASSERT_GT(QFileInfo(path(".claude/history.jsonl")).size(), 1'000'000);
    writeLines(".claude/projects/p/a.jsonl", { userLine("transcriptword") });

    const LocalHistoryImporter::Result result = importer(100).scan();
    EXPECT_EQ(result.messages, 12'001);
    EXPECT_TRUE(result.latinCounts.contains("lastword"));
    EXPECT_FALSE(result.latinCounts.contains("transcriptword"));
}

// The three transcripts are read in the order a, b, c. A budget equal to a's size is spent exactly
// after a, so b is never opened. A budget of a's size + 1 leaves one byte, which is enough to
// start b, and b is then read whole. A budget of zero reads nothing.
TEST_F(HistoryHome, TheBudgetIsTestedBeforeEachTranscript)
{
    writeLines(".claude/projects/p/a.jsonl", { userLine("firstword") });
    writeLines(".claude/projects/p/b.jsonl", { userLine("secondword") });
    writeLines(".claude/projects/p/c.jsonl", { userLine("thirdword") });
    const qint64 first = QFileInfo(path(".claude/projects/p/a.jsonl")).size();

    EXPECT_EQ(counted(importer(first).scan()), QStringList { "firstword" }) << "a used-up budget ends the scan";
    EXPECT_EQ(counted(importer(first + 1).scan()), QStringList({ "firstword", "secondword" }))
        << "a file over the rest of the budget is still read";
    EXPECT_TRUE(counted(importer(0).scan()).isEmpty());
}

// Only regular files whose names end in lowercase ".jsonl" are read. The search goes into hidden
// folders and into a folder named folder.jsonl. Symbolic links to files or folders are not
// followed, and the named pipe is skipped rather than opened.
TEST_F(HistoryHome, OnlyRegularFilesEndingInJsonlAreRead)
{
    writeLines(".claude/projects/p/a.jsonl", { userLine("plainword") });
    writeLines(".claude/projects/p/.hidden/deep/b.jsonl", { userLine("deepword") });
    writeLines(".claude/projects/p/c.JSONL", { userLine("upperword") });
    writeLines(".claude/projects/p/d.jsonl.bak", { userLine("backupword") });
    // A folder named like a transcript, with a transcript inside.
    writeLines(".claude/projects/p/folder.jsonl/e.jsonl", { userLine("insideword") });
    // Links, to a file and to a folder, lead out of the history.
    writeLines("elsewhere/f.jsonl", { userLine("linkedword") });
    ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere/f.jsonl")).constData(),
                        QFile::encodeName(path(".claude/projects/p/g.jsonl")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere")).constData(),
                        QFile::encodeName(path(".claude/projects/linked")).constData()),
              0);
    // A pipe named like a transcript must not hang the scan.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(".claude/projects/p/x.jsonl")).constData(), 0600), 0);

    const LocalHistoryImporter::Result result = importer().scan();
    EXPECT_EQ(counted(result), QStringList({ "deepword", "insideword", "plainword" }));
}

// A folder, a pipe and (for non-root users only, since root ignores mode 0) an unreadable file all
// sort before d. None of them spends any budget, so a budget of exactly d's size still reaches d.
TEST_F(HistoryHome, EntriesThatCannotBeReadLeaveTheBudgetUntouched)
{
    QDir().mkpath(path(".claude/projects/p/a.jsonl"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(".claude/projects/p/b.jsonl")).constData(), 0600), 0);
    if (::geteuid() != 0) {
        writeLines(".claude/projects/p/c.jsonl", { userLine("lockedword") });
        ::chmod(QFile::encodeName(path(".claude/projects/p/c.jsonl")).constData(), 0);
    }
    writeLines(".claude/projects/p/d.jsonl", { userLine("readword") });
    const qint64 readable = QFileInfo(path(".claude/projects/p/d.jsonl")).size();

    EXPECT_EQ(counted(importer(readable).scan()), QStringList { "readword" });
}

TEST_F(HistoryHome, AFileOverTheCapIsReadOnlyUpToTheCap)
{
    QList<QJsonObject> lines;
    for (int i = 0; i < 100; ++i)
        lines.append(userLine(QStringLiteral("earlyword%1").arg(QChar(u'a' + i % 26))));
    lines.append(userLine("lateword"));
    writeLines(".claude/projects/p/a.jsonl", lines);
    writeLines(".claude/projects/p/b.jsonl", { userLine("nextword") });
    const qint64 size = QFileInfo(path(".claude/projects/p/a.jsonl")).size();

    LocalHistoryImporter capped = importer();
    // Cutting 40 bytes off a's size falls inside the last line, which is longer than 40 bytes. So
    // lateword is lost while every earlier line is read, and b is read afterwards.
    capped.maxFileBytes = size - 40;
    const QStringList terms = counted(capped.scan());
    EXPECT_TRUE(terms.contains("earlywordz"));
    EXPECT_FALSE(terms.contains("lateword"));
    EXPECT_TRUE(terms.contains("nextword"));

    // The cap is what comes off the budget.
    capped.maxBytes = size - 40;
    EXPECT_FALSE(counted(capped.scan()).contains("nextword"));
}

// a/z.jsonl is written last but sorts first by path, so a budget of its size reads it and nothing
// else.
TEST_F(HistoryHome, TranscriptsAreReadInPathOrder)
{
    writeLines(".claude/projects/b/z.jsonl", { userLine("bword") });
    writeLines(".claude/projects/a/z.jsonl", { userLine("aword") });
    writeLines(".claude/projects/c.jsonl", { userLine("cword") });
    const qint64 first = QFileInfo(path(".claude/projects/a/z.jsonl")).size();
    EXPECT_EQ(counted(importer(first).scan()), QStringList { "aword" });
}

// Each script appears in four prompts stamped with the fixed now in milliseconds. Grafana is
// always written capitalized, which gives a count of 4, a score of 4.0 and a cap_ratio of 1.0. The
// Hangul candidate is the stem without the trailing 를, and the written form is kept in forms.
TEST_F(HistoryHome, CandidatesComeFromTheCountedTexts)
{
    QList<QJsonObject> lines;
    const qint64 today = now.toMSecsSinceEpoch();
    for (int i = 0; i < 4; ++i) {
        lines.append(prompt(QStringLiteral("We ship Grafana dashboards %1").arg(i), double(today)));
        lines.append(prompt(QStringLiteral("그라파나를 설정해요 %1").arg(i), double(today)));
    }
    writeLines(".claude/history.jsonl", lines);
    const LocalHistoryImporter::Result result = importer().scan();
    ASSERT_FALSE(result.latin.isEmpty());
    const auto grafana = std::find_if(result.latin.begin(), result.latin.end(),
                                      [](const auto& c) { return c.term == "Grafana"; });
    ASSERT_NE(grafana, result.latin.end());
    EXPECT_EQ(grafana->count, 4);
    EXPECT_DOUBLE_EQ(grafana->score, 4.0);
    EXPECT_EQ(grafana->cap_ratio, 1.0);
    ASSERT_FALSE(result.hangul.isEmpty());
    EXPECT_EQ(result.hangul.front().term, QStringLiteral("그라파나"));
    EXPECT_EQ(result.hangul.front().forms, QStringList { QStringLiteral("그라파나를") });
}

TEST(LocalHistoryTimestamps, ParsesNumbersAndInternetDates)
{
    const QDateTime instant(QDate(2025, 11, 2), QTime(8, 30, 15, 250), Qt::UTC);
    struct TimestampCase {
        const char* name;
        QJsonValue value;
        std::optional<QDateTime> date;
    };
    // Numbers parse as seconds or as milliseconds and give the same instant. Text parses only as a
    // full date-time with Z or an offset; for example, 17:30:15.25+09:00 is 08:30:15.250 UTC. A
    // missing zone, another layout, an impossible day, trailing text, an out-of-range number, a
    // Boolean or an absent value each give nullopt.
    const QList<TimestampCase> cases {
        { "seconds", double(instant.toMSecsSinceEpoch()) / 1000, instant },
        { "milliseconds", double(instant.toMSecsSinceEpoch()), instant },
        { "fractional seconds", "2025-11-02T08:30:15.250Z", instant },
        { "whole seconds", "2025-11-02T08:30:15Z", instant.addMSecs(-250) },
        { "an offset", "2025-11-02T17:30:15.25+09:00", instant },
        { "a negative offset", "2025-11-02T03:30:15.250-05:00", instant },
        { "no zone", "2025-11-02T08:30:15", std::nullopt },
        { "another format", "11/02/2025 08:30", std::nullopt },
        { "a date alone", "2025-11-02", std::nullopt },
        { "an impossible day", "2025-02-30T08:30:15Z", std::nullopt },
        { "trailing text", "2025-11-02T08:30:15Zx", std::nullopt },
        { "a huge number", 1e300, std::nullopt },
        { "a Boolean", true, std::nullopt },
        { "absent", QJsonValue::Undefined, std::nullopt },
    };
    for (const TimestampCase& c : cases)
        EXPECT_EQ(LocalHistoryImporter::parseTimestamp(c.value), c.date) << c.name;
}
