#include "LocalMeetingEngine/MeetingTranscriptBuilder.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingTexts.h"

#include <QStringList>

#include <algorithm>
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
