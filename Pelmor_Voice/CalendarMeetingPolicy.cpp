/*
 * Narrows a refreshed meeting list to the single meeting to offer now, dropping expired dismissals
 * first.
 */
#include "Pelmor_Voice/CalendarMeetingPolicy.h"

#include <algorithm>

std::optional<CalendarMeeting> CalendarMeetingPolicy::next(const std::vector<CalendarMeeting>& meetings,
                                                           const QDateTime& now)
{
    // A dismissal is kept until its meeting's end, so the hash does not grow across refreshes.
    for (auto it = dismissed.begin(); it != dismissed.end();) {
        if (it.value() <= now)
            it = dismissed.erase(it);
        else
            ++it;
    }

    const QDateTime latestStart = now.addMSecs(startWindowMilliseconds);
    const QDateTime earliestStart = now.addMSecs(-startWindowMilliseconds);
    std::vector<const CalendarMeeting*> kept;
    for (const CalendarMeeting& meeting : meetings) {
        // Only starts within two minutes either side of now pass: at 10:00:00, starts from 9:58:00
        // to 10:02:00 are kept, both ends included.
        if (meeting.startsAt > latestStart || meeting.startsAt < earliestStart)
            continue;
        if (meeting.endsAt <= now || dismissed.contains(meeting.key()))
            continue;
        kept.push_back(&meeting);
    }
    if (kept.empty())
        return std::nullopt;
    const auto first = std::min_element(kept.begin(), kept.end(), [](const CalendarMeeting* a, const CalendarMeeting* b) {
        return a->startsAt < b->startsAt; // min_element keeps the first of equals
    });
    return **first;
}
