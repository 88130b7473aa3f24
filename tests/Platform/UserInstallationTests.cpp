// The per-user layout: which runs may be updated, and how `current` moves.
#include "Platform/linux/UserInstallation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A per-user layout with build 1 in use, in a temporary home.
struct Layout {
    QTemporaryDir home;
    QString root = UserInstallation::defaultRoot(home.path());

    Layout()
    {
        writeFile(root + QStringLiteral("/versions/1/bin/pelmor-voice"), "build 1");
        ::symlink("versions/1", QFile::encodeName(root + QStringLiteral("/current")).constData());
    }
    QString staged(qint64 build, int files = 3)
    {
        const QString tree = home.filePath(QStringLiteral("staged-%1").arg(build));
        writeFile(tree + QStringLiteral("/bin/pelmor-voice"), "build " + QByteArray::number(build));
        for (int i = 0; i < files; ++i)
            writeFile(tree + QStringLiteral("/share/file-%1").arg(i), QByteArray(4096, char('a' + i)));
        return tree;
    }
    QString currentContent() const
    {
        QFile file(root + QStringLiteral("/current/bin/pelmor-voice"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    }
};

} // namespace

TEST(UserInstallation, OnlyTheUsersOwnPerUserLayoutIsUpdatedInPlace)
{
    Layout layout;
    const QString inVersion = layout.root + QStringLiteral("/versions/1/bin/pelmor-voice");
    const QString throughCurrent = layout.root + QStringLiteral("/current/bin/pelmor-voice");
    writeFile(layout.home.filePath(QStringLiteral("src/build/Pelmor_Voice/pelmor-voice")), "dev");

    const std::optional<UserInstallation> found = UserInstallation::containing(throughCurrent, layout.root);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->root(), QFileInfo(layout.root).canonicalFilePath());
    EXPECT_TRUE(UserInstallation::containing(inVersion, layout.root).has_value());

    const QList<std::pair<const char*, QString>> notUpdated{
        { "system install", QStringLiteral("/usr/bin/env") },
        { "build folder", layout.home.filePath(QStringLiteral("src/build/Pelmor_Voice/pelmor-voice")) },
        { "missing", layout.root + QStringLiteral("/versions/9/bin/pelmor-voice") },
    };
    for (const auto& [name, path] : notUpdated) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(UserInstallation::containing(path, layout.root).has_value());
    }
}

TEST(UserInstallation, InstallSwitchesCurrentAndKeepsThePreviousVersionOnly)
{
    Layout layout;
    UserInstallation installation(layout.root);
    ASSERT_EQ(installation.install(layout.staged(2), 2), std::nullopt);
    EXPECT_EQ(layout.currentContent(), QStringLiteral("build 2"));
    EXPECT_EQ(QFile::symLinkTarget(installation.currentLink()), installation.versionFolder(2));
    EXPECT_TRUE(QFileInfo::exists(installation.versionFolder(1))) << "kept for a rollback";

    ASSERT_EQ(installation.install(layout.staged(3), 3), std::nullopt);
    EXPECT_EQ(layout.currentContent(), QStringLiteral("build 3"));
    EXPECT_TRUE(QFileInfo::exists(installation.versionFolder(2)));
    EXPECT_FALSE(QFileInfo::exists(installation.versionFolder(1))) << "older versions are removed";
    EXPECT_EQ(QDir(installation.versionsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{ QStringLiteral("2"), QStringLiteral("3") }));
}

TEST(UserInstallation, AReaderPollingCurrentNeverFindsItMissing)
{
    Layout layout;
    UserInstallation installation(layout.root);
    const QByteArray link = QFile::encodeName(installation.currentLink());
    std::atomic<bool> done = false;
    std::atomic<int> missing = 0;
    std::atomic<int> reads = 0;
    std::thread reader([&] {
        char target[256];
        while (!done) {
            if (::readlink(link.constData(), target, sizeof target) <= 0)
                ++missing;
            ++reads;
        }
    });
    for (qint64 build = 2; build < 7; ++build)
        ASSERT_EQ(installation.install(layout.staged(build, 8), build), std::nullopt);
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(layout.currentContent(), QStringLiteral("build 6"));
}

TEST(UserInstallation, AFailureDuringTheCopyLeavesTheOldVersionInUse)
{
    Layout layout;
    UserInstallation installation(layout.root);
    int copied = 0;
    installation.continueCopy = [&](const QString&) { return ++copied < 2; };
    EXPECT_NE(installation.install(layout.staged(2), 2), std::nullopt);
    EXPECT_EQ(layout.currentContent(), QStringLiteral("build 1"));
    EXPECT_EQ(QDir(installation.versionsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{ QStringLiteral("1") })
        << "no partial copy is left behind";
}
