#pragma once

#include "LocalMeetingEngine/MeetingFileSystem.h"
#include "LocalMeetingEngine/RecordingCalendarMatch.h"
#include "LocalMeetingEngine/RecordingMetadata.h"

#include <QString>

// Reads the metadata of a finished recording and stores a calendar match in all three
// places that hold it: "Transcript.json", "RecordingMetadata.json" and the block at the end
// of "Transcript.txt". Each is addressed by the path of the recording's "Transcript.txt".
//
// Blocking file work: call from a worker thread, not the main thread.
class RecordingMetadataStore {
public:
    RecordingMetadataStore() = delete;

    // Whether "Transcript.json" is an object whose "finishedAt" is a string. Never fails.
    static bool isTranscriptFinished(const QString& transcriptPath,
                                     MeetingFileSystem& files = MeetingFileSystem::standard());
    // "RecordingMetadata.json" beside the transcript. Throws MeetingFileError or RecordCodingError.
    static RecordingMetadata load(const QString& transcriptPath, MeetingFileSystem& files = MeetingFileSystem::standard());
    // Stores `match` as the recording's calendar match; members of "Transcript.json" this
    // store does not know stay as they are. Does nothing, without failing, when the
    // transcript is not finished or has no metadata. Throws at the first failing step;
    // writes made before it stay (each one is atomic).
    static void save(const RecordingCalendarMatch& match, const QString& transcriptPath,
                     MeetingFileSystem& files = MeetingFileSystem::standard());

    // The sibling files of a transcript location.
    static QString transcriptJsonPath(const QString& transcriptPath);
    static QString metadataPath(const QString& transcriptPath);
};
