// The link, address, path and file-name rule of the vocabulary counter: the same matches
// as the pattern as written, without its cost on long tokens.
#include "DictationEngine/Support/TextUtilities.h"
#include "Pelmor_Voice/LinkSpanFinder.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Compiles the written pattern once, because it is static, and returns the whole-match range of
// each match, using an empty range when group 0 is missing. This is the reference answer that the
// fast finder has to match range for range.
QList<TextRange> writtenMatches(const QString& text)
{
    static const Regex written(LinkSpanFinder::writtenPattern());
    QList<TextRange> ranges;
    for (const RegexMatch& match : regexMatchList(written, text))
        ranges.append(match.ranges.value(0).value_or(TextRange {}));
    return ranges;
}

std::string printable(const QString& text)
{
    QString shown;
    for (QChar c : text)
        shown += c.unicode() < 0x20 || c.unicode() > 0x7e ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                                                          : QString(c);
    return shown.toStdString();
}

} // namespace

// The fixed texts cover links, addresses, file names, paths, hyphen and dot runs, non-Latin
// scripts, emoji, zero-width and other special spaces, and the empty string.
TEST(LinkSpanFinder, FindsWhatTheWrittenPatternFinds)
{
    const QStringList texts {
        "see https://example.com/a?b=c and http://x.y then www.site.org/page",
        "mail kim@example.com or lee@example.co.kr today",
        "a@b.c a@b.cd @x.y x@.y x@y. @@a.b a@@b.c",
        "user@host-name.io,again@host.io;third@h.museum",
        "notes.md README.md main.swift app.tsx index.ts style.css data.json",
        "Use Node.js here, not nodejs or node.jsx",
        "--abc.com -x.md a-b-c.py x_y.sh ---- .md",
        "abc.com-def.org-ghi.net",
        "a.md-b.md-c.md/d.md",
        "~/Projects/pelmor/src and /usr/local/bin and /a b/c d/e",
        "/only/one ~/x /x ~x//y //z/w",
        "C:\\Users\\kim\\file.txt or [Image #1] [Pasted text +3 lines]",
        "foo.com.bar baz.co.kr qux.io. x.ai!",
        "한국어.md 설정.json 파일@메일.한국 사과.com",
        "word\u200B-name.dev zero\u0301width.io \u0301abc.com",
        "\u00A0x@y.zz\u2028www.a b\u3000https://q",
        "😀@😀.😀 a😀b.md 😀-x.md",
        "",
    };
    for (const QString& text : texts)
        EXPECT_EQ(LinkSpanFinder::find(text), writtenMatches(text)) << printable(text);
}

TEST(LinkSpanFinder, AgreesWithTheWrittenPatternOnRandomTexts)
{
    // Short texts from the characters the rule cares about, where the written pattern is
    // quick; any difference in any alternative, start or end shows up here.
    const QStringList alphabet {
        "a", "b", "x", "Z", "0", "_", "-", ".", "@", "/", "~", " ", "\t", "\n", ":", "\\",
        "com", "md", "co", "io", "ts", "tsx", "http", "https://", "www.", "가", "😀", "\u0301",
        "\u200B", "\u200D", "\u00A0", "\u0085", "\u000B", "\u0600", "\u0663", "C:\\", "[Image]",
    };
    // A fixed seed makes the 4,000 texts the same on every run, so a failure can be repeated.
    QRandomGenerator random(20'260'316);
    for (int round = 0; round < 4'000; ++round) {
        QString text;
        // bounded excludes its upper end, so each text has between 1 and 15 pieces.
        const int pieces = int(random.bounded(1, 16));
        for (int piece = 0; piece < pieces; ++piece)
            text += alphabet.at(random.bounded(qsizetype(alphabet.size())));
        // ASSERT stops at the first difference, so only one failing text is reported.
        ASSERT_EQ(LinkSpanFinder::find(text), writtenMatches(text)) << printable(text);
    }
}

TEST(LinkSpanFinder, BlanksEachMatchWithOneSpace)
{
    // Each match becomes a single space and the spaces around it stay. So "open notes.md and"
    // becomes "open", three spaces, then "and".
    EXPECT_EQ(LinkSpanFinder::blanking(QStringLiteral("open notes.md and https://a.b/c now")),
              QStringLiteral("open   and   now"));
    // The leading hyphens are not part of the match, so they survive and only "abc.com" turns into
    // a space.
    EXPECT_EQ(LinkSpanFinder::blanking(QStringLiteral("--abc.com")), QStringLiteral("-- "));
    EXPECT_EQ(LinkSpanFinder::blanking(QStringLiteral("plain words")), QStringLiteral("plain words"));
}

// The three texts are long runs of word characters ending in an address, a long hyphen chain
// ending in a file name, and 400 file names joined by hyphens ending in an address.
TEST(LinkSpanFinder, ALongTokenKeepsItsMatches)
{
    // The shapes that make the written pattern slow still give the same answer.
    const QString hexBlob = QString(3'000, QLatin1Char('f')) + QStringLiteral("@nowhere");
    const QString hyphenRun = QStringLiteral("a-").repeated(1'500) + QStringLiteral("b.md");
    const QString addressTail = QStringLiteral("x.md-").repeated(400) + QStringLiteral("k@e.io");
    for (const QString& text : { hexBlob, hyphenRun, addressTail })
        EXPECT_EQ(LinkSpanFinder::find(text), writtenMatches(text)) << printable(text.left(40));
}
