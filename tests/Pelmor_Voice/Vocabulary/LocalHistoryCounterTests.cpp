// Counting the terms of one text: cleaning, sentences, Latin words and phrases, Hangul
// words without their particle, and the age weight.
#include "Pelmor_Voice/LocalHistoryImporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// A fixed reference time makes every age, and so every weight, exact.
const QDateTime now(QDate(2026, 3, 16), QTime(12, 0), Qt::UTC);

// "key count/capMid/lower [form:n ...]" for every entry, sorted, to compare whole tables.
QStringList table(const LocalHistoryImporter::Counter& counter)
{
    QStringList rows;
    for (auto it = counter.tokens.begin(); it != counter.tokens.end(); ++it) {
        QStringList forms;
        for (auto form = it->forms.begin(); form != it->forms.end(); ++form)
            forms.append(QStringLiteral("%1:%2").arg(form.key()).arg(form.value()));
        forms.sort();
        rows.append(QStringLiteral("%1 %2/%3/%4 [%5]")
                        .arg(it.key())
                        .arg(it->count)
                        .arg(it->capMid)
                        .arg(it->lower)
                        .arg(forms.join(QLatin1Char(' '))));
    }
    rows.sort();
    return rows;
}

// A text and the full table it should give, one row per key as "key count/capMid/lower [form:n
// ...]".
struct CountCase {
    const char* name;
    QString text;
    QStringList expected;
};

} // namespace

// capMid counts capitalised uses in the middle of a sentence, and lower counts lowercase uses. For
// example, in "See Docker. Docker runs" the first Docker is in mid-sentence and adds to capMid,
// while the second opens a sentence and adds to neither, so docker reads 2/1/0. For "집에서는" the
// long particle would leave a single syllable, so only the shorter ending is removed.
TEST(LocalHistoryCounter, CountsEachCaseAsTheRulesSay)
{
    const QList<CountCase> cases {
        { "empty text", "", {} },
        { "only a code block", "```let x = Value(1)```", {} },
        { "only a link", "https://example.com/Some/Path", {} },
        { "only a file name", "notes.md", {} },
        { "file name inside prose", "Use Node.js here", { "here 1/0/1 [here:1]", "use 1/0/0 [Use:1]" } },
        { "tags and placeholders", "<b>Bold</b> [Image #2] C:\\Temp\\x ok",
          { "bold 1/0/0 [Bold:1]", "ok 1/0/1 [ok:1]" } },
        { "two sentences", "See Docker. Docker runs",
          { "docker 2/1/0 [Docker:2]", "runs 1/0/1 [runs:1]", "see 1/0/0 [See:1]", "see docker 1/0/0 [See Docker:1]" } },
        { "hex runs", "deadbeef facade cafe", { "cafe 1/0/1 [cafe:1]" } },
        { "a dropped word stays in the phrase list", "I love New York",
          { "love 1/0/1 [love:1]", "new 1/1/0 [New:1]", "new york 1/0/0 [New York:1]", "york 1/1/0 [York:1]" } },
        { "acronyms make no phrase", "NASA API", { "api 1/1/0 [API:1]", "nasa 1/0/0 [NASA:1]" } },
        { "an acronym and a name", "NASA Rover",
          { "nasa 1/0/0 [NASA:1]", "nasa rover 1/0/0 [NASA Rover:1]", "rover 1/1/0 [Rover:1]" } },
        { "three capitalised words", "We met Ada Lovelace Byron",
          { "ada 1/1/0 [Ada:1]", "ada lovelace 1/0/0 [Ada Lovelace:1]",
            "ada lovelace byron 1/0/0 [Ada Lovelace Byron:1]", "byron 1/1/0 [Byron:1]",
            "lovelace 1/1/0 [Lovelace:1]", "lovelace byron 1/0/0 [Lovelace Byron:1]", "met 1/0/1 [met:1]",
            "we 1/0/0 [We:1]" } },
        { "a word holding a later capital", "use iPhone", { "iphone 1/0/0 [iPhone:1]", "use 1/0/1 [use:1]" } },
        { "carriage return and line feed is one character", "Go\r\nHome",
          { "go 1/0/0 [Go:1]", "go home 1/0/0 [Go Home:1]", "home 1/1/0 [Home:1]" } },
        { "a line feed ends a sentence", "Go\nHome", { "go 1/0/0 [Go:1]", "home 1/0/0 [Home:1]" } },
        { "after Hangul a word does not open its sentence", "이건 Docker 얘기",
          { "docker 1/1/0 [Docker:1]", "얘기 1/0/0 [얘기:1]", "이건 1/0/0 [이건:1]" } },
        { "particle removed", "사과를", { "사과 1/0/0 [사과를:1]" } },
        { "two syllables are never shortened", "사과", { "사과 1/0/0 [사과:1]" } },
        { "no particle at the end", "이야기", { "이야기 1/0/0 [이야기:1]" } },
        { "one syllable is not counted", "나", {} },
        { "the longest particle first", "학교에서는", { "학교 1/0/0 [학교에서는:1]" } },
        { "too short for the long particle", "집에서는", { "집에서 1/0/0 [집에서는:1]" } },
        { "the worked example", "We deploy on Kubernetes. Kubernetes 설정을 바꿨어요",
          { "deploy 1/0/1 [deploy:1]", "kubernetes 2/1/0 [Kubernetes:2]", "on 1/0/1 [on:1]", "we 1/0/0 [We:1]",
            "바꿨어 1/0/0 [바꿨어요:1]", "설정 1/0/0 [설정을:1]" } },
    };
    for (const CountCase& c : cases) {
        // The counter starts with the reference time, no tokens and no messages.
        LocalHistoryImporter::Counter counter { now, {}, 0 };
        counter.ingest(c.text, now);
        EXPECT_EQ(table(counter), c.expected) << c.name;
        // Each ingest counts one message, even when the text gives no terms, as in the empty case.
        EXPECT_EQ(counter.messages, 1) << c.name;
    }
}

