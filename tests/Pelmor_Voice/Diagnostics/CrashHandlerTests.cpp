// A real process that installs the crash handler and crashes, then the next launch's
// collector: the child dies of its own signal, leaves one record, and the record becomes
// a private report whose signature names the crashing function.
#include "Pelmor_Voice/CrashReportCollector.h"
#include "Pelmor_Voice/Diagnostics.h"
#include "Platform/CrashRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Declared for posix_spawn, so the crashing child gets this process's environment unchanged.
extern char** environ;

namespace {

// Bundle identifier that crashSignature is asked to match; for a report carrying any other
// identifier it returns no signature.
const QString ourIdentifier = QStringLiteral("ca.pelmorable.pelmor-voice");

// Runs the crashing program and answers how it ended (a wait status).
int runCrashingApp(const QString& folder, const char* mode)
{
    // The child's argv is the program path, the record folder in file-system encoding, and the
    // mode word. Only the program path is used to find the executable. A failed spawn returns -1
    // without waiting.
    const QByteArray program = PV_CRASHING_APP;
    const QByteArray folderArgument = QFile::encodeName(folder);
    char* arguments[] = { const_cast<char*>(program.constData()), const_cast<char*>(folderArgument.constData()),
                          const_cast<char*>(mode), nullptr };
    pid_t child = 0;
    if (posix_spawn(&child, program.constData(), nullptr, nullptr, arguments, environ) != 0)
        return -1;
    int status = 0;
    // waitpid is retried only while a signal interrupts it. Any other error leaves status at 0,
    // which is a normal exit, so the WIFSIGNALED assertion then fails.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

// Hidden files are listed too, so a dot-file left beside the record breaks the one-file count.
// Sorting by name makes the list comparisons below exact.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// One crash scenario: the mode word the crashing program reads, the signal that must end it, the
// first line its signature must have, and a symbol that must appear among the frame lines.
struct CrashCase {
    const char* mode;
    int signal;
    const char* typeLine;
    const char* symbol; // the crashing function's mangled name
};

// gtest prints a failing case by its mode word rather than as raw struct bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.mode; }

class CrashHandlerTest : public testing::TestWithParam<CrashCase> { };

TEST_P(CrashHandlerTest, LeavesOneRecordThatBecomesAPrivateReport)
{
    const CrashCase& c = GetParam();
    // Each case gets a fresh home. The crash folder beneath it does not exist beforehand, so the
    // handler in the child has to create it, and the test later checks the folder's mode.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral("PelmorVoice/CrashReports"));

    // The child must die of its own signal rather than exit. A status of, say, 0 or an exit code
    // fails the next assertion, and the status is printed.
    const int status = runCrashingApp(folder, c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const QStringList records = filesIn(folder);
    // Exactly one file must be left. On failure every name found is printed, so an extra or a
    // missing record shows up.
    ASSERT_EQ(records.size(), 1) << records.join(QLatin1Char(' ')).toStdString();
    const QString recordName = records.first();
    EXPECT_TRUE(recordName.startsWith(QStringLiteral("Pelmor Roduv-"))) << recordName.toStdString();
    EXPECT_TRUE(recordName.endsWith(QStringLiteral(".pending")));
    // The mask 0x0077 keeps Qt's group and other permission bits. Any set bit means someone
    // besides the owner could read or write the record.
    EXPECT_EQ(QFileInfo(folder + QLatin1Char('/') + recordName).permissions() & 0x0077, 0) << "record not private";

    // The collector runs as the next launch would. It turns the pending record into a report in
    // the same folder.
    const CrashReportCollector::Result collected = CrashReportCollector::collect(folder, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(collected.collected, 1);
    // The report keeps the record's stem and swaps the extension, e.g. "X-1.pending" becomes
    // "X-1.ips".
    const QString reportName = recordName.chopped(int(qstrlen(".pending"))) + QStringLiteral(".ips");
    // Only the report remains, so the collector removed the pending record rather than copying it.
    EXPECT_EQ(filesIn(folder), QStringList { reportName });

    const QString reportPath = folder + QLatin1Char('/') + reportName;
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(reportPath).constData(), &info), 0);
    // The report must be 0600 (owner read and write only) and the folder 0700, checked with stat
    // so no Qt permission translation is involved.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    QFile file(reportPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray report = file.readAll();
    // The signature's lines are the exception type, then the signal name, then frame symbols; the
    // three checks below rely on that order.
    const std::optional<QString> signature = Diagnostics::crashSignature(report, ourIdentifier);
    ASSERT_TRUE(signature.has_value()) << report.toStdString();
    // value() returns an empty string past the end, so a short signature fails the comparisons
    // instead of indexing out of range.
    const QStringList lines = signature->split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QLatin1String(c.typeLine)) << signature->toStdString();
    EXPECT_EQ(lines.value(1), QStringLiteral("signal=") + CrashRecord::signalName(c.signal));
    EXPECT_TRUE(lines.contains(QLatin1String(c.symbol))) << signature->toStdString();
    // The handler's own frames are not the crash.
    EXPECT_FALSE(signature->contains(QStringLiteral("CrashHandler"))) << signature->toStdString();
    // Reading the file a second time must give the same id: the id depends only on the bytes on
    // disk.
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(Diagnostics::crashReportID(file.readAll()), Diagnostics::crashReportID(report));

    // No line names a folder: module paths would show the user's home.
    EXPECT_FALSE(report.contains('/')) << report.toStdString();
    // Besides the slash check, neither the user's home path nor the temporary home may appear in
    // any encoding-matching form.
    EXPECT_FALSE(report.contains(QFile::encodeName(QDir::homePath())));
    EXPECT_FALSE(report.contains(QFile::encodeName(home.path())));
}

// Each case is named by its mode word, so the test names read segv, abort and fpe.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashHandlerTest,
                         testing::Values(CrashCase { "segv", SIGSEGV, "type=SEGV_MAPERR", "_ZN2Pv7Crasher4boomEPVi" },
                                         CrashCase { "abort", SIGABRT, "type=SI_TKILL", "_ZN2Pv7Crasher4quitEv" },
                                         CrashCase { "fpe", SIGFPE, "type=FPE_INTDIV", "_ZN2Pv7Crasher6divideEi" }),
                         [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.mode); });

