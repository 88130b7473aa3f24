#pragma once

#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingRecognition.h"

#include <QString>
#include <QStringList>

#include <map>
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
    // The transcript's segments in time order (microphone first on equal starts): the
    // microphone's echo of the meeting audio and blank lines dropped, voices labelled, and
    // consecutive lines of one source and label merged while the gap stays within 2 s and
    // the segment within 75 s.
    static std::vector<MeetingSegment> segments(const std::vector<Line>& microphone, const std::vector<Line>& system);

    // The steps of `segments`.

    static constexpr double echoWindowSeconds = 2.5;
    static constexpr double echoThreshold = 0.6;
    // How near a system line must be to swallow a short microphone line.
    static constexpr double shortEchoWindowSeconds = 1.0;
    static constexpr double mergeGapSeconds = 2.0;
    static constexpr double longestSegmentSeconds = 75.0;

    // The microphone lines that are not the microphone hearing the meeting audio, in input
    // order. A line with 4 or more bigrams is echo when at least `threshold` of them occur in
    // the system lines within `windowSeconds`; a shorter line when a system line within 1 s
    // contains it, or when it has no letter or digit at all (and there is any system line).
    static std::vector<Line> suppressEcho(const std::vector<Line>& microphone, const std::vector<Line>& system,
                                          double windowSeconds = echoWindowSeconds, double threshold = echoThreshold);

    // Per source, a label for each voice: the meeting audio's prominent voices read
    // "Speaker 1", "Speaker 2"... (others "Speaker ?"); the microphone's dominant voice reads
    // "You", or, when other voices speak long enough, they are "Room speaker 1", "Room
    // speaker 2"... and the rest share the dominant voice's label. Numbers follow first
    // appearance. A source without voiced lines has no entry.
    using LabelTable = std::map<MeetingAudioSource, std::map<qint64, QString>>;
    static LabelTable speakerLabels(const std::vector<Line>& lines);

    // The text lower-cased with everything but letters, marks and numbers removed, in NFC
    // ("Hello, World!" gives "helloworld").
    static QString comparisonKey(const QString& text);
    // Each two adjacent characters (grapheme clusters) of a key, in order, with repeats.
    static QStringList bigrams(const QString& key);
};
