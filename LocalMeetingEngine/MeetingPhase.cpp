/*
 * Maps meeting phases to their lower-case texts and back. The reverse lookup tries every phase in
 * allPhases and compares its text exactly, so only the six texts rawValue() produces are
 * recognised.
 */
#include "LocalMeetingEngine/MeetingPhase.h"

#include <array>

namespace {
// The reverse lookup only finds phases listed here, so a phase added to the enum must be added to
// this list as well.
constexpr std::array<MeetingPhase, 6> allPhases{MeetingPhase::idle,       MeetingPhase::preparing,
                                                MeetingPhase::recording,  MeetingPhase::recovering,
                                                MeetingPhase::finalizing, MeetingPhase::failed};
}

QString rawValue(MeetingPhase phase)
{
    switch (phase) {
    case MeetingPhase::idle:
        return QStringLiteral("idle");
    case MeetingPhase::preparing:
        return QStringLiteral("preparing");
    case MeetingPhase::recording:
        return QStringLiteral("recording");
    case MeetingPhase::recovering:
        return QStringLiteral("recovering");
    case MeetingPhase::finalizing:
        return QStringLiteral("finalizing");
    case MeetingPhase::failed:
        return QStringLiteral("failed");
    }
    return {};
}

std::optional<MeetingPhase> meetingPhaseFromRawValue(const QString& text)
{
    // A case-sensitive, linear comparison against each phase's text.
    for (MeetingPhase phase : allPhases) {
        if (rawValue(phase) == text)
            return phase;
    }
    return std::nullopt;
}
