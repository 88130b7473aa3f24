#pragma once

#include "LocalMeetingEngine/MeetingDocument.h"

#include <QString>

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
};
