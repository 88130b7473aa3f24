/*
 * Writes and reads a recording's files through one MeetingFileSystem: the pending session record
 * in a capture folder, and the readable text, metadata and transcript JSON in a session folder.
 * writeSessionFiles encodes everything first. It writes a committed document's text under the
 * final-text name, then the metadata and the JSON, and only then calls writeFinalTranscriptText to
 * bring that text into place. The readers turn missing, unreadable or undecodable files into
 * nothing or a status instead of a throw, and loadDocument renames an undecodable transcript
 * aside. commitCaptureFolder renames a capture folder and then deletes it, swallowing any failure.
 */
#include "LocalMeetingEngine/RecordingFiles.h"

#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingLog.h"
#include "LocalMeetingEngine/MeetingTranscriptBuilder.h"
#include "LocalMeetingEngine/RecordCodingError.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace {

QString inFolder(const QString& folder, const QString& name)
{
    // Plain join with one slash and no normalisation, e.g. "/m/cap" and "Session.json" give
    // "/m/cap/Session.json".
    return folder + QLatin1Char('/') + name;
}

// The fifth line of a placeholder text is the pending line; line feeds only, empty lines kept.
// Text that is not UTF-8 is not ours to replace.
bool isPlaceholderText(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // At least five entries are needed before entry 4 is compared, e.g. "a\nb\nc\nd\nP" splits
    // into exactly five.
    return lines.size() > 4 && lines.at(4) == MeetingTranscriptBuilder::pendingLine();
}

} // namespace

RecordingFiles::RecordingFiles(MeetingFileSystem& files)
    : m_files(files)
{
}

void RecordingFiles::createPrivateDirectory(const QString& path) const
{
    m_files.createPrivateDirectory(path);
}

void RecordingFiles::writePrivateFile(const QByteArray& bytes, const QString& path) const
{
    m_files.writePrivateFile(bytes, path);
}

void RecordingFiles::writePendingRecording(const PendingRecording& pending, const QString& captureFolder) const
{
    m_files.writePrivateFile(pending.fileBytes(), inFolder(captureFolder, MeetingFolders::sessionFile()));
}

