#pragma once

#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingRecognition.h"

#include <QString>

#include <optional>
#include <vector>

// Turns recognised lines into the transcript the user reads. Pure functions, no state.
class MeetingTranscriptBuilder {
public:
    MeetingTranscriptBuilder() = delete;

    // The line that marks a placeholder "Transcript.txt" (its fifth line) until the final
    // text replaces it.
    static QString pendingLine() { return QStringLiteral("Transcript pending."); }

    // The whole text of "Transcript.txt", lines joined with line feeds, ending with the
    // recording metadata block when the document has metadata.
    static QString transcriptText(const MeetingDocument& document);

    // One recognised line on its way to a segment.
    struct Line {
        MeetingAudioSource source = MeetingAudioSource::microphone;
        std::optional<qint64> voice; // the diarizer's speaker number
        double startSeconds = 0;
        double endSeconds = 0;
        QString text;

        bool operator==(const Line&) const = default;
    };

    // Gives each line the voice of the turns that overlap it longest (ties to the lower
    // number), else the nearest turn within 3 s; a voice the recogniser gave is kept.
    static std::vector<Line> assignSpeakers(const std::vector<TimedText>& lines, const std::vector<SpeakerTurn>& turns,
                                            MeetingAudioSource source);
    // The transcript's segments in time order (microphone first on equal starts), blank
    // lines dropped. A microphone voice reads "You"; separated voices of the meeting audio
    // read "Speaker 1", "Speaker 2"... in order of first appearance; lines without a voice
    // carry no label.
    static std::vector<MeetingSegment> segments(const std::vector<Line>& microphone, const std::vector<Line>& system);
};
