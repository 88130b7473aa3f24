// The program's "--vocab-dry-run" mode, run as a user would, over a home folder built here.
#include "Pelmor_Voice/LocalHistoryImporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test gets a fresh HOME and TMPDIR from two temporary folders. SetUp fills HOME with five
// history entries and five transcript user messages, so a scan counts 10 messages. The Latin words
// come from the history and the Hangul words from the transcript.
class VocabDryRun : public ::testing::Test {
protected:
    QTemporaryDir m_home;
    QTemporaryDir m_temporary;
    QString m_stdout;
    QString m_stderr;

    void SetUp() override
    {
#ifndef PV_APP_EXECUTABLE
        // Without the executable path compiled in, every test is skipped before any file is
        // written.
        GTEST_SKIP() << "the program is not built";
#endif
        // mkpath also creates .claude, so history.jsonl can be opened inside it.
        QDir().mkpath(m_home.filePath(".claude/projects/-home-kim-src"));
        QFile history(m_home.filePath(".claude/history.jsonl"));
        ASSERT_TRUE(history.open(QIODevice::WriteOnly));
        QFile transcript(m_home.filePath(".claude/projects/-home-kim-src/session.jsonl"));
        ASSERT_TRUE(transcript.open(QIODevice::WriteOnly));
        // Undated texts weigh the same whenever the scan runs, so two scans agree exactly.
        for (int i = 0; i < 5; ++i) {
            // One compact JSON object per line. The index %1 makes the five texts differ from one
            // another.
            history.write(QJsonDocument(QJsonObject { { "display", QStringLiteral("Deploy the Grafana board %1").arg(i) } })
                              .toJson(QJsonDocument::Compact)
                          + '\n');
            // Transcript lines carry type user and keep the text under message.content.
            const QJsonObject user { { "type", "user" },
                                     { "message", QJsonObject { { "content", QStringLiteral("쿠버네티스를 확인해 주세요 %1").arg(i) } } } };
            transcript.write(QJsonDocument(user).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    int run(const QStringList& arguments)
    {
#ifdef PV_APP_EXECUTABLE
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", m_home.path());
        environment.insert("TMPDIR", m_temporary.path());
        // No display is needed: the mode ends before the program's window system starts.
        environment.remove("DISPLAY");
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PV_APP_EXECUTABLE), arguments);
        // There is a one-minute limit. On timeout the child is killed and reaped so it cannot
        // outlive the temporary folders, and -1 reports the failure.
        if (!program.waitForFinished(60'000)) {
            program.kill();
            program.waitForFinished();
            ADD_FAILURE() << "the dry run did not end";
            return -1;
        }
        m_stdout = QString::fromUtf8(program.readAllStandardOutput());
        m_stderr = QString::fromUtf8(program.readAllStandardError());
        // A crash yields -1 instead of an exit code.
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
#else
        Q_UNUSED(arguments);
        return -1;
#endif
    }

    // Runs the same importer in-process over the same home, giving the reference the program's
    // file must equal. now is the current time, which is why SetUp writes only undated texts.
    LocalHistoryImporter::Result scanHere() const
    {
        LocalHistoryImporter importer;
        importer.home = m_home.path();
        importer.now = QDateTime::currentDateTimeUtc();
        return importer.scan();
    }
};

// Returns empty when the file cannot be opened. Text that is not a JSON object decodes from an
// empty object.
std::optional<LocalHistoryImporter::Result> decoded(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return LocalHistoryImporter::Result::fromJson(QJsonDocument::fromJson(file.readAll()).object());
}

// lstat does not follow links, so a symlink reports its own type. A failed call gives 0, which
// fails both the S_ISREG check and the 0600 check.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

} // namespace

TEST_F(VocabDryRun, WritesAPrivateFileInTheTemporaryFolderAndPrintsTheSummary)
{
    // With no path argument, the program writes vocab-dry-run.json into TMPDIR.
    ASSERT_EQ(run({ "--vocab-dry-run" }), 0) << m_stderr.toStdString();

    const QString output = m_temporary.filePath("vocab-dry-run.json");
    ASSERT_TRUE(QFileInfo::exists(output)) << "inside the temporary folder, not beside it";
    // Catches a folder and file name joined without a separator.
    EXPECT_FALSE(QFileInfo::exists(m_temporary.path() + "vocab-dry-run.json"));
    // Masking with 07777 keeps only the permission and special bits; only the owner may read and
    // write the file.
    EXPECT_EQ(modeOf(output) & 07777, 0600u);

    const std::optional<LocalHistoryImporter::Result> result = decoded(output);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, scanHere());
    EXPECT_EQ(result->messages, 10);
    EXPECT_EQ(result->sourcesFound, QStringList { "Claude Code" });

    // The summary must be stdout's only line, and its counts must match the file. For example,
    // messages=10 must equal result->messages. seconds is only checked to be digits.
    const QRegularExpression line(R"(^VOCAB_DRY_RUN messages=(\d+) latin=(\d+) hangul=(\d+) seconds=(\d+)\n$)");
    const QRegularExpressionMatch match = line.match(m_stdout);
    ASSERT_TRUE(match.hasMatch()) << m_stdout.toStdString();
    EXPECT_EQ(match.captured(1).toLongLong(), result->messages);
    EXPECT_EQ(match.captured(2).toLongLong(), result->latin.size());
    EXPECT_EQ(match.captured(3).toLongLong(), result->hangul.size());
    EXPECT_GT(result->latin.size(), 0);
    EXPECT_GT(result->hangul.size(), 0);
}

// output starts as a symlink to a file holding "untouched". The program must put a regular 0600
// file in the link's place and leave the link's target unchanged.
TEST_F(VocabDryRun, ReplacesALinkAtTheOutputPathInsteadOfFollowingIt)
{
    const QString victim = m_temporary.filePath("victim.txt");
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("untouched");
    file.close();
    const QString output = m_temporary.filePath("out.json");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(output).constData()), 0);

    ASSERT_EQ(run({ "--vocab-dry-run", output }), 0) << m_stderr.toStdString();
    EXPECT_TRUE(S_ISREG(modeOf(output)));
    EXPECT_EQ(modeOf(output) & 07777, 0600u);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("untouched"));
    EXPECT_TRUE(decoded(output));
}

TEST_F(VocabDryRun, AnUnwritablePathFailsWithAMessage)
{
    // A regular file where a folder of the path should be: unwritable for root too.
    QFile blocker(m_temporary.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The write fails because blocker is a file, yet the summary with all 10 messages still
    // reaches stdout.
    EXPECT_NE(run({ "--vocab-dry-run", m_temporary.filePath("blocker/out.json") }), 0);
    EXPECT_FALSE(m_stderr.trimmed().isEmpty());
    EXPECT_TRUE(m_stdout.startsWith("VOCAB_DRY_RUN messages=10 ")) << m_stdout.toStdString();
}

TEST_F(VocabDryRun, AnEmptyHomeGivesAnEmptyResult)
{
    QDir(m_home.filePath(".claude")).removeRecursively();
    const QString output = m_temporary.filePath("empty.json");
    // The extra --gallery flag does not stop the dry run from running and exiting 0.
    ASSERT_EQ(run({ "--gallery", "--vocab-dry-run", output }), 0) << m_stderr.toStdString();
    EXPECT_TRUE(m_stdout.startsWith("VOCAB_DRY_RUN messages=0 latin=0 hangul=0 seconds="));
    // When nothing is found, the file must decode to a default Result.
    EXPECT_EQ(decoded(output), LocalHistoryImporter::Result {});
}
