#pragma once

#include <QString>

#include <utility>

class MeetingTranscriptionProgress;

// Elapsed and audio times as the meeting views show them: "mm:ss" below an hour, "h:mm:ss"
// from an hour on. Seconds are truncated toward zero; a negative or non-finite value shows 00:00.
QString formatMeetingDuration(double seconds);

// A running transcription as the status menu and the meeting cards show it: the figure
// ("37% · 03:42 / 10:00", "50%" without a known length, empty before anything is done) and
// the time-left phrase, in Korean when `korean` is set. A non-finite fraction counts as 0 and
// a non-finite estimate as no estimate.
std::pair<QString, QString> transcriptionProgressText(const MeetingTranscriptionProgress& progress, bool korean);