std::optional<PendingRecording> RecordingFiles::readPendingRecording(const QString& captureFolder) const
{
    std::optional<QByteArray> bytes;
    try {
        // A read error gives nothing without a log entry; only a record that fails to decode is
        // logged.
        bytes = m_files.readFile(inFolder(captureFolder, MeetingFolders::sessionFile()), MeetingFileSystem::maxRecordBytes);
    } catch (const MeetingFileError&) {
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    try {
        return PendingRecording::fromFile(*bytes);
    } catch (const RecordCodingError& error) {
        // The log names only the folder's last path component, not its full path.
        MeetingLog::meetings().error(QStringLiteral("meeting_pending_recording_refused"),
                                     {{QStringLiteral("folder"), QFileInfo(captureFolder).fileName()},
                                      {QStringLiteral("reason"), error.message()}});
        return std::nullopt;
    }
}

bool RecordingFiles::isTranscriptCommitted(const MeetingDocument& document)
{
    // A finished document that still has recovered chunks counts as not committed, so its text
    // goes straight to Transcript.txt.
    return document.finishedAt.has_value() && document.recoveredChunkCount == 0
        && (document.transcription.has_value() || !document.model.isEmpty() || !document.segments.empty());
}

void RecordingFiles::writeSessionFiles(const MeetingDocument& document, const QString& sessionFolder) const
{
    const QByteArray documentBytes = document.fileBytes();
    const QByteArray text = MeetingTranscriptBuilder::transcriptText(document).toUtf8();
    const bool committed = isTranscriptCommitted(document);
    // Encode everything before the first write, so a record that cannot be written
    // leaves every file as it was.
    const std::optional<QByteArray> metadataBytes =
        document.recording ? std::optional(document.recording->fileBytes()) : std::nullopt;

    // A committed text lands under the final-text name, leaving the visible Transcript.txt
    // untouched until Transcript.json is written.
    m_files.writePrivateFile(text, inFolder(sessionFolder, committed ? MeetingFolders::finalTranscriptTextFile()
                                                                     : MeetingFolders::transcriptTextFile()));
    if (metadataBytes)
        m_files.writePrivateFile(*metadataBytes, inFolder(sessionFolder, MeetingFolders::metadataFile()));
    m_files.writePrivateFile(documentBytes, inFolder(sessionFolder, MeetingFolders::transcriptJsonFile()));
    // Runs only after the JSON write succeeded, so a failure earlier leaves the final text waiting
    // for a later call.
    if (committed)
        writeFinalTranscriptText(document, sessionFolder);
}

void RecordingFiles::writeFinalTranscriptText(const MeetingDocument& document, const QString& sessionFolder) const
{
    const QString finalText = inFolder(sessionFolder, MeetingFolders::finalTranscriptTextFile());
    const QString text = inFolder(sessionFolder, MeetingFolders::transcriptTextFile());

    // A waiting final text wins; this branch also lets a later call finish a commit that stopped
    // after the JSON was written.
    if (m_files.exists(finalText)) {
        m_files.rename(finalText, text);
        return;
    }
    if (m_files.exists(text)) {
        std::optional<QByteArray> current;
        try {
            current = m_files.readFile(text, MeetingFileSystem::maxTranscriptBytes);
        } catch (const MeetingFileError&) {
            return; // unreadable: left as it is
        }
        // A file read as absent between the exists check and the read is also left alone.
        if (!current || !isPlaceholderText(*current))
            return; // a final text is never rewritten
    }
    // Reached when neither file exists or Transcript.txt holds the placeholder; the text is
    // generated again from the document.
    m_files.writePrivateFile(MeetingTranscriptBuilder::transcriptText(document).toUtf8(), text);
}

void RecordingFiles::commitCaptureFolder(const QString& captureFolder) const noexcept
{
    try {
        const QFileInfo folder(captureFolder);
        // QFileInfo::absolutePath is the parent directory, so the folder is renamed beside itself,
        // e.g. "/m/cap" to "/m/cap" plus the committed suffix.
        const QString moved = inFolder(folder.absolutePath(), folder.fileName() + MeetingFolders::committedSuffix());
        m_files.rename(captureFolder, moved);
        // Removing the renamed path means a half-finished removal still carries the committed
        // suffix.
        m_files.removeRecursively(moved);
    } catch (...) {
        MeetingLog::meetings().error(QStringLiteral("meeting_committed_capture_cleanup_deferred"));
    }
}

RecordingFiles::LoadedDocument RecordingFiles::loadDocument(const QString& sessionFolder) const
{
    using Status = LoadedDocument::Status;
    const QString path = inFolder(sessionFolder, MeetingFolders::transcriptJsonFile());
    LoadedDocument loaded;
    std::optional<QByteArray> bytes;
    try {
        bytes = m_files.readFile(path, MeetingFileSystem::maxTranscriptBytes);
    } catch (const MeetingFileError& error) {
        loaded.status = Status::unreadable;
        loaded.error = error.message();
        return loaded;
    }
    if (!bytes) {
        loaded.status = Status::missing;
        return loaded;
    }
    try {
        loaded.document = MeetingDocument::fromFile(*bytes);
        loaded.status = Status::loaded;
        return loaded;
    } catch (const RecordCodingError& error) {
        // The decode message is kept and control falls through to the rename below.
        loaded.error = error.message();
    }

    try {
        m_files.rename(path, path + QStringLiteral(".corrupt"));
        loaded.status = Status::keptAside;
        MeetingLog::meetings().error(QStringLiteral("meeting_transcript_kept_aside"),
                                     {{QStringLiteral("folder"), QFileInfo(sessionFolder).fileName()},
                                      {QStringLiteral("reason"), loaded.error}});
    } catch (const MeetingFileError& error) {
        // Could not move it: treat it as unreadable so nobody writes over it.
        loaded.status = Status::unreadable;
        // Both messages are kept, joined by "; ", the decode message first.
        loaded.error += QStringLiteral("; ") + error.message();
    }
    return loaded;
}
