/*
 * Covers session-folder naming and validation, and RecordingFiles' private permissions. Also
 * covers when a transcript counts as committed, how the final transcript text replaces the
 * placeholder, and the Session.json pending-recording record. Damaged documents being moved aside
 * are tested too. A fixture in a temporary root rebuilds the on-disk state a finished recording
 * leaves. FaultyFileSystem fails one file step at a time to prove that each interruption of a
 * commit can be finished later.
 */
#include "support/FaultyFileSystem.h"
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingTranscriptBuilder.h"
#include "LocalMeetingEngine/RecordCodingError.h"
#include "LocalMeetingEngine/RecordingFiles.h"
#include "Platform/fake/TestLogSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Its first eight hex digits, 6F9619FF, end every session folder name used below.
const QUuid sessionID = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing file reads as empty bytes, so tests that need to tell absence apart use
    // QFile::exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QString& path, const QByteArray& bytes)
{
    // Creates the parent folders first, so it still works after a case has removed the session
    // folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

mode_t modeOf(const QString& path)
{
    // The struct is zero-filled, so a path that cannot be stat'ed reports mode 0.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Keeps the permission bits together with the setuid, setgid and sticky bits.
    return info.st_mode & 07777;
}

MeetingDocument recordingDocument()
{
    MeetingDocument document;
    document.sessionID = sessionID;
    document.startedAt = QDateTime(QDate(2024, 5, 1), QTime(7, 30), Qt::UTC);
    // The recording metadata reuses the session id text, so the metadata file can be compared with
    // it after writing.
    document.recording = RecordingMetadata(MeetingJson::uuidText(sessionID), QStringLiteral("mac"), QStringLiteral("UTC"),
                                           std::nullopt);
    return document;
}

MeetingDocument committedDocument()
{
    MeetingDocument document = recordingDocument();
    // Finished one hour after the start, with a model, one segment and transcription facts, so it
    // counts as committed.
    document.finishedAt = document.startedAt.addSecs(3600);
    document.incomplete = false;
    document.model = QStringLiteral("large-v3");
    document.segments = {{QStringLiteral("microphone:0"), MeetingAudioSource::microphone, 1, 2, QStringLiteral("Final words."),
                          QStringLiteral("You")}};
    document.transcription = MeetingTranscriptionInfo{QStringLiteral("large-v3"), std::nullopt, {QStringLiteral("en")}, 2, 1, 1};
    return document;
}

class RecordingFilesTest : public ::testing::Test {
protected:
    // The folder name is fixed here, not computed, and writeRecordingState passes it straight
    // through.
    QString session() const { return m_root.path() + QStringLiteral("/Meetings/2024-05-01_09-30-00_6F9619FF"); }
    // The capture folder is named by the upper-case UUID, matching captureFolderName.
    QString capture() const { return m_root.path() + QStringLiteral("/MeetingCapture/6F9619FF-8B86-D011-B42D-00C04FC964FF"); }
    QString inSession(const QString& name) const { return session() + QLatin1Char('/') + name; }

    // The session folder and capture folder as a finished recording leaves them.
    void writeRecordingState()
    {
        const RecordingFiles files;
        // Private folders first, then Session.json with one attempt, an audio file, and the
        // uncommitted session files with their placeholder text.
        files.createPrivateDirectory(session());
        files.createPrivateDirectory(capture());
        files.writePendingRecording({sessionID, QFileInfo(session()).fileName(), recordingDocument().startedAt, 1}, capture());
        files.writePrivateFile("audio", capture() + QStringLiteral("/A-microphone.caf"));
        files.writeSessionFiles(recordingDocument(), session());
    }

    std::optional<MeetingDocument> documentOnDisk() const
    {
        try {
            // A document that cannot be decoded comes back as nullopt instead of throwing, so a
            // test can ASSERT on it.
            return MeetingDocument::fromFile(readAll(inSession(MeetingFolders::transcriptJsonFile())));
        } catch (const RecordCodingError&) {
            return std::nullopt;
        }
    }

    QTemporaryDir m_root;
};

} // namespace