// The folder holds one garbled pending record, 52 reports aged 1 to 52 hours, one report aged 31
// days, and a dangling symbolic link named like a pending record.
TEST(CrashReportCollectorTest, KeepsAsideWhatIsNotARecordAndKeepsTheFiftyNewestReports)
{
    QTemporaryDir temporary;
    const QString folder = temporary.filePath(QStringLiteral("CrashReports"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A fixed instant serves as now, so every file's age is exact regardless of when the test
    // runs.
    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    const auto writeFile = [&](const QString& name, const QByteArray& bytes, const QDateTime& modified) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush(); // a later flush would set the time again
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    };

    // This text is not a crash record. The collector must rename it with a .corrupt suffix, which
    // counts as one kept aside, not as collected.
    writeFile(QStringLiteral("Pelmor Roduv-garbled.pending"), "not a crash record\nframes:\n", now);
    // Report i is modified i+1 hours before now, so 00 is newest and 51 oldest. Two-digit names
    // keep name order equal to age order.
    for (int i = 0; i < 52; ++i)
        writeFile(QStringLiteral("Pelmor Roduv-%1.ips").arg(i, 2, 10, QLatin1Char('0')), "{}\n{}",
                  now.addSecs(-3600LL * (i + 1)));
    // A report older than 30 days, and also the oldest of all.
    writeFile(QStringLiteral("Pelmor Roduv-old.ips"), "{}\n{}", now.addDays(-31));
    // A link into another folder is neither read nor removed through.
    QFile::link(temporary.filePath(QStringLiteral("elsewhere")), folder + QStringLiteral("/Pelmor Roduv-link.pending"));

    // Expected: nothing collected, the garbled record kept aside, and three removed: reports 50
    // and 51 fall outside the fifty newest, and old is both beyond fifty and 31 days old. The link
    // is not among the removed.
    const CrashReportCollector::Result result = CrashReportCollector::collect(folder, now);
    EXPECT_EQ(result.collected, 0);
    EXPECT_EQ(result.keptAside, 1);
    EXPECT_EQ(result.removed, 3);
    const QStringList left = filesIn(folder);
    EXPECT_TRUE(left.contains(QStringLiteral("Pelmor Roduv-garbled.pending.corrupt")));
    EXPECT_TRUE(left.contains(QStringLiteral("Pelmor Roduv-00.ips")));
    EXPECT_TRUE(left.contains(QStringLiteral("Pelmor Roduv-49.ips")));
    EXPECT_FALSE(left.contains(QStringLiteral("Pelmor Roduv-50.ips")));
    EXPECT_FALSE(left.contains(QStringLiteral("Pelmor Roduv-old.ips")));
}

TEST(CrashRecordTest, ReadsFramesWithoutTheirFolders)
{
    using Frame = CrashRecord::Frame;
    // The module is the last path component before the parenthesis, the symbol is the text before
    // "+", and the offset keeps its plus sign; the bracketed address is dropped.
    EXPECT_EQ(CrashRecord::parseFrame("/home/me/bin/pelmor-voice(_ZN2Pv7Crasher4boomEPVi+0x1a)[0x5555]"),
              (Frame { QStringLiteral("pelmor-voice"), QStringLiteral("_ZN2Pv7Crasher4boomEPVi"), QStringLiteral("+0x1a") }));
    // A frame with only an offset gives an empty symbol but keeps the offset.
    EXPECT_EQ(CrashRecord::parseFrame("/lib/x86_64-linux-gnu/libc.so.6(+0x3bfd0) [0x7f00]"),
              (Frame { QStringLiteral("libc.so.6"), QString(), QStringLiteral("+0x3bfd0") }));
    // Parentheses inside a folder name do not end the module. Empty parentheses give neither
    // symbol nor offset.
    EXPECT_EQ(CrashRecord::parseFrame("/opt/my (odd) dir/app() [0x1]"),
              (Frame { QStringLiteral("app"), QString(), QString() }));
    // A frame with no module at all parses to an empty frame.
    EXPECT_EQ(CrashRecord::parseFrame("[0x7f00]"), (Frame {}));
    // parse refuses a record without a frames line, a signal that is not a number, and any header
    // version but 1.
    EXPECT_FALSE(CrashRecord::parse("pelmor-voice crash record 1\nsignal=11\n").has_value()); // no frames
    EXPECT_FALSE(CrashRecord::parse("pelmor-voice crash record 1\nsignal=x\nframes:\n").has_value());
    EXPECT_FALSE(CrashRecord::parse("pelmor-voice crash record 2\nsignal=11\nframes:\n").has_value());
}

} // namespace
