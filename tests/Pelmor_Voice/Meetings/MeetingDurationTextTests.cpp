/*
 * Checks the text shown for meeting lengths and for transcription progress. formatMeetingDuration
 * turns seconds into mm:ss, or h:mm:ss from an hour on. transcriptionProgressText takes a
 * MeetingTranscriptionProgress and a bool that picks Korean over English, and returns a figure and
 * a status line. Tables of cases pin the rounding, the limits and inputs outside the normal range.
 */
#include "Pelmor_Voice/MeetingDurationText.h"

#include "LocalMeetingEngine/MeetingTranscriptionProgress.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>

TEST(MeetingDurationText, SecondsBecomeMinutesAndSecondsAndHoursFromAnHourOn)
{
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "00:00"},
        {59.9, "00:59"},
        {60, "01:00"},
        {3599, "59:59"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {3661, "1:01:01"},
        {36000, "10:00:00"},
        {-5, "00:00"},
        {-0.5, "00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {-std::numeric_limits<double>::infinity(), "00:00"},
        {std::numeric_limits<double>::infinity(), "00:00"},
    };
    // Fractions are dropped, not rounded: 59.9 shows 00:59 and 3599.99 still 59:59. Hours have no
    // leading zero, and negative, NaN and infinite inputs give 00:00.
    for (const Case& c : cases)
        EXPECT_EQ(formatMeetingDuration(c.seconds).toStdString(), c.text) << "seconds " << c.seconds;
    // Far too large to be a meeting, but still a text and no overflow.
    EXPECT_EQ(formatMeetingDuration(1e300).toStdString(), "277777777:46:40");
}

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

struct ProgressCase {
    double fraction;
    double processed;
    double total;
    std::optional<double> estimate;
    const char* figure;
    const char* english;
    const char* korean;
};

// Lets gtest print a failing case by its numbers rather than its raw bytes.
void PrintTo(const ProgressCase& c, std::ostream* out)
{
    *out << "fraction " << c.fraction << ", " << c.processed << " of " << c.total << " s, estimate "
         << (c.estimate ? std::to_string(*c.estimate) : std::string("none"));
}

class TranscriptionProgressText : public testing::TestWithParam<ProgressCase> {};

// Each case asks for both languages and expects the same figure from each; only the status line
// differs.
TEST_P(TranscriptionProgressText, ShowsTheFigureAndTheTimeLeftInBothLanguages)
{
    const ProgressCase& c = GetParam();
    // The arguments are the fraction done, seconds processed, total seconds and the optional
    // seconds left.
    const MeetingTranscriptionProgress progress(c.fraction, c.processed, c.total, c.estimate);
    // Figure rules from the rows: the percentage is rounded, so 0.995 gives 100%, and it is capped
    // at 100 for 1.2. Processed is held to the total, so 900 of 600 shows 10:00. A total of 0 or
    // 0.5 shows only the percentage, and nothing at all when the fraction is 0 or below.
    const auto [figure, english] = transcriptionProgressText(progress, false);
    const auto [koreanFigure, korean] = transcriptionProgressText(progress, true);
    EXPECT_EQ(figure.toStdString(), c.figure);
    EXPECT_EQ(koreanFigure.toStdString(), c.figure);
    EXPECT_EQ(english.toStdString(), c.english);
    EXPECT_EQ(korean.toStdString(), c.korean);
}

// Status rules from the rows: with no estimate, 0.01 done reads as loading and 0.5 as estimating.
// Under 8 seconds left is Almost done. Below 50 seconds the estimate rounds to tens with 10 at
// least, so 8 gives 10, 22.4 gives 20 and 47.5 gives 50. From 50 it rounds to minutes with halves
// up: 89.9 gives 1, 90 gives 2, 150 gives 3. 1e300 reads as 16666666666667 min, 10^15 seconds over
// 60, rounded up.
INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptionProgressText,
    testing::Values(
        ProgressCase{0.01, 6, 600, std::nullopt, "1% · 00:06 / 10:00", "Loading speech models…", "음성 모델을 불러오는 중이에요…"},
        ProgressCase{0.5, 0, 0, std::nullopt, "50%", "Estimating time left…", "남은 시간을 계산하고 있어요…"},
        ProgressCase{0, 0, 0, std::nullopt, "", "Loading speech models…", "음성 모델을 불러오는 중이에요…"},
        ProgressCase{0.5, 300, 600, 7.9, "50% · 05:00 / 10:00", "Almost done", "거의 다 됐어요"},
        ProgressCase{0.5, 300, 600, 8, "50% · 05:00 / 10:00", "About 10 sec left", "약 10초 남음"},
        ProgressCase{0.5, 300, 600, 47.5, "50% · 05:00 / 10:00", "About 50 sec left", "약 50초 남음"},
        ProgressCase{0.5, 300, 600, 49.9, "50% · 05:00 / 10:00", "About 50 sec left", "약 50초 남음"},
        ProgressCase{0.5, 300, 600, 50, "50% · 05:00 / 10:00", "About 1 min left", "약 1분 남음"},
        ProgressCase{0.5, 300, 600, 89.9, "50% · 05:00 / 10:00", "About 1 min left", "약 1분 남음"},
        ProgressCase{0.5, 300, 600, 90, "50% · 05:00 / 10:00", "About 2 min left", "약 2분 남음"},
        ProgressCase{0.5, 300, 600, 150, "50% · 05:00 / 10:00", "About 3 min left", "약 3분 남음"},
        ProgressCase{0.37, 222, 600, 378, "37% · 03:42 / 10:00", "About 6 min left", "약 6분 남음"},
        ProgressCase{0.3, 60, 200, 22.4, "30% · 01:00 / 03:20", "About 20 sec left", "약 20초 남음"},
        ProgressCase{0.94, 564, 600, 300, "94% · 09:24 / 10:00", "Almost done", "거의 다 됐어요"},
        ProgressCase{0.995, 597, 600, 3, "100% · 09:57 / 10:00", "Almost done", "거의 다 됐어요"},
        ProgressCase{1.2, 600, 600, std::nullopt, "100% · 10:00 / 10:00", "Almost done", "거의 다 됐어요"},
        ProgressCase{0.5, 900, 600, std::nullopt, "50% · 10:00 / 10:00", "Estimating time left…", "남은 시간을 계산하고 있어요…"},
        ProgressCase{0.5, 0, 0.5, std::nullopt, "50%", "Estimating time left…", "남은 시간을 계산하고 있어요…"},
        // Values no caller should pass still give a text.
        ProgressCase{nan, 6, 600, std::nullopt, "0% · 00:06 / 10:00", "Loading speech models…", "음성 모델을 불러오는 중이에요…"},
        ProgressCase{-0.3, 0, 0, std::nullopt, "", "Loading speech models…", "음성 모델을 불러오는 중이에요…"},
        ProgressCase{0.5, 300, 600, infinity, "50% · 05:00 / 10:00", "Estimating time left…", "남은 시간을 계산하고 있어요…"},
        ProgressCase{0.5, 300, 600, nan, "50% · 05:00 / 10:00", "Almost done", "거의 다 됐어요"},
        ProgressCase{0.5, 300, 600, 1e300, "50% · 05:00 / 10:00", "About 16666666666667 min left",
                     "약 16666666666667분 남음"},
        ProgressCase{0.5, infinity, infinity, 60, "50% · 00:00 / 00:00", "About 1 min left", "약 1분 남음"}));

} // namespace
