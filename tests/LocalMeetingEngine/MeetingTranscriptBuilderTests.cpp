/*
 * Checks the static steps MeetingTranscriptBuilder uses to turn recognised text into transcript
 * segments: assignSpeakers gives each timed line a voice, comparisonKey and bigrams reduce text
 * for comparison, suppressEcho drops microphone lines that repeat nearby meeting audio,
 * speakerLabels names voices per source, and segments runs echo removal and labelling before
 * merging lines. Most tests are tables of named cases, so a failure reports which case broke.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/MeetingTranscriptBuilder.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Line = MeetingTranscriptBuilder::Line;
constexpr auto mic = MeetingAudioSource::microphone;
constexpr auto sys = MeetingAudioSource::system;

// Takes the voice last, while Line is filled as source, voice, start, end, text; keep this brace
// order in step with Line's fields.
Line line(MeetingAudioSource source, double start, double end, const QString& text,
          std::optional<qint64> voice = std::nullopt)
{
    return Line{source, voice, start, end, text};
}

// Feeds one line as meeting audio and insists on exactly one line of that source back, so each
// table case compares only the voice.
std::optional<qint64> voiceOf(const TimedText& timed, const std::vector<SpeakerTurn>& turns)
{
    const auto lines = MeetingTranscriptBuilder::assignSpeakers({timed}, turns, sys);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().source, sys);
    return lines.front().voice;
}

QStringList textsOf(const std::vector<Line>& lines)
{
    QStringList texts;
    for (const Line& kept : lines)
        texts << kept.text;
    return texts;
}

} // namespace

TEST(MeetingTranscriptBuilder, VoicesComeFromTheRecogniserTheLongestOverlapOrTheNearestTurn)
{
    // Turns read as {speaker, start, end}. On the 0–10 s line speaker 1 overlaps 3 + 3 = 6 s
    // against speaker 2's single 4 s turn, so overlaps are summed per speaker. The distances in
    // the names run from the line's midpoint, 20.5 s: 20.5 − 17.4 = 3.1 s is too far, while 20.5 −
    // 17.6 = 2.9 s is close enough. Turns 22–30 and 10–19 are both 1.5 s away, and turn 3, listed
    // second, wins.
    const struct {
        const char* name;
        TimedText line;
        std::vector<SpeakerTurn> turns;
        std::optional<qint64> voice;
    } cases[] = {
        {"recogniser's voice kept", {10, 12, QStringLiteral("a"), 2}, {{5, 9, 13}}, 2},
        {"equal overlaps to the lower number", {10, 12, QStringLiteral("a"), {}}, {{2, 11, 13}, {1, 9, 11}}, 1},
        {"overlaps add up per speaker", {0, 10, QStringLiteral("a"), {}}, {{1, 0, 3}, {2, 3, 7}, {1, 7, 10}}, 1},
        {"nearest turn 3.1 s away", {20, 21, QStringLiteral("a"), {}}, {{4, 15, 17.4}}, std::nullopt},
        {"nearest turn 2.9 s away", {20, 21, QStringLiteral("a"), {}}, {{4, 15, 17.6}}, 4},
        {"turn after the line", {20, 21, QStringLiteral("a"), {}}, {{6, 23, 30}}, 6},
        {"earliest of equally near turns", {20, 21, QStringLiteral("a"), {}}, {{7, 22, 30}, {3, 10, 19}}, 3},
        {"no turns", {20, 21, QStringLiteral("a"), {}}, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(voiceOf(c.line, c.turns), c.voice) << c.name;

    // Order and number of the lines are kept.
    const auto lines = MeetingTranscriptBuilder::assignSpeakers(
        {{5, 6, QStringLiteral("b"), {}}, {0, 1, QStringLiteral("a"), {}}}, {{1, 0, 1}, {2, 5, 6}}, mic);
    // Input out of time order comes back as given, each line taking the speaker whose turn it
    // covers and the microphone source passed in.
    EXPECT_EQ(lines, (std::vector<Line>{line(mic, 5, 6, QStringLiteral("b"), 2),
                                        line(mic, 0, 1, QStringLiteral("a"), 1)}));
}

TEST(MeetingTranscriptBuilder, ComparisonKeysAndBigrams)
{
    // Keys are lower-cased with punctuation and spaces removed; accented letters, digits and
    // Hangul stay, and punctuation alone gives an empty key.
    EXPECT_EQ(MeetingTranscriptBuilder::comparisonKey(QStringLiteral("Hello, World!")), QStringLiteral("helloworld"));
    EXPECT_EQ(MeetingTranscriptBuilder::comparisonKey(QStringLiteral("…")), QString());
    EXPECT_EQ(MeetingTranscriptBuilder::comparisonKey(QStringLiteral("Café no. 5, 회의!")), QStringLiteral("caféno5회의"));
    // A Hangul syllable typed as jamo is the same character as the composed one.
    const QString composed = QStringLiteral("회의");
    const QString jamo = QStringLiteral("\u1112\u116C\u110B\u1174");
    // Decomposed jamo are composed first, so both spellings give the same key, and its two
    // characters form one bigram.
    EXPECT_EQ(MeetingTranscriptBuilder::comparisonKey(jamo), composed);
    EXPECT_EQ(MeetingTranscriptBuilder::bigrams(MeetingTranscriptBuilder::comparisonKey(jamo)), QStringList{composed});
    // Pairs overlap and repeats are kept; a single character has no pair.
    EXPECT_EQ(MeetingTranscriptBuilder::bigrams(QStringLiteral("abab")),
              (QStringList{QStringLiteral("ab"), QStringLiteral("ba"), QStringLiteral("ab")}));
    EXPECT_TRUE(MeetingTranscriptBuilder::bigrams(QStringLiteral("a")).isEmpty());
    // A letter with a combining mark that has no composed form stays one character.
    EXPECT_EQ(MeetingTranscriptBuilder::bigrams(QStringLiteral("q\u0301x")), QStringList{QStringLiteral("q\u0301x")});
}

TEST(MeetingTranscriptBuilder, EchoOfTheMeetingAudioIsDropped)
{
    const QString joining = QStringLiteral("thanks everyone for joining");
    const struct {
        const char* name;
        Line microphoneLine;
        std::vector<Line> systemLines;
        bool kept;
    } cases[] = {
        {"long echo", line(mic, 5, 7, joining), {line(sys, 4, 8, QStringLiteral("Thanks everyone for joining today"))}, false},
        {"long line, system line 3 s later", line(mic, 5, 7, joining),
         {line(sys, 10, 12, QStringLiteral("Thanks everyone for joining today"))}, true},
        {"long line, system line within 2.5 s", line(mic, 5, 7, joining),
         {line(sys, 9.4, 12, QStringLiteral("Thanks everyone for joining today"))}, false},
        {"long line, other words", line(mic, 5, 7, QStringLiteral("I think we should wait")),
         {line(sys, 4, 8, QStringLiteral("Thanks everyone for joining today"))}, true},
        {"short echo", line(mic, 10, 10.5, QStringLiteral("ok")), {line(sys, 11, 13, QStringLiteral("OK, let's start"))}, false},
        {"short line inside another word", line(mic, 10, 10.5, QStringLiteral("Ok.")), {line(sys, 9, 9.2, QStringLiteral("look"))}, false},
        {"short line, system line more than 1 s away", line(mic, 10, 10.5, QStringLiteral("ok")),
         {line(sys, 12, 13, QStringLiteral("OK, let's start"))}, true},
        {"short line, other words", line(mic, 10, 10.5, QStringLiteral("yes")), {line(sys, 10, 13, QStringLiteral("OK, let's start"))}, true},
        {"dots only", line(mic, 10, 10.5, QStringLiteral("...")), {line(sys, 500, 501, QStringLiteral("later"))}, false},
    };
    for (const auto& c : cases) {
        const auto kept = MeetingTranscriptBuilder::suppressEcho({c.microphoneLine}, c.systemLines);
        EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
    }

    // Without meeting audio nothing is echo, not even dots; kept lines keep their order.
    const std::vector<Line> alone{line(mic, 3, 4, QStringLiteral("...")), line(mic, 1, 2, joining)};
    // With no system lines the input comes back unchanged, so even the dot-only line dropped above
    // survives.
    EXPECT_EQ(MeetingTranscriptBuilder::suppressEcho(alone, {}), alone);
    // Only the echo goes; "second" stays ahead of the earlier-starting "first", so no re-sorting
    // happens.
    const auto kept = MeetingTranscriptBuilder::suppressEcho(
        {line(mic, 30, 31, QStringLiteral("second")), line(mic, 5, 7, joining),
         line(mic, 20, 21, QStringLiteral("first"))},
        {line(sys, 4, 8, QStringLiteral("Thanks everyone for joining today"))});
    EXPECT_EQ(textsOf(kept), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
}

TEST(MeetingTranscriptBuilder, EchoThresholdIsInclusive)
{
    // 3 of the 5 bigrams of "abcdef" are heard: exactly 0.6.
    const std::vector<Line> microphoneLines{line(mic, 0, 1, QStringLiteral("abcdef"))};
    EXPECT_TRUE(MeetingTranscriptBuilder::suppressEcho(microphoneLines, {line(sys, 0, 1, QStringLiteral("abcd"))}).empty());
    // "abc" supplies only ab and bc, 2 of 5 = 0.4, so the line stays.
    EXPECT_EQ(MeetingTranscriptBuilder::suppressEcho(microphoneLines, {line(sys, 0, 1, QStringLiteral("abc"))}).size(), 1u);
}

TEST(MeetingTranscriptBuilder, SpeakerLabels)
{
    // Labels are kept per source and come from each voice's total line time. System voices are
    // numbered by first start (voice 9 at 5 s comes before voice 1 at 20 s); voice 3 with 3.9 s
    // gets "Speaker ?", and with 4 s it gets a number. A backwards line (10 → 0) counts 0 s.
    // Microphone voices read "You" unless a second voice has enough time: 30 s beside 300 s gives
    // room speakers, 20 s does not. Equal times make the lower voice dominant, and a 5 s minor
    // voice takes the dominant one's label.
    const struct {
        const char* name;
        std::vector<Line> lines;
        MeetingTranscriptBuilder::LabelTable labels;
    } cases[] = {
        {"short system voice", {line(sys, 0, 10, QStringLiteral("a"), 7), line(sys, 10, 13.9, QStringLiteral("b"), 3)},
         {{sys, {{7, QStringLiteral("Speaker 1")}, {3, QStringLiteral("Speaker ?")}}}}},
        {"system voice of 4 s", {line(sys, 0, 10, QStringLiteral("a"), 7), line(sys, 10, 14, QStringLiteral("b"), 3)},
         {{sys, {{7, QStringLiteral("Speaker 1")}, {3, QStringLiteral("Speaker 2")}}}}},
        {"system numbers follow first appearance",
         {line(sys, 20, 40, QStringLiteral("a"), 1), line(sys, 5, 10, QStringLiteral("b"), 9)},
         {{sys, {{9, QStringLiteral("Speaker 1")}, {1, QStringLiteral("Speaker 2")}}}}},
        {"two voices in the room",
         {line(mic, 0, 30, QStringLiteral("a"), 4), line(mic, 30, 330, QStringLiteral("b"), 2)},
         {{mic, {{4, QStringLiteral("Room speaker 1")}, {2, QStringLiteral("Room speaker 2")}}}}},
        {"a brief second voice is You too",
         {line(mic, 0, 20, QStringLiteral("a"), 4), line(mic, 20, 320, QStringLiteral("b"), 2)},
         {{mic, {{4, QStringLiteral("You")}, {2, QStringLiteral("You")}}}}},
        {"equal durations: the lower voice dominates",
         {line(mic, 0, 5, QStringLiteral("a"), 4), line(mic, 5, 10, QStringLiteral("b"), 2)},
         {{mic, {{4, QStringLiteral("You")}, {2, QStringLiteral("You")}}}}},
        {"a minor voice takes the dominant room speaker's label",
         {line(mic, 0, 300, QStringLiteral("a"), 1), line(mic, 300, 330, QStringLiteral("b"), 2),
          line(mic, 330, 335, QStringLiteral("c"), 3)},
         {{mic, {{1, QStringLiteral("Room speaker 1")}, {2, QStringLiteral("Room speaker 2")},
                        {3, QStringLiteral("Room speaker 1")}}}}},
        {"lines without a voice", {line(sys, 0, 10, QStringLiteral("a")), line(mic, 0, 10, QStringLiteral("a"))}, {}},
        {"negative lengths count as 0",
         {line(sys, 10, 0, QStringLiteral("a"), 1), line(sys, 20, 21, QStringLiteral("b"), 2)},
         {{sys, {{2, QStringLiteral("Speaker 1")}, {1, QStringLiteral("Speaker ?")}}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingTranscriptBuilder::speakerLabels(c.lines), c.labels) << c.name;
}

TEST(MeetingTranscriptBuilder, SegmentsMergeConsecutiveLinesOfOneVoice)
{
    // A 1.5 s gap (5 → 6.5) joins the lines, with texts trimmed and joined by a space, while a 2.5
    // s gap (10 → 12.5) splits them. "Long." is only 1 s after "Next." but would make that segment
    // span 12.5 to 88 s, 75.5 s, so it starts its own. The blank line is dropped, and a lone
    // microphone voice is "You".
    const auto segments = MeetingTranscriptBuilder::segments(
        {line(mic, 0, 5, QStringLiteral(" Hello "), 1), line(mic, 6.5, 10, QStringLiteral("there."), 1),
         line(mic, 12.5, 14, QStringLiteral("Next."), 1), line(mic, 15, 88, QStringLiteral("Long."), 1),
         line(mic, 88.5, 89, QStringLiteral("  "), 1)},
        {});
    EXPECT_EQ(segments,
              (std::vector<MeetingSegment>{
                  {QStringLiteral("microphone:0"), mic, 0, 10, QStringLiteral("Hello there."), QStringLiteral("You")},
                  {QStringLiteral("microphone:1"), mic, 12.5, 14, QStringLiteral("Next."), QStringLiteral("You")},
                  {QStringLiteral("microphone:2"), mic, 15, 88, QStringLiteral("Long."), QStringLiteral("You")}}));

    // "b" ends exactly 75 s after the segment's start and joins it; "c" would stretch it further.
    const auto longest = MeetingTranscriptBuilder::segments(
        {line(mic, 0, 10, QStringLiteral("a"), 1), line(mic, 11, 75, QStringLiteral("b"), 1),
         line(mic, 76, 75.5 + 76, QStringLiteral("c"), 1)},
        {});
    ASSERT_EQ(longest.size(), 2u);
    EXPECT_EQ(longest[0].text, QStringLiteral("a b"));
    EXPECT_EQ(longest[0].endSeconds, 75);
}

TEST(MeetingTranscriptBuilder, SegmentsOrderSourcesAndNeverMergeAcrossThem)
{
    // Segments are ordered by start, with the microphone first on the 3 s tie, and id numbers
    // count across both sources. The microphone lines stay apart because a system segment lies
    // between them. The voiceless "backwards" (8 → 7) and "unlabelled" lines merge, ending at 9 s
    // with no speaker.
    const auto segments = MeetingTranscriptBuilder::segments(
        {line(mic, 3, 4, QStringLiteral("mine"), 0), line(mic, 6, 7, QStringLiteral("mine again"), 0)},
        {line(sys, 3, 4, QStringLiteral("theirs"), 5), line(sys, 4.5, 5.5, QStringLiteral("theirs too"), 5),
         line(sys, 8, 7, QStringLiteral("backwards")), line(sys, 8.5, 9, QStringLiteral("unlabelled"))});
    EXPECT_EQ(segments,
              (std::vector<MeetingSegment>{
                  {QStringLiteral("microphone:0"), mic, 3, 4, QStringLiteral("mine"), QStringLiteral("You")},
                  {QStringLiteral("system:1"), sys, 3, 5.5, QStringLiteral("theirs theirs too"), QStringLiteral("Speaker 1")},
                  {QStringLiteral("microphone:2"), mic, 6, 7, QStringLiteral("mine again"), QStringLiteral("You")},
                  {QStringLiteral("system:3"), sys, 8, 9, QStringLiteral("backwards unlabelled"), std::nullopt}}));

    // The echo goes before anything is labelled or merged.
    const auto echoed = MeetingTranscriptBuilder::segments(
        {line(mic, 5, 7, QStringLiteral("thanks everyone for joining"), 0)},
        {line(sys, 4, 8, QStringLiteral("Thanks everyone for joining today"), 1)});
    // The dropped microphone line takes no id, so the system segment is number 0.
    ASSERT_EQ(echoed.size(), 1u);
    EXPECT_EQ(echoed[0].id, QStringLiteral("system:0"));
    EXPECT_TRUE(MeetingTranscriptBuilder::segments({}, {}).empty());

    // A blank line is dropped from the transcript but its voice's time still counts.
    const auto counted = MeetingTranscriptBuilder::segments(
        {}, {line(sys, 0, 10, QStringLiteral("a"), 1), line(sys, 10, 15, QStringLiteral(" \n"), 2),
             line(sys, 20, 25, QStringLiteral("c"), 3)});
    ASSERT_EQ(counted.size(), 2u);
    // Voice 2's 5 s took "Speaker 2" even though its blank text left no segment.
    EXPECT_EQ(counted[1].speaker, QStringLiteral("Speaker 3"));
}
