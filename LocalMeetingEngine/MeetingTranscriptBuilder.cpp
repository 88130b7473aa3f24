#include "LocalMeetingEngine/MeetingTranscriptBuilder.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingTexts.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <cmath>

namespace {

// "[hh:mm:ss]" of the whole seconds of a start; anything below a second (or not a number) is 0.
QString clockText(double seconds)
{
    const qint64 whole = std::isfinite(seconds) && seconds >= 1 ? qint64(seconds) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
}

} // namespace

QString MeetingTranscriptBuilder::transcriptText(const MeetingDocument& document)
{
    QStringList lines;
    lines << QStringLiteral("Meeting transcript");
    lines << QStringLiteral("Recorded: ") + (document.startedAt.isValid() ? MeetingJson::isoSecondsText(document.startedAt)
                                                                         : QStringLiteral("unknown"));

    const bool anySpeaker = std::any_of(document.segments.begin(), document.segments.end(),
                                        [](const MeetingSegment& segment) { return segment.speaker.has_value(); });
    if (anySpeaker) {
        lines << MeetingTexts::recordedAndTranscribedHere() << MeetingTexts::voicesSeparatedExplanation();
    } else if (document.transcription) {
        lines << MeetingTexts::recordedAndTranscribedHere() << MeetingTexts::voicesNotSeparatedExplanation();
    } else if (document.recordingEndedAt && !document.finishedAt) {
        lines << MeetingTexts::recordingSavedHere();
    } else {
        lines << MeetingTexts::processedLocally();
    }
    lines << QString();

    for (const MeetingSegment& segment : document.segments)
        lines << QStringLiteral("[%1] %2: %3").arg(clockText(segment.startSeconds), segment.displaySpeaker(), segment.text);
    if (document.segments.empty())
        lines << (document.finishedAt ? QStringLiteral("No speech was detected.") : pendingLine());

    if (document.incomplete && document.finishedAt)
        lines << QStringLiteral("\nParts of this meeting may be missing. See the notes below.");
    if (document.recoveredChunkCount > 0)
        lines << QString::number(document.recoveredChunkCount)
                + QStringLiteral(" audio chunks remain in Recovery Audio for local recovery.");
    lines << document.notes;

    QString text = lines.join(QLatin1Char('\n'));
    if (document.recording)
        text += document.recording->textBlock();
    return text;
}

std::vector<MeetingTranscriptBuilder::Line> MeetingTranscriptBuilder::assignSpeakers(
    const std::vector<TimedText>& lines, const std::vector<SpeakerTurn>& turns, MeetingAudioSource source)
{
    std::vector<SpeakerTurn> sorted = turns;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.startSeconds < b.startSeconds; });

    std::vector<Line> result;
    result.reserve(lines.size());
    for (const TimedText& timed : lines) {
        Line line{source, timed.voice, timed.startSeconds, timed.endSeconds, timed.text};
        if (!line.voice && !sorted.empty()) {
            std::map<qint64, double> overlap; // ordered: equal totals go to the lower number
            for (const SpeakerTurn& turn : sorted) {
                if (turn.endSeconds > line.startSeconds && turn.startSeconds < line.endSeconds)
                    overlap[turn.speaker] += std::min(turn.endSeconds, line.endSeconds)
                        - std::max(turn.startSeconds, line.startSeconds);
            }
            if (!overlap.empty()) {
                auto best = overlap.begin();
                for (auto it = overlap.begin(); it != overlap.end(); ++it) {
                    if (it->second > best->second)
                        best = it;
                }
                line.voice = best->first;
            } else {
                const double middle = (line.startSeconds + line.endSeconds) / 2;
                auto distance = [middle](const SpeakerTurn& turn) {
                    if (turn.startSeconds > middle)
                        return turn.startSeconds - middle;
                    if (turn.endSeconds < middle)
                        return middle - turn.endSeconds;
                    return 0.0;
                };
                const SpeakerTurn* nearest = &sorted.front();
                for (const SpeakerTurn& turn : sorted) {
                    if (distance(turn) < distance(*nearest))
                        nearest = &turn;
                }
                if (distance(*nearest) <= 3.0)
                    line.voice = nearest->speaker;
            }
        }
        result.push_back(std::move(line));
    }
    return result;
}

std::vector<MeetingSegment> MeetingTranscriptBuilder::segments(const std::vector<Line>& microphone,
                                                               const std::vector<Line>& system)
{
    std::vector<Line> all;
    for (const Line& line : microphone) {
        if (!line.text.trimmed().isEmpty())
            all.push_back(line);
    }
    for (const Line& line : system) {
        if (!line.text.trimmed().isEmpty())
            all.push_back(line);
    }
    // Stable: the microphone lines come first, so they lead on equal starts.
    std::stable_sort(all.begin(), all.end(), [](const Line& a, const Line& b) { return a.startSeconds < b.startSeconds; });

    std::map<qint64, int> systemVoices; // voice -> number in order of first appearance
    std::vector<MeetingSegment> result;
    result.reserve(all.size());
    for (const Line& line : all) {
        std::optional<QString> speaker;
        if (line.voice) {
            if (line.source == MeetingAudioSource::microphone) {
                speaker = QStringLiteral("You");
            } else {
                const auto numbered = systemVoices.emplace(*line.voice, int(systemVoices.size()) + 1).first;
                speaker = QStringLiteral("Speaker ") + QString::number(numbered->second);
            }
        }
        result.push_back(MeetingSegment{rawValue(line.source) + QLatin1Char(':') + QString::number(result.size()),
                                        line.source, line.startSeconds, std::max(line.startSeconds, line.endSeconds),
                                        line.text.trimmed(), speaker});
    }
    return result;
}
