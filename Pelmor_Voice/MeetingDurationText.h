#pragma once

#include <QString>

// Elapsed and audio times as the meeting views show them: "mm:ss" below an hour, "h:mm:ss"
// from an hour on. Seconds are truncated toward zero; a negative or non-finite value shows 00:00.
QString formatMeetingDuration(double seconds);
