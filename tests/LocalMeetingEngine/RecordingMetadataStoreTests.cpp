/*
 * Checks RecordingMetadataStore, which attaches a calendar match to a finished session found
 * through its Transcript.txt path. The sibling JSON document and metadata file are derived from
 * that path. A save goes ahead only when the document has a finishedAt. It writes the match into
 * the document's recording member, then into RecordingMetadata.json, then into the recording block
 * at the end of the text. SetUp writes a committed session with RecordingFiles into a fresh
 * temporary folder.
 */
#include "support/FaultyFileSystem.h"
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/RecordCodingError.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "LocalMeetingEngine/RecordingMetadataStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QString& path, const QByteArray& bytes)
{
    // Unlike the session-file tests, this does not create parent folders; the temporary folder
    // already exists.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

RecordingCalendarMatch sampleMatch(const char* title)
{
    // One event with one invitee and an overlap of 1800 s. The title differs between saves so that
    // replacement can be seen.
    RecordingCalendarMatch match(QStringLiteral("matched"),
                                 {{QStringLiteral("primary"), QStringLiteral("e1"), QString::fromUtf8(title),
                                   {{QStringLiteral("ann@example.org"), QStringLiteral("Ann")}},
                                   QStringLiteral("2025-03-04T10:00:00.000Z"), QStringLiteral("2025-03-04T11:00:00.000Z"),
                                   1800}},
                                 QDateTime(QDate(2025, 3, 4), QTime(13, 0), Qt::UTC));
    match.intervalSource = QStringLiteral("capture_timestamps");
    return match;
}

class RecordingMetadataStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeetingDocument document;
        document.sessionID = QUuid::createUuid();
        document.startedAt = QDateTime(QDate(2025, 3, 4), QTime(10, 30), Qt::UTC);
        // A set finishedAt is what makes the store treat the transcript as finished.
        document.finishedAt = document.startedAt.addSecs(7200);
        document.model = QStringLiteral("m");
        document.incomplete = false;
        document.transcription = MeetingTranscriptionInfo{QStringLiteral("m"), std::nullopt, {}, 1, 1, 0};
        document.recording = RecordingMetadata(QStringLiteral("id"), QStringLiteral("mac"), std::nullopt, std::nullopt);
        document.recording->recordedAt = QStringLiteral("2025-03-04T10:30:00.000Z");
        document.recording->endedAt = QStringLiteral("2025-03-04T12:00:00.000Z");
        // Writes Transcript.txt, Transcript.json and RecordingMetadata.json straight into the
        // temporary folder.
        RecordingFiles().writeSessionFiles(document, m_folder.path());
        m_document = document;
    }

    QString transcript() const { return m_folder.path() + QStringLiteral("/Transcript.txt"); }
    QString json() const { return m_folder.path() + QStringLiteral("/Transcript.json"); }
    QString metadata() const { return m_folder.path() + QStringLiteral("/RecordingMetadata.json"); }

    QTemporaryDir m_folder;
    MeetingDocument m_document;
};

} // namespace

TEST_F(RecordingMetadataStoreTest, SiblingPaths)
{
    // Both paths are siblings in the transcript's own folder.
    EXPECT_EQ(RecordingMetadataStore::transcriptJsonPath(QStringLiteral("/a/b/Transcript.txt")), QStringLiteral("/a/b/Transcript.json"));
    EXPECT_EQ(RecordingMetadataStore::metadataPath(QStringLiteral("/a/b/Transcript.txt")),
              QStringLiteral("/a/b/RecordingMetadata.json"));
}

TEST_F(RecordingMetadataStoreTest, FinishedTranscripts)
{
    EXPECT_TRUE(RecordingMetadataStore::isTranscriptFinished(transcript()));
    // A null or numeric finishedAt, an array root, truncated JSON and empty bytes all count as
    // unfinished.
    const QByteArray unfinished[] = {R"({"finishedAt": null})", R"({"finishedAt": 5})", "[]", "{", ""};
    for (const QByteArray& bytes : unfinished) {
        writeRaw(json(), bytes);
        EXPECT_FALSE(RecordingMetadataStore::isTranscriptFinished(transcript())) << bytes.constData();
    }
    QFile::remove(json());
    // A missing document also gives false rather than an error.
    EXPECT_FALSE(RecordingMetadataStore::isTranscriptFinished(transcript()));
}

