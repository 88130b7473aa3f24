#pragma once

#include "Pelmor_Voice/MeetingAppIdentity.h"

#include <QString>

// Whether a window, tab or web app's title shows a call. Titles are compared lower-cased
// and trimmed.
namespace MeetingTitleRules {

bool matchesMeetingWindow(const QString& title, MeetingAppKind kind);
bool isBrowserMeetingTitle(const QString& title);
bool isMeetCallTitle(const QString& title);
bool isExcludedBrowserTitle(const QString& title);
// A browser web app that is a meeting application, by its identifier or name.
bool isMeetingPWA(const std::optional<QString>& name, const QString& bundleID);

} // namespace MeetingTitleRules
