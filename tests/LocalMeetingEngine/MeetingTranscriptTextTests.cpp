/*
 * Checks the plain text transcriptText builds from a MeetingDocument. The header is a title, the
 * UTC start to the second and a note that depends on how far the meeting got. After a blank line
 * come the pending line, the timed segment lines or a no-speech line, then notes,
 * incomplete-meeting notices and the recording's text block. Each test builds a document, renders
 * it and compares either the whole text or single lines by index.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/MeetingTexts.h"
#include "LocalMeetingEngine/MeetingTranscriptBuilder.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Only an id and a start are set, which is the state before recording ends; the start's 500 ms
// never appear in the header.
MeetingDocument placeholder()
{
    MeetingDocument document;
    document.sessionID = QUuid::createUuid();
    document.startedAt = QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 500), Qt::UTC);
    return document;
}

} // namespace

TEST(MeetingTranscriptText, PlaceholderHasThePendingLineFifth)
{
    MeetingDocument document = placeholder();
    EXPECT_EQ(MeetingTranscriptBuilder::transcriptText(document),
              QStringLiteral("Meeting transcript\nRecorded: 2024-05-01T09:30:00Z\n") + MeetingTexts::processedLocally()
                  + QStringLiteral("\n\nTranscript pending."));

    // Saved and waiting for its transcript, with notes and metadata.
    document.recordingEndedAt = document.startedAt.addSecs(600);
    document.notes = {QStringLiteral("note one")};
    document.recording = RecordingMetadata(QStringLiteral("id"), QStringLiteral("mac"), std::nullopt, std::nullopt);
    // An end time without finishedAt switches the note to recordingSavedHere while the body stays
    // pending; notes follow the pending line, and the recording block ends the text.
    const QString text = MeetingTranscriptBuilder::transcriptText(document);
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(2), MeetingTexts::recordingSavedHere());
    EXPECT_EQ(lines.at(4), MeetingTranscriptBuilder::pendingLine());
    EXPECT_EQ(lines.at(5), QStringLiteral("note one"));
    EXPECT_TRUE(text.endsWith(document.recording->textBlock()));
    EXPECT_FALSE(text.contains(QStringLiteral("Mac"))) << "Linux wording";
}

TEST(MeetingTranscriptText, FinishedTranscripts)
{
    MeetingDocument document = placeholder();
    document.finishedAt = document.startedAt.addSecs(4000);
    document.incomplete = false;
    document.transcription = MeetingTranscriptionInfo{QStringLiteral("m"), std::nullopt, {}, 1, 1, 0};
    document.segments = {{QStringLiteral("microphone:0"), MeetingAudioSource::microphone, 0.4, 2, QStringLiteral("Hi."), std::nullopt},
                         {QStringLiteral("system:1"), MeetingAudioSource::system, 3725.9, 3727, QStringLiteral("Bye."), std::nullopt}};
    QStringList lines = MeetingTranscriptBuilder::transcriptText(document).split(QLatin1Char('\n'));
    // Start times are cut, not rounded: 0.4 s shows as 00:00:00 and 3725.9 s as 3725 s = 01:02:05.
    // With no speakers, microphone lines read "You" and system lines "Meeting audio", under the
    // not-separated explanation.
    EXPECT_EQ(lines.mid(2), (QStringList{MeetingTexts::recordedAndTranscribedHere(),
                                         MeetingTexts::voicesNotSeparatedExplanation(), QString(),
                                         QStringLiteral("[00:00:00] You: Hi."),
                                         QStringLiteral("[01:02:05] Meeting audio: Bye.")}));

    document.segments[1].speaker = QStringLiteral("Speaker 1");
    document.incomplete = true;
    document.recoveredChunkCount = 4;
    lines = MeetingTranscriptBuilder::transcriptText(document).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(3), MeetingTexts::voicesSeparatedExplanation());
    EXPECT_EQ(lines.at(6), QStringLiteral("[01:02:05] Speaker 1: Bye."));
    // One named speaker switches the explanation; an incomplete document adds a blank line, a
    // notice and the recovered-chunk count.
    EXPECT_EQ(lines.mid(7), (QStringList{QString(), QStringLiteral("Parts of this meeting may be missing. See the notes below."),
                                         QStringLiteral("4 audio chunks remain in Recovery Audio for local recovery.")}));

    // A start that is not a number shows as the recording's start.
    document.segments[0].startSeconds = std::numeric_limits<double>::quiet_NaN();
    // Negative infinity also shows as 00:00:00.
    document.segments[1].startSeconds = -std::numeric_limits<double>::infinity();
    lines = MeetingTranscriptBuilder::transcriptText(document).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(5), QStringLiteral("[00:00:00] You: Hi."));
    EXPECT_EQ(lines.at(6), QStringLiteral("[00:00:00] Speaker 1: Bye."));

    document.segments.clear();
    lines = MeetingTranscriptBuilder::transcriptText(document).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(5), QStringLiteral("No speech was detected."));
}
