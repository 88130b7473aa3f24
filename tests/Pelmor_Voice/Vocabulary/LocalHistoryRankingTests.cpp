// Ranking the term table: which terms become candidates, their scores, forms and ratios,
// the list limits, the count maps and the JSON form.
#include "Pelmor_Voice/LocalHistoryImporter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Candidate = LocalHistoryImporter::Candidate;
using Stats = LocalHistoryImporter::Stats;

// A small set that stands in for the common-word list when the ranking decides which words are too
// ordinary.
const QSet<QString> dictionary { "api", "apis", "house", "river", "timestamp", "kubernetes" };

// The count is the sum of the form counts, while weight, capMid and lower are given directly, so
// cases can set each of them on its own.
Stats stats(QHash<QString, qint64> forms, double weight, qint64 capMid = 0, qint64 lower = 0)
{
    Stats made;
    for (qint64 n : forms)
        made.count += n;
    made.forms = std::move(forms);
    made.weight = weight;
    made.capMid = capMid;
    made.lower = lower;
    return made;
}

// Ranks the tokens against the small dictionary with one source label, using 7 messages by default
// so the result's message count can be checked.
LocalHistoryImporter::Result ranked(QHash<QString, Stats> tokens, qint64 messages = 7)
{
    LocalHistoryImporter::Counter counter { QDateTime::currentDateTimeUtc(), std::move(tokens), messages };
    return counter.makeResult({ LocalHistoryImporter::sourceLabel() }, dictionary);
}

// Finds a candidate by term with a linear scan, and gives nullopt when the term is not in the
// list.
std::optional<Candidate> candidate(const QList<Candidate>& list, const QString& term)
{
    for (const Candidate& c : list) {
        if (c.term == term)
            return c;
    }
    return std::nullopt;
}

} // namespace

// The rules these cases show: terms seen twice or fewer are dropped; font names and phrases
// starting with one are dropped, but "timestamps" is kept; two-letter locale tags such as en-US
// are dropped, but "en-usa" is kept; lowercase dictionary words are dropped; a dictionary word
// capitalised more often than not (capMid 3 against lower 2) is kept under its most frequent form;
// the acronym "API" is kept but "APIs" is not; Hangul terms are always kept.
TEST(LocalHistoryRanking, KeepsOrDropsEachTermAsTheRulesSay)
{
    struct KeepCase {
        const char* name;
        QString key;
        Stats stats;
        std::optional<QString> term; // the candidate's term, or absent when dropped
    };
    const QList<KeepCase> cases {
        { "seen twice", "zyxt", stats({ { "zyxt", 2 } }, 2), std::nullopt },
        { "a font name", "arial", stats({ { "arial", 10 } }, 10), std::nullopt },
        { "a phrase beginning with a font name", "times new", stats({ { "Times New", 4 } }, 4), std::nullopt },
        { "a word beginning with a font name", "timestamps", stats({ { "timestamps", 4 } }, 4, 0, 4), "timestamps" },
        { "a locale tag", "en-us", stats({ { "en-US", 3 } }, 3), std::nullopt },
        { "another locale tag", "ko-kr", stats({ { "ko-KR", 3 } }, 3), std::nullopt },
        { "not a locale tag", "en-usa", stats({ { "en-usa", 3 } }, 3), "en-usa" },
        { "a dictionary word in lowercase", "river", stats({ { "river", 5 } }, 5, 0, 5), std::nullopt },
        { "a dictionary word mostly capitalised", "house", stats({ { "House", 3 }, { "house", 2 } }, 5, 3, 2), "House" },
        { "an acronym that is a word", "api", stats({ { "API", 3 } }, 3, 0, 0), "API" },
        { "a plural acronym needs another rule", "apis", stats({ { "APIs", 3 } }, 3, 0, 0), std::nullopt },
        { "a word not in the dictionary", "kubectl", stats({ { "kubectl", 3 } }, 3, 0, 3), "kubectl" },
        { "Hangul is never filtered", "아리얼", stats({ { "아리얼", 3 } }, 3), "아리얼" },
    };
    for (const KeepCase& c : cases) {
        const LocalHistoryImporter::Result result = ranked({ { c.key, c.stats } });
        // Keys starting at U+AC00 or above are routed to the Hangul lists, and all others to the
        // Latin lists.
        const bool isHangul = c.key.front().unicode() >= 0xAC00;
        const QList<Candidate>& list = isHangul ? result.hangul : result.latin;
        if (c.term) {
            ASSERT_EQ(list.size(), 1) << c.name;
            EXPECT_EQ(list.front().term, *c.term) << c.name;
        } else {
            EXPECT_TRUE(list.isEmpty()) << c.name;
        }
        // Every term is counted, candidate or not.
        const QMap<QString, qint64>& counts = isHangul ? result.hangulCounts : result.latinCounts;
        // The count maps hold every key with its total count, whether or not it became a
        // candidate.
        EXPECT_EQ(counts.value(c.key), c.stats.count) << c.name;
    }
}