TEST_F(RecordingMetadataStoreTest, SavingTwiceLeavesOneBlockInEachFile)
{
    // The text as written ends with the recording block, so cutting off its length leaves the body
    // before the block.
    const QByteArray body = readAll(transcript()).left(readAll(transcript()).size() - m_document.recording->textBlock().toUtf8().size());
    // A member this store does not know stays in the document.
    QJsonObject withExtra = QJsonDocument::fromJson(readAll(json())).object();
    // An unknown member must survive the store's rewrite of the document.
    withExtra.insert(QStringLiteral("futureMember"), QStringLiteral("kept/as is"));
    writeRaw(json(), MeetingJson::pretty(withExtra));

    const RecordingCalendarMatch match = sampleMatch("Planning");
    RecordingMetadataStore::save(match, transcript());
    const QByteArray textAfterFirst = readAll(transcript());
    const QByteArray jsonAfterFirst = readAll(json());
    // Saving the same match again leaves all three files byte-identical.
    RecordingMetadataStore::save(match, transcript());

    EXPECT_EQ(readAll(transcript()), textAfterFirst);
    EXPECT_EQ(readAll(json()), jsonAfterFirst);
    EXPECT_EQ(readAll(transcript()).count("--- Recording metadata ---"), 1);
    EXPECT_EQ(readAll(json()).count("\"calendar_match\""), 1);
    EXPECT_EQ(readAll(metadata()).count("\"calendar_match\""), 1);

    RecordingMetadata expected = *m_document.recording;
    expected.calendarMatch = match;
    EXPECT_EQ(RecordingMetadataStore::load(transcript()), expected);
    const QJsonObject document = QJsonDocument::fromJson(readAll(json())).object();
    EXPECT_EQ(RecordingMetadata::fromJson(document.value(QStringLiteral("recording"))), expected);
    EXPECT_EQ(document.value(QStringLiteral("futureMember")).toString(), QStringLiteral("kept/as is"));
    // The text is the body plus the new block, so the old block was replaced in place rather than
    // appended.
    EXPECT_EQ(readAll(transcript()), body + expected.textBlock().toUtf8());

    // A later match replaces the earlier block.
    RecordingMetadataStore::save(sampleMatch("Retro"), transcript());
    const QString text = QString::fromUtf8(readAll(transcript()));
    EXPECT_EQ(text.count(QStringLiteral("--- Recording metadata ---")), 1);
    EXPECT_TRUE(text.contains(QStringLiteral(": Retro; invitees: Ann")));
    EXPECT_FALSE(text.contains(QStringLiteral("Planning")));
}

TEST_F(RecordingMetadataStoreTest, EditedTextGetsTheBlockAppended)
{
    const QByteArray edited = readAll(transcript()) + "\nMy own note.";
    writeRaw(transcript(), edited);
    RecordingMetadataStore::save(sampleMatch("Planning"), transcript());
    const QByteArray after = readAll(transcript());
    EXPECT_TRUE(after.startsWith(edited)) << "the old block stays where it is";
    EXPECT_EQ(after.count("--- Recording metadata ---"), 2);
}

TEST_F(RecordingMetadataStoreTest, UnfinishedTranscriptIsLeftAlone)
{
    QJsonObject document = QJsonDocument::fromJson(readAll(json())).object();
    // Without finishedAt the save must touch no file at all; the empty step list proves that.
    document.remove(QStringLiteral("finishedAt"));
    writeRaw(json(), MeetingJson::pretty(document));
    const QByteArray before = readAll(json());
    const QByteArray textBefore = readAll(transcript());
    FaultyFileSystem files;
    RecordingMetadataStore::save(sampleMatch("x"), transcript(), files);
    EXPECT_TRUE(files.steps().empty());
    EXPECT_EQ(readAll(json()), before);
    EXPECT_EQ(readAll(transcript()), textBefore);
}

TEST_F(RecordingMetadataStoreTest, FailuresStopAtTheirStep)
{
    // A missing folder is a file error, while a metadata file with only a version is a decoding
    // error.
    EXPECT_THROW(RecordingMetadataStore::load(m_folder.path() + QStringLiteral("/nowhere/Transcript.txt")), MeetingFileError);
    writeRaw(metadata(), "{\"version\": 1}");
    EXPECT_THROW(RecordingMetadataStore::load(transcript()), RecordCodingError);

    // The metadata file cannot be written: the document already holds the match, the text does not.
    const QByteArray textBefore = readAll(transcript());
    FaultyFileSystem files;
    // Every operation on the metadata path fails. The document has already been written by then,
    // and the text step is never reached.
    files.failWhen([](FaultyFileSystem::Operation, const QString& path) { return path.endsWith(QStringLiteral("RecordingMetadata.json")); });
    EXPECT_THROW(RecordingMetadataStore::save(sampleMatch("x"), transcript(), files), MeetingFileError);
    EXPECT_TRUE(readAll(json()).contains("calendar_match"));
    EXPECT_EQ(readAll(transcript()), textBefore);

    // A document that does not parse makes save throw a decoding error.
    writeRaw(json(), "{not json");
    EXPECT_THROW(RecordingMetadataStore::save(sampleMatch("x"), transcript()), RecordCodingError);
}
