#pragma once

#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingFileSystem.h"
#include "LocalMeetingEngine/PendingRecording.h"

#include <QString>

#include <optional>

// The writers and readers of a recording's files, with the two-step commit that replaces
// a placeholder "Transcript.txt" by the final one only after the committed
// "Transcript.json" is on disk.
//
// Blocking file work: call from a worker thread, never the main thread. Failures throw
// MeetingFileError (files) or RecordCodingError (JSON) unless said otherwise.
class RecordingFiles {
public:
    explicit RecordingFiles(MeetingFileSystem& files = MeetingFileSystem::standard());

    MeetingFileSystem& fileSystem() const { return m_files; }

    void createPrivateDirectory(const QString& path) const;
    void writePrivateFile(const QByteArray& bytes, const QString& path) const;

    // "Session.json" in the capture folder.
    void writePendingRecording(const PendingRecording& pending, const QString& captureFolder) const;
    // Nothing when it is missing, unreadable or malformed; a refused record is logged.
    std::optional<PendingRecording> readPendingRecording(const QString& captureFolder) const;

    // Whether the document holds the result of a transcription: finished, nothing parked,
    // and transcription facts, a model or segments.
    static bool isTranscriptCommitted(const MeetingDocument& document);

    // Writes the readable text (".Transcript-final.txt" for a committed document, else
    // "Transcript.txt"), "RecordingMetadata.json" when the document has metadata, then
    // "Transcript.json", and for a committed document moves the final text into place.
    // The first failing step throws and later steps do not run.
    void writeSessionFiles(const MeetingDocument& document, const QString& sessionFolder) const;
    // Brings "Transcript.txt" to its final state: a waiting ".Transcript-final.txt" is
    // moved over it; a placeholder is rewritten from the document; a final text is kept.
    void writeFinalTranscriptText(const MeetingDocument& document, const QString& sessionFolder) const;
    // Removes the capture folder of a committed transcript (renamed with
    // ".transcript-committed" first). Never throws; a failure is logged and left to the sweep.
    void commitCaptureFolder(const QString& captureFolder) const noexcept;

    struct LoadedDocument {
        enum class Status {
            loaded,
            missing,    // no "Transcript.json"
            unreadable, // could not be read; left in place
            keptAside,  // could not be decoded; renamed "Transcript.json.corrupt"
        };
        Status status = Status::missing;
        std::optional<MeetingDocument> document;
        QString error;
    };
    // Reads "Transcript.json". A file that does not decode is kept aside before anyone can
    // replace it with a fresh document, so its notes and calendar match are not lost.
    LoadedDocument loadDocument(const QString& sessionFolder) const;

private:
    MeetingFileSystem& m_files;
};
