#pragma once

#include <QString>

#include <array>
#include <optional>

// The two audio sources of a recording: the user's microphone, and the audio the computer
// plays (the other meeting participants). Loops over sources visit them in this order.
enum class MeetingAudioSource {
    microphone,
    system,
};

// "microphone" or "system", as written in files.
QString rawValue(MeetingAudioSource source);
// Exactly those two texts; nothing for any other.
std::optional<MeetingAudioSource> meetingAudioSourceFromRawValue(const QString& text);
// Microphone first, then system.
const std::array<MeetingAudioSource, 2>& allMeetingAudioSources();
// The label of a transcript line without a speaker: "You" or "Meeting audio".
QString defaultSpeakerLabel(MeetingAudioSource source);

inline size_t qHash(MeetingAudioSource source, size_t seed = 0) noexcept
{
    return seed ^ size_t(source);
}