// Each case ingests the word twice, so the expected weight is twice the single weight 2^(−age/45).
// For example, 45 days gives 0.5 and 90 days gives 0.25. An undated text is weighed as if it were
// 365 days old, and a future date weighs 1.0.
TEST(LocalHistoryCounter, WeighsEachOccurrenceByItsAge)
{
    struct WeightCase {
        const char* name;
        std::optional<QDateTime> date;
        double weight;
    };
    const QList<WeightCase> cases {
        { "today", now, 1.0 },
        { "45 days ago", now.addDays(-45), 0.5 },
        { "90 days ago", now.addDays(-90), 0.25 },
        { "undated", std::nullopt, std::exp2(-365.0 / 45.0) },
        { "in the future", now.addDays(3), 1.0 },
    };
    for (const WeightCase& c : cases) {
        LocalHistoryImporter::Counter counter { now, {}, 0 };
        counter.ingest(QStringLiteral("kubernetes kubernetes"), c.date);
        EXPECT_NEAR(counter.tokens.value(QStringLiteral("kubernetes")).weight, 2 * c.weight, 1e-9) << c.name;
    }
    // Pins the undated weight near 0.0036, so a change to the 365 or the 45 shows up here as well.
    EXPECT_NEAR(std::exp2(-365.0 / 45.0), 0.0036, 0.0001);
}

TEST(LocalHistoryCounter, AgeIsNeverNegative)
{
    // Without a date there is no age. Half a day earlier gives 0.5, and a future date is held at 0
    // instead of going negative.
    EXPECT_EQ(LocalHistoryImporter::ageInDays(std::nullopt, now), std::nullopt);
    EXPECT_DOUBLE_EQ(*LocalHistoryImporter::ageInDays(now.addSecs(-43'200), now), 0.5);
    EXPECT_DOUBLE_EQ(*LocalHistoryImporter::ageInDays(now.addDays(10), now), 0.0);
}

TEST(LocalHistoryCounter, ParticlesAreLongestFirstInTextOrder)
{
    const QStringList& particles = LocalHistoryImporter::particles();
    // The list has 52 particles: the three-syllable ones first, then the two-syllable ones, each
    // in the order they are written in the list, and "들" last.
    ASSERT_EQ(particles.size(), 52);
    EXPECT_EQ(particles.mid(0, 7), QStringList({ "이랑은", "에서는", "으로는", "한테는", "이라고", "이라는", "이에요" }));
    EXPECT_EQ(particles.mid(7, 3), QStringList({ "으로", "이랑", "에서" }));
    EXPECT_EQ(particles.last(), QStringLiteral("들"));
    // Sorted with ">" on length, so lengths never increase along the list, which lets a longer
    // particle be tried before its shorter ending.
    EXPECT_TRUE(std::is_sorted(particles.begin(), particles.end(),
                               [](const QString& a, const QString& b) { return a.size() > b.size(); }));
}

TEST(LocalHistoryCounter, ALongTokenWithHangulIsCountedWhole)
{
    // A pasted blob that made the written link rule backtrack for minutes.
    LocalHistoryImporter::Counter counter { now, {}, 0 };
    // 200,000 'a' followed by Hangul. The Hangul part must still come out as its own token with a
    // count of 1, while the Latin run is dropped.
    const QString blob = QString(200'000, QLatin1Char('a')) + QStringLiteral("한국어");
    counter.ingest(blob, now);
    EXPECT_EQ(counter.tokens.value(QStringLiteral("한국어")).count, 1);
    EXPECT_FALSE(counter.tokens.contains(QString(200'000, QLatin1Char('a')))) << "longer than 30 characters";
}
