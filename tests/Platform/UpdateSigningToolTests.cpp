// scripts/sign-update: the key it makes, the signature it prints and the item it writes are
// what the updater reads and verifies.
#include "Platform/linux/UpdateFeed.h"
#include "Platform/linux/UpdateSignature.h"
#include "support/UpdateTestKit.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Failure to finish within 30 s or a nonzero exit gives empty output, so the callers' startsWith
// and parse checks fail.
QByteArray run(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(PV_TESTS_SOURCE_DIR "/../scripts/sign-update"), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

} // namespace

TEST(UpdateSigningTool, ItsItemParsesAndItsSignatureVerifiesUnderItsPublicKey)
{
    QTemporaryDir folder;
    // --new-key writes the secret key to the named file in the folder and prints the public-key
    // line.
    const QByteArray keyLine = run({ QStringLiteral("--new-key"), QStringLiteral("secret.pem") }, folder.path());
    ASSERT_TRUE(keyLine.startsWith("PV_UPDATE_PUBLIC_KEY=")) << keyLine.toStdString();
    // Neither group nor others may read the secret key.
    EXPECT_EQ(QFile(folder.filePath(QStringLiteral("secret.pem"))).permissions()
                  & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
    const std::optional<QByteArray> publicKey
        = UpdateSignature::publicKeyFrom(QString::fromLatin1(keyLine.mid(21)).trimmed());
    ASSERT_TRUE(publicKey.has_value());

    const QByteArray archive = UpdateTestKit::tarGz(
        UpdateTestKit::releaseTree(QStringLiteral("ca.example.app"), QStringLiteral("3.1"), 31, QStringLiteral("x86_64")));
    QFile file(folder.filePath(QStringLiteral("update.tar.gz")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(archive);
    file.close();

    // The arguments are the secret key, the archive, its download URL and a release-notes URL; the
    // tool prints one feed item.
    const QByteArray item = run({ QStringLiteral("secret.pem"), QStringLiteral("update.tar.gz"),
                                  QStringLiteral("https://downloads.example/update.tar.gz"),
                                  QStringLiteral("https://notes.example/tag/v3.1") },
                                folder.path());
    // The item is wrapped in an RSS channel that declares the updater's namespace, so parse
    // recognises its fields.
    const QByteArray feed = "<rss version=\"2.0\" xmlns:pv=\"" + UpdateFeed::namespaceURI().toUtf8() + "\"><channel>"
        + item + "</channel></rss>";
    const auto parsed = UpdateFeed::parse(feed);
    ASSERT_TRUE(std::holds_alternative<QList<UpdateFeedItem>>(parsed)) << feed.toStdString();
    const QList<UpdateFeedItem> items = std::get<QList<UpdateFeedItem>>(parsed);
    ASSERT_EQ(items.size(), 1) << feed.toStdString();
    EXPECT_EQ(items[0].build, 31);
    EXPECT_EQ(items[0].shortVersion, QStringLiteral("3.1"));
    // The length recorded in the item is the archive's size in bytes.
    EXPECT_EQ(items[0].length, archive.size());
    EXPECT_EQ(items[0].releaseNotes, QUrl(QStringLiteral("https://notes.example/tag/v3.1")));
    EXPECT_TRUE(UpdateSignature::verify(archive, items[0].signature, *publicKey));
    // One byte appended to the archive makes the signature fail.
    EXPECT_FALSE(UpdateSignature::verify(archive + "x", items[0].signature, *publicKey));
}
