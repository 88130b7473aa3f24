/*
 * Turns seconds and transcription progress into display text. Durations are clamped, truncated and
 * split into hours, minutes and seconds. The progress text pairs a percent figure with a time-left
 * phrase, which is chosen by fraction thresholds before the estimate is looked at.
 */
#include "Pelmor_Voice/MeetingDurationText.h"

#include "LocalMeetingEngine/MeetingTranscriptionProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

QString formatMeetingDuration(double seconds)
{
    // Bounded before the conversion: a huge or non-finite value must not overflow it.
    constexpr double largest = 1e12;
    // Negative values become 0 through the `max` on the next line. For example, 3725.9 truncates
    // to 3725 and gives "1:02:05", and 59.9 gives "00:59".
    const double bounded = std::isfinite(seconds) ? std::min(seconds, largest) : 0.0;
    const std::int64_t whole = std::max<std::int64_t>(0, std::int64_t(std::trunc(bounded)));
    const std::int64_t minutes = whole / 60 % 60;
    const std::int64_t secondsInMinute = whole % 60;
    // Hours are not padded and may run past 99.
    if (whole >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secondsInMinute, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secondsInMinute, 2, 10, QLatin1Char('0'));
}

namespace {

// Halves away from zero; callers pass finite values well inside the integer range.
long long roundedHalfAway(double value)
{
    // For example, 2.5 gives 3 and -2.5 gives -3.
    return std::llround(value);
}

QString remainingPhrase(double fraction, std::optional<double> estimate, bool korean)
{
    const QString almostDone = korean ? QStringLiteral("거의 다 됐어요") : QStringLiteral("Almost done");
    // The fraction thresholds come first: below 1.5 % the phrase says the models are loading, and
    // from 94 % on it says almost done, whatever the estimate.
    if (fraction < 0.015)
        return korean ? QStringLiteral("음성 모델을 불러오는 중이에요…") : QStringLiteral("Loading speech models…");
    if (fraction >= 0.94)
        return almostDone;
    if (!estimate)
        return korean ? QStringLiteral("남은 시간을 계산하고 있어요…") : QStringLiteral("Estimating time left…");
    const double seconds = *estimate;
    if (seconds < 8)
        return almostDone;
    if (seconds < 50) {
        // Rounded to a multiple of 5 and never below 10. For example, 22 s gives 4.4, rounded to
        // 4, which is 20; 8 s gives 1.6, rounded to 2, which is 10.
        const long long n = std::max<long long>(roundedHalfAway(seconds / 5) * 5, 10);
        return korean ? QStringLiteral("약 %1초 남음").arg(n) : QStringLiteral("About %1 sec left").arg(n);
    }
    if (seconds < 90)
        return korean ? QStringLiteral("약 1분 남음") : QStringLiteral("About 1 min left");
    // Bounded so that an absurd estimate still converts without overflow.
    const long long m = std::max<long long>(roundedHalfAway(std::min(seconds, 1e15) / 60), 2);
    return korean ? QStringLiteral("약 %1분 남음").arg(m) : QStringLiteral("About %1 min left").arg(m);
}

} // namespace

std::pair<QString, QString> transcriptionProgressText(const MeetingTranscriptionProgress& progress, bool korean)
{
    const double fraction = std::isfinite(progress.fraction()) ? progress.fraction() : 0.0;
    std::optional<double> estimate = progress.estimatedRemainingSeconds();
    if (estimate && !std::isfinite(*estimate))
        estimate.reset();

    // Clamped to 0 through 1 before scaling, so 0.374 shows "37%" and 1.2 shows "100%".
    const long long percent = roundedHalfAway(fraction >= 0 ? std::min(fraction, 1.0) * 100 : 0.0);
    const double total = progress.totalAudioSeconds();
    QString figure;
    // Processed time is capped at the total. Below 1 s of audio, only a percent shows, and nothing
    // at all until the fraction is above 0.
    if (total >= 1) {
        figure = QString::number(percent) + QStringLiteral("% · ")
            + formatMeetingDuration(std::min(progress.processedAudioSeconds(), total)) + QStringLiteral(" / ")
            + formatMeetingDuration(total);
    } else if (fraction > 0) {
        figure = QString::number(percent) + QStringLiteral("%");
    }
    return {figure, remainingPhrase(fraction, estimate, korean)};
}
