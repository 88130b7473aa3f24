/*
 * Maps each audio source to the text written in files and to its default speaker label, and parses
 * that text back by comparing it against the text of every source in turn.
 */
#include "LocalMeetingEngine/MeetingAudioSource.h"

QString rawValue(MeetingAudioSource source)
{
    switch (source) {
    case MeetingAudioSource::microphone:
        return QStringLiteral("microphone");
    case MeetingAudioSource::system:
        return QStringLiteral("system");
    }
    // Only a value outside the two enumerators reaches here.
    return {};
}

std::optional<MeetingAudioSource> meetingAudioSourceFromRawValue(const QString& text)
{
    // Linear search over the sources in their fixed order, so parsing accepts exactly what
    // rawValue writes for each of them.
    for (MeetingAudioSource source : allMeetingAudioSources()) {
        if (rawValue(source) == text)
            return source;
    }
    return std::nullopt;
}

const std::array<MeetingAudioSource, 2>& allMeetingAudioSources()
{
    static constexpr std::array<MeetingAudioSource, 2> sources{MeetingAudioSource::microphone,
                                                               MeetingAudioSource::system};
    return sources;
}

QString defaultSpeakerLabel(MeetingAudioSource source)
{
    switch (source) {
    case MeetingAudioSource::microphone:
        return QStringLiteral("You");
    case MeetingAudioSource::system:
        return QStringLiteral("Meeting audio");
    }
    return {};
}
