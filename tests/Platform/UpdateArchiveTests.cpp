// Unpacking update archives: a release tree unpacks, anything that could escape is refused.
#include "Platform/linux/UpdateArchive.h"
#include "support/UpdateTestKit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <archive_entry.h>

using UpdateTestKit::ArchiveEntry;

namespace {

// The file name is fixed, so each call overwrites the previous archive in the folder; the open is
// not checked.
QString write(const QTemporaryDir& folder, const QByteArray& bytes)
{
    const QString path = folder.filePath(QStringLiteral("update.tar.gz"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace

TEST(UpdateArchive, UnpacksAReleaseTreeAndReadsItsManifest)
{
    QTemporaryDir folder;
    // The release tree arguments are identifier, version, build and architecture, in the same
    // order as the manifest fields below.
    const QString archive = write(folder, UpdateTestKit::tarGz(UpdateTestKit::releaseTree(
                                              QStringLiteral("ca.example.app"), QStringLiteral("2.0"), 12,
                                              QStringLiteral("x86_64"))));
    const QString tree = folder.filePath(QStringLiteral("tree"));
    // extract returns no value on success and an error otherwise.
    ASSERT_EQ(UpdateArchive::extract(archive, tree), std::nullopt);
    const QFileInfo launcher(tree + QStringLiteral("/bin/pelmor-voice"));
    EXPECT_TRUE(launcher.isFile());
    // The launcher's permission bits from the archive are kept on disk.
    EXPECT_TRUE(launcher.isExecutable());
    // readManifest returns either the manifest or an error string.
    const auto manifest = UpdateArchive::readManifest(tree);
    ASSERT_TRUE(std::holds_alternative<UpdateManifest>(manifest));
    EXPECT_EQ(std::get<UpdateManifest>(manifest),
              (UpdateManifest{ QStringLiteral("ca.example.app"), QStringLiteral("2.0"), 12, QStringLiteral("x86_64") }));
}

TEST(UpdateArchive, EntriesWrittenBelowDotAsTarDoesAreUnpacked)
{
    QTemporaryDir folder;
    // tar run on "." writes a "./" directory entry and prefixes every path with "./"; extraction
    // must still put the files at the root of the tree.
    QList<ArchiveEntry> entries{ { .path = QStringLiteral("./"), .type = AE_IFDIR, .permissions = 0755 } };
    for (ArchiveEntry entry : UpdateTestKit::releaseTree(QStringLiteral("ca.example.app"), QStringLiteral("2.0"), 12,
                                                         QStringLiteral("x86_64"))) {
        entry.path.prepend(QStringLiteral("./"));
        entries.append(entry);
    }
    const QString tree = folder.filePath(QStringLiteral("tree"));
    ASSERT_EQ(UpdateArchive::extract(write(folder, UpdateTestKit::tarGz(entries)), tree), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<UpdateManifest>(UpdateArchive::readManifest(tree)));
    EXPECT_TRUE(QFileInfo(tree + QStringLiteral("/bin/pelmor-voice")).isExecutable());
}

TEST(UpdateArchive, RefusesEntriesThatCouldLeaveTheTreeOrGainRights)
{
    QTemporaryDir folder;
    const QString outside = folder.filePath(QStringLiteral("x"));
    // Each case escapes the tree, links outside it, creates a special file or carries a set-id
    // bit.
    const QList<std::pair<const char*, ArchiveEntry>> cases{
        { "dot-dot", { .path = QStringLiteral("../x"), .content = "escaped" } },
        { "dot-dot inside", { .path = QStringLiteral("bin/../../x"), .content = "escaped" } },
        { "absolute path", { .path = outside, .content = "escaped" } },
        { "link leaving the tree", { .path = QStringLiteral("bin/out"), .type = AE_IFLNK, .linkTarget = QStringLiteral("../../x") } },
        { "absolute link", { .path = QStringLiteral("bin/out"), .type = AE_IFLNK, .linkTarget = QStringLiteral("/etc/passwd") } },
        { "hard link outside", { .path = QStringLiteral("bin/hard"), .linkTarget = QStringLiteral("../x"), .hardLink = true } },
        { "device", { .path = QStringLiteral("bin/tty"), .type = AE_IFCHR } },
        { "fifo", { .path = QStringLiteral("bin/pipe"), .type = AE_IFIFO } },
        { "set-user-id", { .path = QStringLiteral("bin/suid"), .content = "x", .permissions = 04755 } },
        { "set-group-id", { .path = QStringLiteral("bin/sgid"), .content = "x", .permissions = 02755 } },
    };
    for (const auto& [name, bad] : cases) {
        SCOPED_TRACE(name);
        QList<ArchiveEntry> entries = UpdateTestKit::releaseTree(QStringLiteral("ca.example.app"), QStringLiteral("2.0"),
                                                                 12, QStringLiteral("x86_64"));
        // The bad entry goes in at index 1, after an entry of the release tree, so at least one
        // valid entry comes before it.
        entries.insert(1, bad);
        const QString archive = write(folder, UpdateTestKit::tarGz(entries));
        const QString tree = folder.filePath(QStringLiteral("tree"));
        // The same tree path is reused for every case, which works only because a refusal removes
        // it.
        EXPECT_NE(UpdateArchive::extract(archive, tree), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(tree)) << "a refused archive leaves no staging folder";
        EXPECT_FALSE(QFileInfo::exists(outside));
    }
}

TEST(UpdateArchive, ALinkInsideTheTreeIsKept)
{
    QTemporaryDir folder;
    QList<ArchiveEntry> entries = UpdateTestKit::releaseTree(QStringLiteral("ca.example.app"), QStringLiteral("2.0"),
                                                             12, QStringLiteral("x86_64"));
    // The link target is relative and stays inside bin.
    entries.append({ .path = QStringLiteral("bin/alias"), .type = AE_IFLNK, .linkTarget = QStringLiteral("pelmor-voice") });
    const QString tree = folder.filePath(QStringLiteral("tree"));
    ASSERT_EQ(UpdateArchive::extract(write(folder, UpdateTestKit::tarGz(entries)), tree), std::nullopt);
    // symLinkTarget resolves to an absolute path, so it is compared with the launcher's canonical
    // path.
    EXPECT_EQ(QFileInfo(tree + QStringLiteral("/bin/alias")).symLinkTarget(),
              QFileInfo(tree + QStringLiteral("/bin/pelmor-voice")).canonicalFilePath());
}

TEST(UpdateArchive, NotAnArchiveOrNoManifestIsAnError)
{
    QTemporaryDir folder;
    const QString tree = folder.filePath(QStringLiteral("tree"));
    EXPECT_NE(UpdateArchive::extract(write(folder, "plain text, not a tar"), tree), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(tree));

    // An archive without a manifest still extracts; only readManifest reports the error.
    ASSERT_EQ(UpdateArchive::extract(write(folder, UpdateTestKit::tarGz({ { .path = QStringLiteral("README"),
                                                                            .content = "x" } })),
                                     tree),
              std::nullopt);
    EXPECT_TRUE(std::holds_alternative<QString>(UpdateArchive::readManifest(tree)));
}
