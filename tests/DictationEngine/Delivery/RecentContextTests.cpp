/*
 * Tests three parts of the dictation engine. RecentContext keeps a short history of dictations and
 * picks recent entries from the same application, to append to a speech-recognition prompt or pass
 * as rewrite context. editedTerms and newTerms find one small word replacement the user made in
 * inserted text and pull candidate vocabulary out of it. CorrectionLearner counts corrected terms
 * in a Defaults settings file and offers each term for confirmation from its second correction on.
 * Each test builds its own objects, and the learner tests keep their settings in a temporary
 * directory.
 */
#include "DictationEngine/CorrectionEdit.h"
#include "DictationEngine/CorrectionLearner.h"
#include "DictationEngine/RecentContext.h"
#include "Platform/Defaults.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Application identifiers passed as the optional application argument; std::nullopt stands for a
// dictation with no known application.
const std::optional<QString> slack = QStringLiteral("com.slack.Slack");
const std::optional<QString> editor = QStringLiteral("org.gnome.TextEditor");
// A fixed clock in seconds, so offsets such as 25 * 60 read as minutes before it.
constexpr double now = 10000;

// `units` UTF-16 units of short words ("w00 w01 …"), with a distinct tail per seed.
QString sentence(qsizetype units, int seed)
{
    // Appends four-unit words of seed letter, ones digit, tens digit and a space (seed 0, word 12
    // gives "a21 "), then truncates to exactly `units`.
    QString text;
    for (int word = 0; text.size() < units; ++word)
        text += QStringLiteral("%1%2%3 ").arg(QChar(u'a' + seed)).arg(word % 10).arg(word / 10 % 10);
    text.truncate(units);
    // With 300 units exactly 75 words fit and the last unit is a space, so it becomes 'z' and the
    // text ends in no whitespace that recording would trim.
    if (text.endsWith(QLatin1Char(' ')))
        text[units - 1] = QLatin1Char('z');
    return text;
}

// Keeps the order the entries are returned in, so tests can check ordering as well as membership.
QStringList idsOf(const QList<RecentContext::Entry>& entries)
{
    QStringList ids;
    for (const auto& entry : entries)
        ids.append(entry.id);
    return ids;
}

} // namespace

