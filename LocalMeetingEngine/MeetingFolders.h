#pragma once

#include "LocalMeetingEngine/MeetingAudioSource.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QUuid>

// The on-disk layout of recordings.
//
//   <transcripts root>/<stamp>_<8 hex>/   session folder: Transcript.json, Transcript.txt,
//                                          RecordingMetadata.json, Audio/, Recovery Audio/
//   <work root>/<UUID>/                    capture folder: Session.json, chunk files and sidecars
//
// Names that come back from files are checked against these shapes before they are joined
// to a root, so a damaged or planted file can never point outside the roots.
class MeetingFolders {
public:
    MeetingFolders() = delete;

    // Under the application's support folder.
    static QString defaultTranscriptsRoot(); // "Meetings"
    static QString defaultWorkRoot();        // "MeetingCapture"
    static QString defaultModelsRoot();      // "MeetingModels"

    static QString sessionFile() { return QStringLiteral("Session.json"); }
    static QString transcriptJsonFile() { return QStringLiteral("Transcript.json"); }
    static QString transcriptTextFile() { return QStringLiteral("Transcript.txt"); }
    static QString finalTranscriptTextFile() { return QStringLiteral(".Transcript-final.txt"); }
    static QString metadataFile() { return QStringLiteral("RecordingMetadata.json"); }
    static QString keptAudioFolder() { return QStringLiteral("Audio"); }
    static QString recoveryAudioFolder() { return QStringLiteral("Recovery Audio"); }
    static QString committedSuffix() { return QStringLiteral(".transcript-committed"); }

    // "2024-05-01_09-30-00_6F9619FF": the start in `zone`, then the UUID's first 8 characters.
    static QString sessionFolderName(const QDateTime& startedAt, const QUuid& sessionID,
                                     const QTimeZone& zone = QTimeZone::systemTimeZone());
    // Exactly that shape: dddd-dd-dd_dd-dd-dd_ and eight hexadecimal digits.
    static bool isSessionFolderName(const QString& name);
    // The whole UUID text, upper case.
    static QString captureFolderName(const QUuid& sessionID);

    // "<UUID>-<source>.caf" and its sidecar "<UUID>-<source>.caf.json".
    static QString chunkFileName(const QUuid& chunkID, MeetingAudioSource source);
    static QString sidecarFileName(const QString& chunkFileName) { return chunkFileName + QStringLiteral(".json"); }
};
