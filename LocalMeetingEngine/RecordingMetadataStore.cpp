/*
 * Finds a transcript's JSON and metadata files beside its text file, and writes a new calendar
 * match into all three. save checks Transcript.json first, then writes it, then
 * RecordingMetadata.json, and then replaces the metadata block at the end of Transcript.txt. The
 * helpers turn a missing file into a MeetingFileError with ENOENT, and bad JSON or text that is
 * not UTF-8 into a RecordCodingError.
 */
#include "LocalMeetingEngine/RecordingMetadataStore.h"

#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/RecordCodingError.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <cerrno>

namespace {

QByteArray readRequired(MeetingFileSystem& files, const QString& path, qint64 maxBytes)
{
    std::optional<QByteArray> bytes = files.readFile(path, maxBytes);
    // Absence is raised as an error with ENOENT, unlike readFile's empty answer.
    if (!bytes)
        throw MeetingFileError(QStringLiteral("%1 does not exist").arg(path), ENOENT);
    return *bytes;
}

QJsonDocument parseJson(const QByteArray& bytes, const QString& what)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw RecordCodingError(QStringLiteral("%1 is not valid JSON: %2").arg(what, error.errorString()));
    return document;
}

QString decodeUtf8(const QByteArray& bytes, const QString& path)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw RecordCodingError(QStringLiteral("%1 is not UTF-8 text").arg(path));
    return text;
}

} // namespace

QString RecordingMetadataStore::transcriptJsonPath(const QString& transcriptPath)
{
    const QFileInfo info(transcriptPath);
    QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a leading dot: "/s/Transcript.txt" gives "/s/Transcript.json", while
    // "/s/.notes" gives "/s/.notes.json".
    if (dot > 0)
        name.truncate(dot);
    return info.path() + QLatin1Char('/') + name + QStringLiteral(".json");
}

QString RecordingMetadataStore::metadataPath(const QString& transcriptPath)
{
    // The metadata name is fixed, whatever the transcript file is called.
    return QFileInfo(transcriptPath).path() + QLatin1Char('/') + MeetingFolders::metadataFile();
}

bool RecordingMetadataStore::isTranscriptFinished(const QString& transcriptPath, MeetingFileSystem& files)
{
    try {
        const std::optional<QByteArray> bytes = files.readFile(transcriptJsonPath(transcriptPath), MeetingFileSystem::maxTranscriptBytes);
        if (!bytes)
            return false;
        // Parsed without an error object: invalid JSON yields a null document, which is not an
        // object, so the answer is false.
        const QJsonDocument document = QJsonDocument::fromJson(*bytes);
        return document.isObject() && document.object().value(QStringLiteral("finishedAt")).isString();
    } catch (...) {
        return false;
    }
}

RecordingMetadata RecordingMetadataStore::load(const QString& transcriptPath, MeetingFileSystem& files)
{
    return RecordingMetadata::fromFile(readRequired(files, metadataPath(transcriptPath), MeetingFileSystem::maxRecordBytes));
}

void RecordingMetadataStore::save(const RecordingCalendarMatch& match, const QString& transcriptPath,
                                  MeetingFileSystem& files)
{
    const QString jsonPath = transcriptJsonPath(transcriptPath);
    const QJsonDocument parsed = parseJson(readRequired(files, jsonPath, MeetingFileSystem::maxTranscriptBytes), jsonPath);
    // A document that is not an object becomes empty, has no "finishedAt", and is skipped at the
    // check below.
    QJsonObject document = parsed.isObject() ? parsed.object() : QJsonObject();
    if (!document.value(QStringLiteral("finishedAt")).isString() || !document.contains(QStringLiteral("recording")))
        return;

    const RecordingMetadata old = RecordingMetadata::fromJson(document.value(QStringLiteral("recording")));
    // The copy differs from the stored record only in its calendar match, so the old text block
    // can still be recognised.
    RecordingMetadata updated = old;
    updated.calendarMatch = match;
    const QByteArray metadataBytes = updated.fileBytes();

    // The member is parsed back from the exact bytes written to RecordingMetadata.json, so both
    // places hold the same content.
    document.insert(QStringLiteral("recording"), parseJson(metadataBytes, QStringLiteral("metadata")).object());
    files.writePrivateFile(MeetingJson::pretty(document), jsonPath);
    files.writePrivateFile(metadataBytes, metadataPath(transcriptPath));

    QString text = decodeUtf8(readRequired(files, transcriptPath, MeetingFileSystem::maxTranscriptBytes), transcriptPath);
    const QString oldBlock = old.textBlock();
    // Only an exact trailing copy of the old block is removed; otherwise the new block is appended
    // after the existing text.
    if (text.endsWith(oldBlock))
        text.chop(oldBlock.size());
    text += updated.textBlock();
    files.writePrivateFile(text.toUtf8(), transcriptPath);
}