// House has 3 capitalised uses out of 5, so cap_ratio is 0.6. Grafana's 2 of 3 rounds to 0.67, and
// its weight 3.456 gives the score 3.46. The phrase New York has weight 2.5 and scores 2.0, and
// with neither capMid nor lower its ratio is 1.0. Forms come out most frequent first, and in both
// the zod and 사과 lists the form seen once is left out. A Hangul candidate has no ratio, and its
// count of 10 is 4 + 3 + 2 + 1.
TEST(LocalHistoryRanking, ScoresRatiosAndForms)
{
    const LocalHistoryImporter::Result result = ranked({
        { "house", stats({ { "House", 3 }, { "house", 2 } }, 5, 3, 2) },
        { "grafana", stats({ { "Grafana", 2 }, { "grafana", 1 } }, 3.456, 2, 1) },
        { "new york", stats({ { "New York", 3 } }, 2.5) },
        { "kubernetes", stats({ { "Kubernetes", 5 }, { "kubernetes", 2 } }, 7, 4, 2) },
        { "zod", stats({ { "zod", 5 }, { "Zod", 4 }, { "ZOD", 3 }, { "zOd", 2 }, { "zoD", 1 } }, 1, 0, 5) },
        { "사과", stats({ { "사과를", 4 }, { "사과가", 3 }, { "사과", 2 }, { "사과는", 1 } }, 10) },
    });

    EXPECT_EQ(candidate(result.latin, "House")->cap_ratio, 0.6);
    const Candidate grafana = *candidate(result.latin, "Grafana");
    EXPECT_DOUBLE_EQ(grafana.score, 3.46);
    EXPECT_EQ(grafana.cap_ratio, 0.67);
    const Candidate phrase = *candidate(result.latin, "New York");
    EXPECT_DOUBLE_EQ(phrase.score, 2.0);
    EXPECT_EQ(phrase.cap_ratio, 1.0);
    EXPECT_EQ(candidate(result.latin, "Kubernetes")->forms, QStringList({ "Kubernetes", "kubernetes" }));
    EXPECT_EQ(candidate(result.latin, "zod")->forms, QStringList({ "zod", "Zod", "ZOD", "zOd" }));
    const Candidate hangul = *candidate(result.hangul, "사과");
    EXPECT_EQ(hangul.forms, QStringList({ "사과를", "사과가", "사과" }));
    EXPECT_EQ(hangul.cap_ratio, std::nullopt);
    EXPECT_EQ(hangul.count, 10);
    EXPECT_EQ(result.messages, 7);
    EXPECT_EQ(result.sourcesFound, QStringList { LocalHistoryImporter::sourceLabel() });
}

TEST(LocalHistoryRanking, SortsByScoreThenTermAndCutsTheLists)
{
    QHash<QString, Stats> tokens;
    for (int i = 0; i < 301; ++i) {
        const QString word = QStringLiteral("term%1").arg(i, 3, 10, QLatin1Char('0'));
        // Weights 1000 down to 700 make the Latin order known in advance: term000 scores highest
        // and term300 lowest.
        tokens.insert(word, stats({ { word, 3 } }, 1000 - i, 0, 3));
    }
    for (int i = 0; i < 401; ++i) {
        // 401 two-syllable Hangul words, all sharing the same score, so only term order can decide
        // between them.
        const QString word = QStringLiteral("가") + QChar(0xAC00 + 1 + i);
        tokens.insert(word, stats({ { word, 3 } }, 5));
    }
    // Two terms tie at the top score of 2000, so the tie-break must put tiea before tieb.
    tokens.insert("tiea", stats({ { "tiea", 3 } }, 2000, 0, 3));
    tokens.insert("tieb", stats({ { "tieb", 3 } }, 2000, 0, 3));
    const LocalHistoryImporter::Result result = ranked(tokens);

    ASSERT_EQ(result.latin.size(), 300);
    EXPECT_EQ(result.latin.at(0).term, "tiea");
    EXPECT_EQ(result.latin.at(1).term, "tieb");
    // 303 Latin candidates are cut to 300, so term298, term299 and term300, the lowest scores,
    // fall off.
    EXPECT_EQ(result.latin.last().term, "term297") << "the lowest scores are cut";
    EXPECT_TRUE(std::is_sorted(result.latin.begin(), result.latin.end(),
                               [](const Candidate& a, const Candidate& b) { return a.score > b.score; }));
    ASSERT_EQ(result.hangul.size(), 400);
    EXPECT_EQ(result.hangul.first().term, QStringLiteral("가") + QChar(0xAC01)) << "equal scores in term order";
    // The count maps are not cut by the candidate limits, so all 303 and all 401 keys remain.
    EXPECT_EQ(result.latinCounts.size(), 303);
    EXPECT_EQ(result.hangulCounts.size(), 401);
}

