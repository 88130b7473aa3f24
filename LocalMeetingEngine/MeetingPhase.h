#pragma once

#include <QString>

#include <optional>

// The phase of the recording service: idle, setting up models or a recording, capturing,
// reconnecting after an interruption, saving, failed. Not written to any file.
enum class MeetingPhase {
    idle,
    preparing,
    recording,
    recovering,
    finalizing,
    failed,
};

QString rawValue(MeetingPhase phase);
// Exactly the six lower-case texts; nothing for any other ("Idle" included).
std::optional<MeetingPhase> meetingPhaseFromRawValue(const QString& text);
