// Which application a process is, read from process trees a test writes and from this process.
#include "Platform/linux/ProcAppIdentityResolver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A process file system of the test's own.
class FakeProc {
public:
    // A constructor cannot hold ASSERT_TRUE, so a failure to create the folder is only reported
    // and the test goes on.
    FakeProc() { EXPECT_TRUE(m_root.isValid()); }
    QString root() const { return m_root.path(); }

    // The default cgroup line is a plain session scope, as for an ordinary desktop process. An
    // empty flatpakInfo means no .flatpak-info file is written.
    void add(qint64 pid, qint64 parent, const QString& executable, const QByteArray& cgroup = "0::/user.slice/session-2.scope\n",
             const QByteArray& flatpakInfo = {})
    {
        // Each process gets a folder named by its pid, holding stat, cgroup, an exe link and
        // root/.flatpak-info, laid out as under /proc.
        const QString folder = root() + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(folder + QStringLiteral("/root"));
        // The command name holds spaces and parentheses, as a real one may. The parent pid is the
        // field after the state letter S, which follows the last ')'.
        write(folder + QStringLiteral("/stat"),
              QByteArray::number(pid) + " (a (name) with) S " + QByteArray::number(parent) + " 1 1 0 -1\n");
        write(folder + QStringLiteral("/cgroup"), cgroup);
        if (!flatpakInfo.isEmpty())
            write(folder + QStringLiteral("/root/.flatpak-info"), flatpakInfo);
        // exe is a symbolic link whose target need not exist; the target path alone names the
        // executable.
        QFile::link(executable, folder + QStringLiteral("/exe"));
    }

private:
    static void write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        // A failed ASSERT here returns from this helper only.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir m_root;
};

} // namespace

TEST(ProcAppIdentityResolver, NamesAFlatpakASnapOrTheExecutable)
{
    struct Row {
        const char* what;
        QByteArray cgroup;
        QByteArray flatpakInfo;
        QString executable;
        QString identifier;
    };
    // Each row's expected identifier comes from one source. It is the app ID in a flatpak cgroup
    // scope, the [Application] name in .flatpak-info (not the [Instance] one), or the snap name in
    // the cgroup. Otherwise it is the executable's file name with " (deleted)" dropped.
    const std::vector<Row> rows {
        { "flatpak cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-us.zoom.Zoom-12345.scope\n",
          {}, QStringLiteral("/app/extra/zoom/zoom"), QStringLiteral("us.zoom.Zoom") },
        { "flatpak info", "0::/\n", "[Application]\nname=com.slack.Slack\nruntime=x\n[Instance]\nname=other\n",
          QStringLiteral("/app/slack"), QStringLiteral("com.slack.Slack") },
        { "snap cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.zoom-client.zoom-client.0f1e.scope\n",
          {}, QStringLiteral("/snap/zoom-client/1/zoom"), QStringLiteral("zoom-client") },
        { "executable", "0::/user.slice/session-2.scope\n", {}, QStringLiteral("/opt/google/chrome/chrome"),
          QStringLiteral("chrome") },
        { "deleted executable", "0::/\n", {}, QStringLiteral("/usr/lib/firefox-esr/firefox-esr (deleted)"),
          QStringLiteral("firefox-esr") },
    };
    FakeProc proc;
    // The rows get pids 101 to 105 in order; the second loop restarts at 100 so that each row
    // meets its own process again.
    qint64 pid = 100;
    for (const Row& row : rows)
        proc.add(++pid, 1, row.executable, row.cgroup, row.flatpakInfo);
    ProcAppIdentityResolver resolver(proc.root());
    pid = 100;
    for (const Row& row : rows)
        EXPECT_EQ(resolver.identifier(++pid), row.identifier) << row.what;
    // Pid 999 has no folder in the fake tree, and the answer is an empty string.
    EXPECT_EQ(resolver.identifier(999), QString()) << "a process that is gone";
}

TEST(ProcAppIdentityResolver, AHelperBelongsToItsTopMostAncestorOfTheSameApplication)
{
    FakeProc proc;
    // The tree is 10 (systemd), then 20, 21 and 22 (all chrome), then 30 (zoom), each the child of
    // the one before.
    proc.add(10, 1, QStringLiteral("/usr/lib/systemd/systemd"));
    proc.add(20, 10, QStringLiteral("/opt/google/chrome/chrome"));
    proc.add(21, 20, QStringLiteral("/opt/google/chrome/chrome"));
    proc.add(22, 21, QStringLiteral("/opt/google/chrome/chrome"));
    proc.add(30, 22, QStringLiteral("/usr/bin/zoom"));
    ProcAppIdentityResolver resolver(proc.root());
    EXPECT_EQ(resolver.parentProcessID(22), 21);
    // From 22 the climb passes 21 and stops at 20, because its parent 10 runs a different
    // executable.
    EXPECT_EQ(resolver.mainProcessID(22), 20);
    EXPECT_EQ(resolver.mainProcessID(20), 20);
    EXPECT_EQ(resolver.mainProcessID(30), 30) << "another application started by a browser is its own";
}

TEST(ProcAppIdentityResolver, AStreamBelongsToTheServersPeerElseOnlyToAClaimProcFirms)
{
    FakeProc proc;
    proc.add(1, 0, QStringLiteral("/usr/lib/systemd/systemd"));
    proc.add(40, 1, QStringLiteral("/opt/zoom/zoom"));
    proc.add(41, 1, QStringLiteral("/usr/bin/parec"));
    ProcAppIdentityResolver resolver(proc.root());
    // A nonzero peer pid from the server is answered as it is, even though 41 runs parec rather
    // than zoom.
    EXPECT_EQ(resolver.streamProcessID(41, 40, QStringLiteral("zoom")), 41) << "the server's word wins";
    // With no peer pid, the claim of pid 40 holds because that process runs a binary named zoom.
    EXPECT_EQ(resolver.streamProcessID(0, 40, QStringLiteral("zoom")), 40);
    EXPECT_EQ(resolver.streamProcessID(0, 41, QStringLiteral("zoom")), 0) << "a process calling itself zoom";
    EXPECT_EQ(resolver.streamProcessID(0, 1, QStringLiteral("zoom")), 0) << "pid 1 inside a namespace";
    // An empty claimed binary, or a claimed pid of 0, can confirm nothing, and the answer is 0.
    EXPECT_EQ(resolver.streamProcessID(0, 40, QString()), 0);
    EXPECT_EQ(resolver.streamProcessID(0, 0, QStringLiteral("zoom")), 0);
}

TEST(ProcAppIdentityResolver, ReadsThisProcessFromTheRealProcFileSystem)
{
    ProcAppIdentityResolver resolver;
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // This test binary is expected to be named by its executable's file name, as in the plain
    // executable row above.
    EXPECT_EQ(resolver.identifier(getpid()), executable);
    EXPECT_EQ(resolver.parentProcessID(getpid()), getppid());
    // runsBinary matches the process's executable name: it is true for the test binary's own name
    // and false for "zoom".
    EXPECT_TRUE(resolver.runsBinary(getpid(), executable));
    EXPECT_FALSE(resolver.runsBinary(getpid(), QStringLiteral("zoom")));
}