TEST(RecentContext, SelectsRecentEntriesOfTheSameApplicationFirst)
{
    RecentContext context;
    // Of these, old-same is 1500 s old (past 20 minutes), other belongs to another application and
    // future is stamped 5 s after now.
    context.record(QStringLiteral("old-same"), QStringLiteral("a"), QStringLiteral("a"), DictationMode::bilingual, slack,
                   now - 25 * 60);
    context.record(QStringLiteral("same"), QStringLiteral("b"), QStringLiteral("b"), DictationMode::bilingual, slack,
                   now - 10 * 60);
    context.record(QStringLiteral("other"), QStringLiteral("c"), QStringLiteral("c"), DictationMode::bilingual, editor,
                   now - 60);
    context.record(QStringLiteral("future"), QStringLiteral("d"), QStringLiteral("d"), DictationMode::bilingual, slack,
                   now + 5);
    // Only "same" is a Slack entry in the past and within 20 minutes: old-same is too old and
    // future is not yet recorded relative to now.
    EXPECT_EQ(idsOf(context.selected(slack, now)), QStringList { QStringLiteral("same") });
    // No entry of this application younger than 20 minutes: anything under 3 minutes.
    EXPECT_EQ(idsOf(context.selected(QStringLiteral("org.example.New"), now)), QStringList { QStringLiteral("other") });
    // Half an hour later, "future" is 1795 s old and every other entry is older still, so nothing
    // of any application qualifies.
    EXPECT_TRUE(context.selected(slack, now + 30 * 60).isEmpty());

    // Without an application, entries recorded without one are the same application.
    context.record(QStringLiteral("nowhere"), QStringLiteral("e"), QStringLiteral("e"), DictationMode::english,
                   std::nullopt, now - 15 * 60);
    // The entry recorded without an application is 15 minutes old, inside the 20-minute window for
    // its own kind.
    EXPECT_EQ(idsOf(context.selected(std::nullopt, now)), QStringList { QStringLiteral("nowhere") });

    // At most three, the newest, oldest first.
    RecentContext many;
    // Five Slack entries, 100 down to 96 seconds old; only the three newest come back, in
    // recording order.
    for (int index = 0; index < 5; ++index)
        many.record(QString::number(index), QStringLiteral("t"), QStringLiteral("o"), DictationMode::bilingual, slack,
                    now - 100 + index);
    EXPECT_EQ(idsOf(many.selected(slack, now)),
              (QStringList { QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4") }));

    // Once disabled, selection is empty and both prompt builders add nothing: sttPrompt returns
    // its base unchanged.
    context.setEnabled(false);
    EXPECT_TRUE(context.selected(slack, now).isEmpty());
    EXPECT_EQ(context.sttPrompt(QStringLiteral("base"), slack, now), QStringLiteral("base"));
    EXPECT_TRUE(context.rewriteContext(slack, now).isEmpty());
}

TEST(RecentContext, RecordsCollapsedTextsAndKeepsTheLastEight)
{
    RecentContext context;
    // Nine entries with whitespace runs in both texts; the history holds eight, so entry "0" is
    // dropped first.
    for (int index = 0; index < 9; ++index)
        context.record(QString::number(index), QStringLiteral(" heard\n\tthis "), QStringLiteral("said  that"),
                       DictationMode::english, slack, now + index);
    // Blank after collapsing, with an empty output: not stored, since otherwise it would push out
    // "1" and become the last entry.
    context.record(QStringLiteral("blank"), QStringLiteral(" \n"), QString(), DictationMode::english, slack, now);
    ASSERT_EQ(context.entries().size(), 8);
    EXPECT_EQ(context.entries().first().id, QStringLiteral("1"));
    EXPECT_EQ(context.entries().last().id, QStringLiteral("8"));
    // Runs of spaces, newlines and tabs become one space, and the ends are trimmed.
    EXPECT_EQ(context.entries().first().transcript, QStringLiteral("heard this"));
    EXPECT_EQ(context.entries().first().output, QStringLiteral("said that"));

    context.setEnabled(false);
    // Recording while disabled stores nothing; the last entry is still "8".
    context.record(QStringLiteral("off"), QStringLiteral("x"), QStringLiteral("y"), DictationMode::english, slack, now);
    EXPECT_EQ(context.entries().last().id, QStringLiteral("8"));
}

TEST(RecentContext, ReplacingAnOutputFollowsTheMode)
{
    RecentContext context;
    context.record(QStringLiteral("en"), QStringLiteral("heard"), QStringLiteral("said"), DictationMode::english, slack, now);
    context.record(QStringLiteral("bi"), QStringLiteral("heard"), QStringLiteral("said"), DictationMode::bilingual, slack, now);
    // In english mode only the output is replaced; in bilingual mode the transcript is replaced
    // too, and both new texts are collapsed like recorded ones.
    context.replaceOutput(QStringLiteral("en"), QStringLiteral("fixed\n text"));
    context.replaceOutput(QStringLiteral("bi"), QStringLiteral("fixed text"));
    // An id that matches no entry changes nothing.
    context.replaceOutput(QStringLiteral("unknown"), QStringLiteral("ignored"));
    EXPECT_EQ(context.entries()[0].transcript, QStringLiteral("heard"));
    EXPECT_EQ(context.entries()[0].output, QStringLiteral("fixed text"));
    EXPECT_EQ(context.entries()[1].transcript, QStringLiteral("fixed text"));
    EXPECT_EQ(context.entries()[1].output, QStringLiteral("fixed text"));
}

TEST(RecentContext, FitsTheNewestWholeAndClipsTheOldest)
{
    const QStringList texts { sentence(150, 0), sentence(150, 1), sentence(150, 2) };
    // Arguments are a per-text limit of 200, a total of 400 and a separator length of 3; texts are
    // filled newest first, and the result keeps oldest-first order.
    const QStringList fitted = RecentContext::fit(texts, 200, 400, 3);
    ASSERT_EQ(fitted.size(), 3);
    EXPECT_EQ(fitted[2], texts[2]);
    EXPECT_EQ(fitted[1], texts[1]);
    // 400 - 150 - (3 + 150) - 3 leaves 94 units for the oldest.
    EXPECT_LE(fitted[0].size(), 94);
    // Clipping backs up to a word boundary, which loses a few units of the 94, but never more than
    // 14.
    EXPECT_GT(fitted[0].size(), 80);
    EXPECT_TRUE(fitted[0].startsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(texts[0].endsWith(fitted[0].mid(1)));
    // Every word of the helper text begins with the seed letter, so 'a' after the ellipsis shows
    // the clip starts at a word.
    EXPECT_EQ(fitted[0].at(1), QLatin1Char('a')) << "starts at a whole word";

    // Less than 12 units left: nothing more is taken.
    EXPECT_EQ(RecentContext::fit(texts, 200, 160, 3), QStringList { texts[2] });
}

TEST(RecentContext, ClipsFromTheEndAtAWord)
{
    const QString long300 = sentence(300, 4);
    // Keeps the tail of the text, prefixed by a one-unit ellipsis that counts toward the limit.
    const QString clipped = RecentContext::clipFromEnd(long300, 200);
    EXPECT_LE(clipped.size(), 200);
    EXPECT_TRUE(clipped.startsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(long300.endsWith(clipped.mid(1)));
    // The kept words begin right after a space of the original.
    EXPECT_EQ(long300.at(long300.size() - clipped.size()), QLatin1Char(' '));

    struct Case {
        const char* name;
        QString text;
        qsizetype limit;
        QString expected;
    };
    // Worked cases: for "one two three four" and 12, the last 11 units are " three four", cut at
    // the space to "three four" plus the ellipsis; for "ab😀😀" and 4, three units would split a
    // surrogate pair, so one emoji (two units) is kept.
    const Case cases[] = {
        { "within the limit", QStringLiteral("short"), 5, QStringLiteral("short") },
        { "limit below two", QStringLiteral("longer"), 1, QString() },
        { "no space", QStringLiteral("abcdefghij"), 5, QStringLiteral("\u2026ghij") },
        { "a space early enough", QStringLiteral("one two three four"), 12, QStringLiteral("\u2026three four") },
        { "a space too late", QStringLiteral("abcdefgh ij"), 8, QStringLiteral("\u2026efgh ij") },
        { "emoji kept whole", QStringLiteral("ab😀😀"), 4, QStringLiteral("\u2026😀") },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(RecentContext::clipFromEnd(entry.text, entry.limit), entry.expected);
    }
}

TEST(RecentContext, SpeechPromptDependsOnTheRoomLeft)
{
    RecentContext context;
    context.record(QStringLiteral("1"), sentence(150, 0), QStringLiteral("out"), DictationMode::bilingual, slack, now - 30);
    context.record(QStringLiteral("2"), sentence(150, 1), QStringLiteral("out"), DictationMode::bilingual, slack, now - 20);
    context.record(QStringLiteral("3"), sentence(150, 2), QStringLiteral("out"), DictationMode::bilingual, slack, now - 10);

    // The header joins base and history in the speech prompt; its 53 units count against the
    // prompt budget.
    const QString header = RecentContext::sttHeader();
    ASSERT_EQ(header.size(), 53);
    const QString shortBase = QStringLiteral("Dictation.");
    const QString prompt = context.sttPrompt(shortBase, slack, now);
    ASSERT_TRUE(prompt.startsWith(shortBase + header));
    const QStringList parts = prompt.mid(shortBase.size() + header.size()).split(QStringLiteral(" / "));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[2], sentence(150, 2));
    // Transcripts are joined with " / " and, after the header, stay within the same 400-unit total
    // that fit uses.
    EXPECT_LE(prompt.size() - shortBase.size() - header.size(), 400);

    // 1024 - 935 - 53 = 36 units: no addition.
    const QString base935(935, QLatin1Char('b'));
    EXPECT_EQ(context.sttPrompt(base935, slack, now), base935);
    // 41 units: the newest transcript, clipped into them.
    const QString base930(930, QLatin1Char('b'));
    // 1024 - 930 - 53 leaves 41 units, which only the newest transcript, clipped from its start,
    // receives.
    const QString fitted = context.sttPrompt(base930, slack, now);
    ASSERT_TRUE(fitted.startsWith(base930 + header));
    const QString addition = fitted.mid(base930.size() + header.size());
    EXPECT_LE(addition.size(), 41);
    EXPECT_TRUE(addition.startsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(sentence(150, 2).endsWith(addition.mid(1)));

    // An hour later no Slack entry is inside 20 minutes and none of any application inside 3, so
    // the base comes back alone.
    EXPECT_EQ(context.sttPrompt(shortBase, editor, now + 3600), shortBase);
}

TEST(RecentContext, RewriteContextFitsThreeOutputsInSixHundredUnits)
{
    RecentContext context;
    for (int index = 0; index < 3; ++index)
        context.record(QString::number(index), QStringLiteral("heard"), sentence(300, index), DictationMode::english,
                       slack, now - 10 + index);
    // Built from outputs, not transcripts; each 300-unit output is clipped from its start.
    const QStringList rewrite = context.rewriteContext(slack, now);
    ASSERT_EQ(rewrite.size(), 3);
    // Starts with one unit per gap between the outputs, so the total counts joined text against
    // the 600-unit limit.
    qsizetype total = rewrite.size() - 1;
    for (qsizetype index = 0; index < rewrite.size(); ++index) {
        EXPECT_LE(rewrite[index].size(), 200);
        EXPECT_TRUE(sentence(300, int(index)).endsWith(rewrite[index].mid(1)));
        total += rewrite[index].size();
    }
    EXPECT_LE(total, 600);
}

TEST(CorrectionEdit, FindsOneSmallReplacementOfWords)
{
    struct Case {
        const char* name;
        QString inserted;
        QString field;
        qsizetype location;
        std::optional<CorrectionEdit> expected;
    };
    // Arguments are the text as inserted, the whole field after the user's edits and where the
    // insertion began in it ("Notes: " is 7 units). The result holds the replaced words, their
    // replacement and the corrected span of the field.
    const Case cases[] = {
        { "a misheard product name corrected", QStringLiteral("I deploy to Kubernetis daily"),
          QStringLiteral("Notes: I deploy to Kubernetes daily"), 7,
          CorrectionEdit { QStringLiteral("Kubernetis"), QStringLiteral("Kubernetes"),
                           QStringLiteral("I deploy to Kubernetes daily") } },
        { "a word replaced, text typed after", QStringLiteral("call jon tomorrow morning"),
          QStringLiteral("call John tomorrow morning, ok"), 0,
          CorrectionEdit { QStringLiteral("jon"), QStringLiteral("John"),
                           QStringLiteral("call John tomorrow morning") } },
        { "Korean sentence with a corrected name", QStringLiteral("오늘 슬랙에서 봐요"),
          QStringLiteral("오늘 Slack에서 봐요"), 0,
          CorrectionEdit { QStringLiteral("슬랙에서"), QStringLiteral("Slack에서"), QStringLiteral("오늘 Slack에서 봐요") } },
        { "unchanged", QStringLiteral("hello there"), QStringLiteral("say hello there"), 4, std::nullopt },
        { "unchanged in a composed form", QStringLiteral("caf\u00E9 time"), QStringLiteral("cafe\u0301 time"), 0,
          std::nullopt },
        { "typed after the text", QStringLiteral("hello there"), QStringLiteral("hello there friend"), 0, std::nullopt },
        { "deleted entirely", QStringLiteral("hello there"), QStringLiteral(""), 0, std::nullopt },
        { "letters appended to a word", QStringLiteral("the test passes"), QStringLiteral("the tests passes"), 0,
          std::nullopt },
        { "a few words rewritten", QStringLiteral("one two three four"),
          QStringLiteral("one completely different sentence here four"), 0,
          CorrectionEdit { QStringLiteral("two three"), QStringLiteral("completely different sentence here"),
                           QStringLiteral("one completely different sentence here four") } },
        { "replacement too long", QStringLiteral("alpha beta gamma delta"),
          QStringLiteral("alpha something entirely unrelated and much longer than before delta"), 0, std::nullopt },
        { "replaced words too long", QStringLiteral("go a bbbbbbbbbbbb cccccccccccc d now and then we keep all these"),
          QStringLiteral("go X d now and then we keep all these"), 0, std::nullopt },
        { "replaced words just short enough", QStringLiteral("go a bbbbbbbbb cccccccccccc d now and then we keep all these"),
          QStringLiteral("go X d now and then we keep all these"), 0,
          CorrectionEdit { QStringLiteral("a bbbbbbbbb cccccccccccc"), QStringLiteral("X"),
                           QStringLiteral("go X d now and then we keep all these") } },
        { "location past the end", QStringLiteral("abc"), QStringLiteral("ab"), 3, std::nullopt },
        { "negative location", QStringLiteral("abc"), QStringLiteral("abd"), -1, std::nullopt },
        { "empty insertion", QString(), QStringLiteral("abc"), 0, std::nullopt },
        { "only the last character differs", QStringLiteral("abcd"), QStringLiteral("abce"), 0, std::nullopt },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Results compare by value, so the corrected span must match exactly, not just the word
        // pair.
        EXPECT_EQ(editedTerms(entry.inserted, entry.field, entry.location), entry.expected);
    }
}

TEST(CorrectionEdit, NewTermsNeedACapitalOrADigit)
{
    struct Case {
        QString words;
        QString replaced;
        QStringList expected;
    };
    // A term needs a capital or a digit and more than one letter; duplicates differing only in
    // case keep the first spelling, a term equal to the replaced word ignoring case is dropped,
    // and "'s" and a trailing Hangul particle are removed.
    const Case cases[] = {
        { QStringLiteral("Kubernetes"), QStringLiteral("Kubernetis"), { QStringLiteral("Kubernetes") } },
        { QStringLiteral("John's"), QStringLiteral("jon"), { QStringLiteral("John") } },
        { QStringLiteral("gpt-4o and C# and c++"), QStringLiteral("gpt for"),
          { QStringLiteral("gpt-4o"), QStringLiteral("C#") } },
        { QStringLiteral("lowercase words only"), QStringLiteral("x"), {} },
        { QStringLiteral("Slack slack SLACK"), QStringLiteral("x"), { QStringLiteral("Slack") } },
        { QStringLiteral("Slack"), QStringLiteral("slack"), {} },
        { QStringLiteral("A I"), QStringLiteral("x"), {} },
        { QStringLiteral("Slack에서"), QStringLiteral("슬랙에서"), { QStringLiteral("Slack") } },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.words.toStdString());
        EXPECT_EQ(newTerms(entry.words, entry.replaced), entry.expected);
    }
}

TEST(CorrectionLearner, ReturnsATermOnItsSecondCorrectionUntilConfirmed)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(QStringLiteral("settings.json")));
    CorrectionLearner learner(defaults);
    // Counts ignore case and are saved in lowercase; the first correction of a term returns
    // nothing.
    EXPECT_TRUE(learner.recordCorrections({ QStringLiteral("Kubernetes") }).isEmpty());
    // Kubernetes reaches two and comes back in the spelling given to this call; Slack is at one.
    EXPECT_EQ(learner.recordCorrections({ QStringLiteral("kubernetes"), QStringLiteral("Slack") }),
              QStringList { QStringLiteral("kubernetes") });
    EXPECT_EQ(defaults.dictionaryValue(CorrectionLearner::countsKey()),
              (QJsonObject { { QStringLiteral("kubernetes"), 2 }, { QStringLiteral("slack"), 1 } }));

    // A failed vocabulary request confirms nothing: the next correction returns it again.
    EXPECT_EQ(learner.recordCorrections({ QStringLiteral("Kubernetes") }), QStringList { QStringLiteral("Kubernetes") });
    // Only kubernetes is stored as confirmed, in lowercase; Slack, counted once, is not.
    learner.confirmTerms({ QStringLiteral("Kubernetes"), QStringLiteral("Slack") }, learner.generation());
    EXPECT_EQ(defaults.stringListValue(CorrectionLearner::confirmedKey()), QStringList { QStringLiteral("kubernetes") });
    EXPECT_TRUE(learner.recordCorrections({ QStringLiteral("Kubernetes") }).isEmpty());

    // A confirmation that started before a reset is ignored.
    const QUuid before = learner.generation();
    // Resetting issues a new generation and removes both the counts and the confirmed list from
    // the settings.
    learner.reset();
    EXPECT_NE(learner.generation(), before);
    EXPECT_FALSE(defaults.contains(CorrectionLearner::countsKey()));
    EXPECT_FALSE(defaults.contains(CorrectionLearner::confirmedKey()));
    learner.recordCorrections({ QStringLiteral("Slack"), QStringLiteral("Slack") });
    // Carries the generation taken before the reset, so it confirms nothing even though Slack was
    // just counted twice.
    learner.confirmTerms({ QStringLiteral("Slack") }, before);
    EXPECT_TRUE(defaults.stringListValue(CorrectionLearner::confirmedKey()).isEmpty());
}

TEST(CorrectionLearner, MalformedCountsStartAgain)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(QStringLiteral("settings.json")));
    // A string value or a fraction anywhere makes the whole stored table unusable, so counting
    // starts from nothing.
    const QJsonObject malformed[] = {
        { { QStringLiteral("slack"), 1 }, { QStringLiteral("broken"), QStringLiteral("two") } },
        { { QStringLiteral("slack"), 1 }, { QStringLiteral("fraction"), 1.5 } },
    };
    for (const QJsonObject& table : malformed) {
        defaults.setDictionary(CorrectionLearner::countsKey(), table);
        CorrectionLearner learner(defaults);
        EXPECT_TRUE(learner.recordCorrections({ QStringLiteral("Slack") }).isEmpty());
        // Only the new Slack count survives, rather than the old table plus one.
        EXPECT_EQ(defaults.dictionaryValue(CorrectionLearner::countsKey()),
                  (QJsonObject { { QStringLiteral("slack"), 1 } }));
    }
    // A stored value that is not a table at all also starts counting from nothing.
    defaults.setString(CorrectionLearner::countsKey(), QStringLiteral("not a table"));
    CorrectionLearner learner(defaults);
    EXPECT_TRUE(learner.recordCorrections({ QStringLiteral("Slack") }).isEmpty());
}