TEST(MeetingFolders, SessionFolderNameAndShape)
{
    const QDateTime start(QDate(2024, 5, 1), QTime(9, 30, 0), QTimeZone("Europe/Berlin"));
    // The same instant is formatted in the given zone. 09:30 in Berlin in May is UTC+2, so the UTC
    // folder reads 07-30-00.
    EXPECT_EQ(MeetingFolders::sessionFolderName(start, sessionID, QTimeZone("Europe/Berlin")),
              QStringLiteral("2024-05-01_09-30-00_6F9619FF"));
    EXPECT_EQ(MeetingFolders::sessionFolderName(start, sessionID, QTimeZone("UTC")),
              QStringLiteral("2024-05-01_07-30-00_6F9619FF"));
    // Lower-case UUID text still gives an upper-case folder name.
    EXPECT_EQ(MeetingFolders::captureFolderName(QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"))),
              QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

    const char* good[] = {"2024-05-01_09-30-00_6F9619FF", "1999-12-31_23-59-59_abcdef01"};
    // Refused names include path traversal, absolute paths, seven or non-hex digits, a space
    // instead of an underscore, full-width digits, an empty name and a trailing newline.
    // Lower-case hex is accepted.
    const char* bad[] = {"..", "../2024-05-01_09-30-00_6F9619FF", "/tmp/x", "2024-05-01_09-30-00_6F9619FF/..",
                         "2024-05-01_09-30-00_6F9619F", "2024-05-01_09-30-00_6F9619FG", "2024-05-01 09-30-00_6F9619FF",
                         "２０２４-05-01_09-30-00_6F9619FF", "", "2024-05-01_09-30-00_6F9619FF\n"};
    for (const char* name : good)
        EXPECT_TRUE(MeetingFolders::isSessionFolderName(QString::fromUtf8(name))) << name;
    for (const char* name : bad)
        EXPECT_FALSE(MeetingFolders::isSessionFolderName(QString::fromUtf8(name))) << name;
}

TEST_F(RecordingFilesTest, FoldersAndFilesArePrivateUnderAPermissiveUmask)
{
    // Under umask 022 plain creation would give 0755 folders and 0644 files, so the checks below
    // show the modes are forced. The umask is restored before checking.
    const mode_t previous = ::umask(022);
    const RecordingFiles files;
    const QString nested = m_root.path() + QStringLiteral("/a/b/c");
    files.createPrivateDirectory(nested);
    files.writePrivateFile("x", nested + QStringLiteral("/file"));
    ::chmod(QFile::encodeName(nested).constData(), 0755);
    // Creating a folder that already exists after chmod 0755 tightens it back to 0700.
    files.createPrivateDirectory(nested); // an existing folder is tightened again
    ::umask(previous);

    // Intermediate folders made by the same call are private too.
    EXPECT_EQ(modeOf(m_root.path() + QStringLiteral("/a")), 0700u);
    EXPECT_EQ(modeOf(m_root.path() + QStringLiteral("/a/b")), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(nested + QStringLiteral("/file")), 0600u);
    EXPECT_EQ(readAll(nested + QStringLiteral("/file")), QByteArray("x"));
}

TEST(RecordingFiles, CommittedTranscripts)
{
    // According to the table, committed needs finishedAt and no recovered chunks. It also needs at
    // least one of: transcription facts, a non-empty model, or segments.
    const QDateTime finished(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    const MeetingTranscriptionInfo info{QStringLiteral("m"), std::nullopt, {}, 0, 0, 0};
    const MeetingSegment segment{QStringLiteral("s"), MeetingAudioSource::system, 0, 1, QStringLiteral("t"), std::nullopt};
    struct Case {
        const char* name;
        bool finishedSet;
        qint64 recovered;
        bool transcription;
        const char* model;
        bool segments;
        bool committed;
    };
    const Case cases[] = {
        {"still recording", false, 0, false, "", false, false},
        {"not finished, with everything else", false, 0, true, "m", true, false},
        {"finished, nothing recognised and no facts", true, 0, false, "", false, false},
        {"finished, no speech detected", true, 0, true, "", false, true},
        {"finished, model only", true, 0, false, "m", false, true},
        {"finished, segments only", true, 0, false, "", true, true},
        {"parked", true, 1, true, "m", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingDocument document = recordingDocument();
        if (c.finishedSet)
            document.finishedAt = finished;
        document.recoveredChunkCount = c.recovered;
        if (c.transcription)
            document.transcription = info;
        document.model = QString::fromLatin1(c.model);
        if (c.segments)
            document.segments = {segment};
        EXPECT_EQ(RecordingFiles::isTranscriptCommitted(document), c.committed);
    }
}

TEST_F(RecordingFilesTest, WritingUncommittedAndCommittedDocuments)
{
    writeRecordingState();
    EXPECT_FALSE(QFile::exists(inSession(MeetingFolders::finalTranscriptTextFile())));
    const QStringList placeholder = QString::fromUtf8(readAll(inSession(MeetingFolders::transcriptTextFile()))).split(QLatin1Char('\n'));
    // Index 4 is the fifth line of the uncommitted text, the placeholder line.
    EXPECT_EQ(placeholder.at(4), QStringLiteral("Transcript pending."));
    EXPECT_EQ(RecordingMetadata::fromFile(readAll(inSession(MeetingFolders::metadataFile()))), *recordingDocument().recording);

    const RecordingFiles files;
    const MeetingDocument committed = committedDocument();
    files.writeSessionFiles(committed, session());
    // A successful commit leaves no final-text file behind; the text is moved over Transcript.txt.
    EXPECT_FALSE(QFile::exists(inSession(MeetingFolders::finalTranscriptTextFile())));
    EXPECT_EQ(QString::fromUtf8(readAll(inSession(MeetingFolders::transcriptTextFile()))),
              MeetingTranscriptBuilder::transcriptText(committed));
    EXPECT_EQ(readAll(inSession(MeetingFolders::transcriptJsonFile())), committed.fileBytes());
    EXPECT_EQ(modeOf(inSession(MeetingFolders::transcriptTextFile())), 0600u);

    // A document without metadata leaves the metadata file as it was.
    MeetingDocument withoutMetadata = committed;
    // Without recording metadata the metadata file is neither rewritten nor removed.
    withoutMetadata.recording.reset();
    const QByteArray metadataBefore = readAll(inSession(MeetingFolders::metadataFile()));
    files.writeSessionFiles(withoutMetadata, session());
    EXPECT_EQ(readAll(inSession(MeetingFolders::metadataFile())), metadataBefore);

    // A document that cannot be encoded writes nothing at all.
    MeetingDocument broken = committed;
    // A NaN segment time makes encoding throw before any file is touched, so the text and
    // final-text file stay as they were.
    broken.segments[0].startSeconds = std::nan("");
    const QByteArray textBefore = readAll(inSession(MeetingFolders::transcriptTextFile()));
    EXPECT_THROW(files.writeSessionFiles(broken, session()), RecordCodingError);
    EXPECT_EQ(readAll(inSession(MeetingFolders::transcriptTextFile())), textBefore);
    EXPECT_FALSE(QFile::exists(inSession(MeetingFolders::finalTranscriptTextFile())));
}

TEST_F(RecordingFilesTest, FinalTextStates)
{
    const QString text = inSession(MeetingFolders::transcriptTextFile());
    const QString finalText = inSession(MeetingFolders::finalTranscriptTextFile());
    const QByteArray rendered = MeetingTranscriptBuilder::transcriptText(committedDocument()).toUtf8();
    struct Case {
        const char* name;
        std::optional<QByteArray> textBefore;
        std::optional<QByteArray> finalBefore;
        QByteArray textAfter;
    };
    // In the non-UTF-8 case the placeholder is at index 4 and the 0xff byte is at index 3, yet the
    // text is kept. With CRLF, index 4 is "Transcript pending.\r" and so does not match.
    const Case cases[] = {
        {"leftover final text wins over the document", QByteArray("old"), QByteArray("left over"), "left over"},
        {"placeholder is replaced", QByteArray("1\n2\n3\n\nTranscript pending.\nnote"), std::nullopt, rendered},
        {"four lines are kept", QByteArray("1\n2\n3\nTranscript pending."), std::nullopt, "1\n2\n3\nTranscript pending."},
        {"another fifth line is kept", QByteArray("1\n2\n3\n\nHello"), std::nullopt, "1\n2\n3\n\nHello"},
        {"carriage returns do not make a placeholder", QByteArray("1\r\n2\r\n3\r\n\r\nTranscript pending.\r\n"),
         std::nullopt, "1\r\n2\r\n3\r\n\r\nTranscript pending.\r\n"},
        {"text that is not UTF-8 is kept", QByteArray("1\n2\n3\n\xff\nTranscript pending."), std::nullopt,
         "1\n2\n3\n\xff\nTranscript pending."},
        {"missing text is created", std::nullopt, std::nullopt, rendered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty session folder.
        QDir(session()).removeRecursively();
        QDir().mkpath(session());
        if (c.textBefore)
            writeRaw(text, *c.textBefore);
        if (c.finalBefore)
            writeRaw(finalText, *c.finalBefore);
        RecordingFiles().writeFinalTranscriptText(committedDocument(), session());
        EXPECT_EQ(readAll(text), c.textAfter);
        EXPECT_FALSE(QFile::exists(finalText));
    }
}

TEST_F(RecordingFilesTest, EveryInterruptionOfTheCommitLeavesARecoverableState)
{
    // The commit of a transcription: the session files, then the capture folder's removal.
    enum Step { finalText, metadata, document, moveText, moveCapture, removeCapture, none };
    const QString committedCapture = capture() + MeetingFolders::committedSuffix();

    // Makes each step fail in turn, plus one run where nothing fails.
    for (int failing = finalText; failing <= none; ++failing) {
        SCOPED_TRACE(failing);
        QDir(m_root.path()).removeRecursively();
        writeRecordingState();

        FaultyFileSystem faulty;
        // -1 means no step fails.
        faulty.failStep(failing == none ? -1 : failing);
        const RecordingFiles files(faulty);
        auto sink = TestLogSink::install();
        bool sessionFilesWritten = false;
        try {
            files.writeSessionFiles(committedDocument(), session());
            sessionFilesWritten = true;
            files.commitCaptureFolder(capture());
        } catch (const MeetingFileError&) {
        }
        const std::vector<FaultyFileSystem::Step> steps = faulty.steps();
        // The run stops at the failing step: if the document step (2) fails, three steps are
        // recorded.
        ASSERT_EQ(int(steps.size()), failing == none ? int(none) : failing + 1);

        const std::optional<MeetingDocument> onDisk = documentOnDisk();
        // Whichever step fails, a decodable document remains: the old uncommitted one or the new
        // one.
        ASSERT_TRUE(onDisk);
        const bool committedOnDisk = RecordingFiles::isTranscriptCommitted(*onDisk);
        const QString text = QString::fromUtf8(readAll(inSession(MeetingFolders::transcriptTextFile())));
        // value(4) gives an empty string when the text has fewer than five lines.
        const bool placeholderText = text.split(QLatin1Char('\n')).value(4) == QStringLiteral("Transcript pending.");

        // writeSessionFiles covers the first four steps, so it returns only when the failure lies
        // in the capture steps or nowhere.
        EXPECT_EQ(sessionFilesWritten, failing >= moveCapture);
        // Before the document is written the old one stands and the capture folder queues the recording.
        EXPECT_EQ(committedOnDisk, failing >= moveText);
        EXPECT_EQ(placeholderText, failing <= moveText);
        // The final-text file stays behind only when it was written but the move over the text
        // failed or never ran.
        EXPECT_EQ(QFile::exists(inSession(MeetingFolders::finalTranscriptTextFile())),
                  failing >= metadata && failing <= moveText);
        EXPECT_EQ(QFile::exists(capture() + QStringLiteral("/Session.json")), failing <= moveCapture);
        EXPECT_EQ(QFileInfo::exists(committedCapture), failing == removeCapture);
        // A failed capture move or removal is logged as a deferred cleanup.
        EXPECT_EQ(sink->contains(QStringLiteral("meeting_committed_capture_cleanup_deferred"), QStringLiteral("meetings")),
                  failing == moveCapture || failing == removeCapture);

        // What the sweep does with a committed document finishes the job from every state.
        if (committedOnDisk) {
            // The sweep repeats the final-text step and then finishes or clears the capture
            // folder. Every committed state must then end with the rendered text, no capture
            // folder and no final-text file.
            const RecordingFiles sweep;
            sweep.writeFinalTranscriptText(*onDisk, session());
            if (QFileInfo::exists(capture()))
                sweep.commitCaptureFolder(capture());
            else if (QFileInfo::exists(committedCapture))
                QDir(committedCapture).removeRecursively();
            EXPECT_EQ(QString::fromUtf8(readAll(inSession(MeetingFolders::transcriptTextFile()))),
                      MeetingTranscriptBuilder::transcriptText(committedDocument()));
            EXPECT_FALSE(QFileInfo::exists(capture()));
            EXPECT_FALSE(QFile::exists(inSession(MeetingFolders::finalTranscriptTextFile())));
        }
    }
}

TEST_F(RecordingFilesTest, CaptureFolderThatCannotBeMovedIsLeftAndLogged)
{
    auto sink = TestLogSink::install();
    // A capture folder that does not exist is not thrown about; it produces exactly one
    // error-level log line.
    RecordingFiles().commitCaptureFolder(m_root.path() + QStringLiteral("/MeetingCapture/missing"));
    const QStringList lines = sink->lines(QStringLiteral("meetings"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), QStringLiteral("meeting_committed_capture_cleanup_deferred"));
    EXPECT_EQ(sink->records().front().level, LogLevel::Error);
}

TEST_F(RecordingFilesTest, PendingRecordingFile)
{
    const RecordingFiles files;
    files.createPrivateDirectory(capture());
    const PendingRecording pending{sessionID, QStringLiteral("2024-05-01_09-30-00_6F9619FF"),
                                   QDateTime(QDate(2024, 5, 1), QTime(7, 30), Qt::UTC), 0};
    files.writePendingRecording(pending, capture());
    // Session.json lies directly inside the capture folder.
    const QByteArray bytes = readAll(capture() + QStringLiteral("/Session.json"));
    EXPECT_EQ(QJsonDocument::fromJson(bytes).object(),
              (QJsonObject{{"sessionID", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                           {"sessionFolder", "2024-05-01_09-30-00_6F9619FF"},
                           {"startedAt", "2024-05-01T07:30:00Z"},
                           {"attempts", 0}}));
    // No spaces means the record is written in compact JSON form.
    EXPECT_FALSE(bytes.contains(' '));
    EXPECT_EQ(modeOf(capture() + QStringLiteral("/Session.json")), 0600u);
    // What is read back equals what was written, field for field.
    EXPECT_EQ(files.readPendingRecording(capture()), pending);

    auto sink = TestLogSink::install();
    const QJsonObject good = pending.toJson();
    struct Case {
        const char* name;
        const char* key;
        QJsonValue value;
    };
    // Each refused record must throw from fromJson and also make readPendingRecording return
    // nullopt, logging a refusal.
    const Case refused[] = {
        {"fractional seconds", "startedAt", QStringLiteral("2024-05-01T07:30:00.000Z")},
        {"path outside the root", "sessionFolder", QStringLiteral("../../etc")},
        {"absolute path", "sessionFolder", QStringLiteral("/tmp/2024-05-01_09-30-00_6F9619FF")},
        {"parent folder", "sessionFolder", QStringLiteral("..")},
        {"nested name", "sessionFolder", QStringLiteral("2024-05-01_09-30-00_6F9619FF/x")},
        {"attempts as text", "attempts", QStringLiteral("1")},
        {"no session id", "sessionID", QJsonValue(QJsonValue::Null)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        QJsonObject json = good;
        // insert replaces the existing value for that key in the good record.
        json.insert(QString::fromLatin1(c.key), c.value);
        EXPECT_THROW(PendingRecording::fromJson(json), RecordCodingError);
        writeRaw(capture() + QStringLiteral("/Session.json"), QJsonDocument(json).toJson());
        EXPECT_FALSE(files.readPendingRecording(capture()));
    }
    // Exactly one refusal line per refused case.
    EXPECT_EQ(sink->lines(QStringLiteral("meetings")).filter(QStringLiteral("meeting_pending_recording_refused")).size(),
              qsizetype(std::size(refused)));
    // A folder with no Session.json reads as nullopt.
    EXPECT_FALSE(files.readPendingRecording(m_root.path() + QStringLiteral("/nothing-here")));
}

TEST_F(RecordingFilesTest, UndecodableDocumentIsKeptAside)
{
    const RecordingFiles files;
    using Status = RecordingFiles::LoadedDocument::Status;
    EXPECT_EQ(files.loadDocument(session()).status, Status::missing);

    writeRecordingState();
    const RecordingFiles::LoadedDocument loaded = files.loadDocument(session());
    ASSERT_EQ(loaded.status, Status::loaded);
    EXPECT_EQ(loaded.document->sessionID, sessionID);

    // A damaged document holding notes a fresh one would lose.
    const QByteArray damaged = "{\"notes\": [\"keep me\"], \"startedAt\": 5";
    writeRaw(inSession(MeetingFolders::transcriptJsonFile()), damaged);
    auto sink = TestLogSink::install();
    const RecordingFiles::LoadedDocument corrupt = files.loadDocument(session());
    EXPECT_EQ(corrupt.status, Status::keptAside);
    EXPECT_FALSE(corrupt.document);
    EXPECT_FALSE(QFile::exists(inSession(MeetingFolders::transcriptJsonFile())));
    EXPECT_EQ(readAll(inSession(QStringLiteral("Transcript.json.corrupt"))), damaged);
    EXPECT_TRUE(sink->contains(QStringLiteral("meeting_transcript_kept_aside"), QStringLiteral("meetings")));

    // Valid JSON of the wrong form is kept aside too.
    writeRaw(inSession(MeetingFolders::transcriptJsonFile()), "{\"startedAt\": 736234200}");
    EXPECT_EQ(files.loadDocument(session()).status, Status::keptAside);
}
