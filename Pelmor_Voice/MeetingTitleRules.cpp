/*
 * Decides whether a window, tab or web-app title shows a call, using only substring, prefix and
 * equality tests on a trimmed, lower-cased copy of the title. matchesMeetingWindow picks a rule by
 * application kind and hands browser titles to isBrowserMeetingTitle. That function accepts Meet
 * call titles first, then rejects the excluded titles, then accepts Meet titles that carry a
 * device or recording word, or the names of the other conferencing products. No state is kept
 * between calls.
 */
#include "Pelmor_Voice/MeetingTitleRules.h"

#include <initializer_list>

namespace {

// Trimming and lower-casing make "  Zoom Meeting " and "zoom meeting" compare equal, which is why
// every needle below is written in lower case.
QString normalised(const QString& title)
{
    return title.trimmed().toLower();
}

// The search is case-sensitive, so callers pass text that is already normalised; an empty needle
// list gives false.
bool containsAny(const QString& text, std::initializer_list<const char16_t*> needles)
{
    for (const char16_t* needle : needles) {
        if (text.contains(QString::fromUtf16(needle)))
            return true;
    }
    return false;
}

} // namespace

namespace MeetingTitleRules {

bool isMeetCallTitle(const QString& title)
{
    const QString text = normalised(title);
    // A call title either starts with "meet" and one of the listed separators, as "Meet -
    // abc-defg-hij" does, or carries that form after an earlier part of the title.
    for (const char16_t* start : { u"meet - ", u"meet \u2013 ", u"meet \u2014 " }) {
        if (text.startsWith(QString::fromUtf16(start)))
            return true;
    }
    return containsAny(text, { u" \u00b7 meet - ", u" \u22c5 meet - ", u" - meet - ", u" \u00b7 meet \u2013 ",
                               u" \u22c5 meet \u2013 ", u" \u00b7 meet \u2014 ", u" \u22c5 meet \u2014 " });
}

bool isExcludedBrowserTitle(const QString& title)
{
    const QString text = normalised(title);
    if (text.contains(QLatin1String("google calendar")))
        return true;
    return text.contains(QLatin1String("google meet")) && containsAny(text, { u"settings", u"\uc124\uc815" });
}

bool isBrowserMeetingTitle(const QString& title)
{
    // The call check runs before the exclusions, so "Meet - Standup - Google Calendar" counts as a
    // meeting even though it names the calendar.
    if (isMeetCallTitle(title))
        return true;
    if (isExcludedBrowserTitle(title))
        return false;
    const QString text = normalised(title);
    if (text.contains(QLatin1String("google meet"))
        && containsAny(text, { u"recording", u"microphone", u"camera", u"audio", u"\ub179\ud654", u"\ub9c8\uc774\ud06c",
                               u"\uce74\uba54\ub77c" }))
        return true;
    // Other products match by name anywhere in the title, for example a tab titled "Zoom Meeting |
    // Browser".
    return containsAny(text, { u"microsoft teams", u"zoom meeting", u"zoom workplace", u"webex" });
}

bool matchesMeetingWindow(const QString& title, MeetingAppKind kind)
{
    const QString text = normalised(title);
    switch (kind) {
    case MeetingAppKind::zoom:
    case MeetingAppKind::teams:
        // Every Zoom and Teams window counts, and the title is not read.
        return true;
    case MeetingAppKind::slack:
        // "Huddle with design" matches through the prefix, while "huddles" does not, because it is
        // neither the exact word nor one of the listed forms.
        return text == QLatin1String("huddle") || text.startsWith(QLatin1String("huddle with "))
            || text.startsWith(QLatin1String("huddle - ")) || text.endsWith(QLatin1String(" - huddle"))
            || text.contains(QString::fromUtf16(u"\ud5c8\ub4e4"));
    case MeetingAppKind::faceTime:
        return text.contains(QLatin1String("facetime"))
            && containsAny(text, { u"audio", u"video", u"call", u"\ud1b5\ud654" });
    case MeetingAppKind::browser:
        return isBrowserMeetingTitle(title);
    }
    // Reached only for a kind value that no case lists.
    return false;
}

bool isMeetingPWA(const std::optional<QString>& name, const QString& bundleID)
{
    // The identifier is compared case-insensitively and needs no name; with no name and no
    // identifier match, the answer is false.
    if (bundleID.toLower().endsWith(QLatin1String(".app.kjgfgldnnfoeklkmfkjfagphfepbbdan")))
        return true;
    if (!name)
        return false;
    const QString text = normalised(*name);
    // A bare "zoom" counts only as the whole name, so "zoom tools" is rejected while "zoom
    // workplace" still matches below.
    if (text == QLatin1String("google meet") || text == QLatin1String("zoom"))
        return true;
    return containsAny(text, { u"google meet", u"microsoft teams", u"zoom meeting", u"zoom workplace", u"webex" });
}

} // namespace MeetingTitleRules