TEST(CorrectionLearner, CutsAFullTableToTheMostFrequent)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(QStringLiteral("settings.json")));
    QJsonObject table;
    // 300 terms with counts 10 through 309, one more than the table keeps.
    for (int index = 0; index < 300; ++index)
        table.insert(QStringLiteral("term%1").arg(index, 3, 10, QLatin1Char('0')), index + 10);
    defaults.setDictionary(CorrectionLearner::countsKey(), table);
    // One confirmation that survives the cut, one that does not.
    defaults.setStringList(CorrectionLearner::confirmedKey(), { QStringLiteral("term000"), QStringLiteral("term299") });

    CorrectionLearner learner(defaults);
    EXPECT_TRUE(learner.recordCorrections({ QStringLiteral("Newcomer") }).isEmpty());
    const QJsonObject kept = defaults.dictionaryValue(CorrectionLearner::countsKey());
    // The 200 most frequent survive: term100 through term299, counts 110 to 309. Newcomer, at one,
    // falls below all of them.
    EXPECT_EQ(kept.size(), 200);
    EXPECT_TRUE(kept.contains(QStringLiteral("term299")));
    EXPECT_TRUE(kept.contains(QStringLiteral("term100")));
    EXPECT_FALSE(kept.contains(QStringLiteral("term099")));
    EXPECT_FALSE(kept.contains(QStringLiteral("newcomer")));
    // Confirmations of terms cut from the counts are removed as well.
    EXPECT_EQ(defaults.stringListValue(CorrectionLearner::confirmedKey()), QStringList { QStringLiteral("term299") });
}