TEST(LocalHistoryRanking, CountMapsHoldTheMostFrequentFourThousand)
{
    QHash<QString, Stats> tokens;
    for (int i = 0; i < 4'100; ++i) {
        const QString word = QStringLiteral("w%1").arg(i);
        // A count of 1 + i/10 gives w0 a count of 1 and w4099 a count of 410. Keeping 4,000 drops
        // the 100 least frequent words, whose counts are 1 to 10.
        tokens.insert(word, stats({ { word, 1 + i / 10 } }, 1));
    }
    const LocalHistoryImporter::Result result = ranked(tokens);
    EXPECT_EQ(result.latinCounts.size(), 4'000);
    EXPECT_TRUE(result.latinCounts.contains("w4099"));
    EXPECT_FALSE(result.latinCounts.contains("w0")) << "the least frequent fall off";
}

TEST(LocalHistoryRanking, WithoutADictionaryEveryRepeatedWordIsACandidate)
{
    LocalHistoryImporter::Counter counter { QDateTime::currentDateTimeUtc(), {}, 1 };
    counter.tokens.insert("river", stats({ { "river", 5 } }, 5, 0, 5));
    // With an empty dictionary, the lowercase word "river", which the dictionary case drops,
    // becomes a candidate.
    EXPECT_EQ(counter.makeResult({}, {}).latin.size(), 1);
}

TEST(LocalHistoryRanking, CandidateJsonLeavesOutAMissingRatio)
{
    // The fields are given in order: term, count, score, forms and an absent cap_ratio.
    const Candidate hangul { "사과", 3, 1.5, { "사과를" }, std::nullopt };
    const QJsonObject object = hangul.toJson();
    EXPECT_FALSE(object.contains("cap_ratio"));
    // QJsonObject lists keys in sorted order, so this checks that exactly these four keys are
    // written and no others.
    EXPECT_EQ(object.keys(), QStringList({ "count", "forms", "score", "term" }));
    EXPECT_EQ(Candidate::fromJson(object), hangul);

    const Candidate latin { "Docker", 4, 2.25, { "Docker", "docker" }, 0.75 };
    EXPECT_EQ(latin.toJson().value("cap_ratio").toDouble(), 0.75);
    EXPECT_EQ(Candidate::fromJson(latin.toJson()), latin);

    QJsonObject extra = latin.toJson();
    extra.insert("unknown", true);
    // fromJson ignores keys it does not know, but gives nullopt once the required "term" is
    // missing.
    EXPECT_EQ(Candidate::fromJson(extra), latin) << "other keys are ignored";
    extra.remove("term");
    EXPECT_EQ(Candidate::fromJson(extra), std::nullopt);
}

TEST(LocalHistoryRanking, ResultJsonRoundTrips)
{
    // "once" has a count of 1, so it stays out of the candidates but still appears in the counts.
    // The weight of 1/3 checks that a score survives the trip through text.
    const LocalHistoryImporter::Result result = ranked({
        { "grafana", stats({ { "Grafana", 2 }, { "grafana", 1 } }, 3.456, 2, 1) },
        { "사과", stats({ { "사과를", 4 } }, 1.0 / 3.0) },
        { "once", stats({ { "once", 1 } }, 1) },
    });
    const QByteArray bytes = QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact);
    const QJsonObject decoded = QJsonDocument::fromJson(bytes).object();
    // The top-level keys are checked in sorted order, and the decoded result has to equal the
    // original field for field.
    EXPECT_EQ(decoded.keys(), QStringList({ "hangul", "hangulCounts", "latin", "latinCounts", "messages", "sourcesFound" }));
    EXPECT_EQ(LocalHistoryImporter::Result::fromJson(decoded), result);
}

TEST(LocalHistoryRanking, WordListsKeepOnlyLowercaseEntries)
{
    QTemporaryDir folder;
    QFile file(folder.filePath("words"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Only entries equal to their own lowercase survive: "aardvark", "café" and "it's". Blank
    // lines and capitalised or all-capital entries such as Aaron, Berlin, Café and NASA are left
    // out.
    file.write("Aaron\naardvark\n\nBerlin\ncafé\nCafé\nNASA\nit's\n");
    file.close();
    EXPECT_EQ(LocalHistoryImporter::loadWordList(file.fileName()), QSet<QString>({ "aardvark", "café", "it's" }));
    // A missing file gives an empty set and is not treated as an error.
    EXPECT_TRUE(LocalHistoryImporter::loadWordList(folder.filePath("missing")).isEmpty());
}

TEST(LocalHistoryRanking, TheSystemWordListLeavesOutCapitalisedEntries)
{
    QFile system("/usr/share/dict/words");
    if (!system.exists())
        GTEST_SKIP() << "no system word list (scripts/install-deps installs wamerican)";
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    const QString raw = QString::fromUtf8(system.readAll());
    // The test checks that the system list really holds a capitalised name, so that the lowercase
    // check below has something to leave out.
    ASSERT_TRUE(raw.contains("\nAaron\n") || raw.startsWith("Aaron\n")) << "the list has names to leave out";

    const QSet<QString>& words = LocalHistoryImporter::commonWords();
    // Over 50,000 words remain after the capitalised entries are left out, and every one equals
    // its lowercase form.
    EXPECT_GT(words.size(), 50'000);
    EXPECT_TRUE(words.contains("house"));
    EXPECT_FALSE(words.contains("Aaron"));
    for (const QString& word : words)
        ASSERT_EQ(word, word.toLower());
}
