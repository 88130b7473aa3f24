/*
 * Builds update artifacts for tests. Key pairs and detached signatures come from libsodium's
 * crypto_sign. Gzip tar archives are written with libarchive. A small release tree is produced
 * whose entries suit tarGz. An RSS feed lists items with build, version, architecture and an
 * enclosure holding a length and a base64 signature.
 */
#include "support/UpdateTestKit.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

namespace UpdateTestKit {

KeyPair KeyPair::generate()
{
    // sodium_init must succeed before keys are made; on failure the pair is returned with empty
    // keys.
    if (sodium_init() < 0)
        return {};
    KeyPair pair;
    // The buffers are sized to libsodium's constants before the library writes into them.
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char*>(pair.secretKey.data()));
    return pair;
}

QByteArray KeyPair::sign(const QByteArray& message) const
{
    // A detached signature is exactly crypto_sign_BYTES long and kept apart from the message, so
    // the signed bytes stay unchanged.
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return signature;
}

QByteArray tarGz(const QList<ArchiveEntry>& entries)
{
    // The archive goes to a file in a temporary folder and is read back before return, because the
    // folder is removed when `folder` goes out of scope.
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("a.tar.gz")));
    struct archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
    archive_write_open_filename(out, path.constData());
    for (const ArchiveEntry& item : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.toUtf8().constData());
        // A hard link takes its target path instead of a file type, and below it gets size 0 and
        // no data.
        if (item.hardLink) {
            archive_entry_set_hardlink(entry, item.linkTarget.toUtf8().constData());
        } else {
            archive_entry_set_filetype(entry, item.type);
            if (item.type == AE_IFLNK)
                archive_entry_set_symlink(entry, item.linkTarget.toUtf8().constData());
            if (item.type == AE_IFCHR)
                archive_entry_set_rdev(entry, 0x0103);
        }
        archive_entry_set_perm(entry, mode_t(item.permissions));
        // Only regular entries that are not hard links have a size; directories, symlinks and
        // devices get 0, so no data follows their header.
        archive_entry_set_size(entry, item.type == AE_IFREG && !item.hardLink ? item.content.size() : 0);
        archive_write_header(out, entry);
        // Empty content writes only the header, whose size of 0 already matches.
        if (item.type == AE_IFREG && !item.hardLink && !item.content.isEmpty())
            archive_write_data(out, item.content.constData(), size_t(item.content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<ArchiveEntry> releaseTree(const QString& identifier, const QString& version, qint64 build,
                                const QString& architecture)
{
    // The build is stored as a string: build 42 becomes "42".
    const QJsonObject manifest{ { "identifier", identifier },
                                { "shortVersion", version },
                                { "build", QString::number(build) },
                                { "architecture", architecture } };
    // The folder entry comes before the files inside it; for build 42 the script prints "build
    // 42".
    return {
        { .path = QStringLiteral("bin"), .type = AE_IFDIR, .permissions = 0755 },
        { .path = QStringLiteral("bin/pelmor-voice"),
          .content = "#!/bin/sh\necho build " + QByteArray::number(build) + "\n",
          .permissions = 0755 },
        { .path = QStringLiteral("manifest.json"), .content = QJsonDocument(manifest).toJson() },
    };
}

QByteArray feed(const QList<UpdateFeedItem>& items)
{
    // The pv prefix is bound to UpdateFeed's namespace, so pv:build and the other extension
    // elements resolve against it.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<rss version=\"2.0\" xmlns:pv=\"" + UpdateFeed::namespaceURI().toUtf8() + "\"><channel>"
                     "<title>Pelmor Roduv</title>";
    for (const UpdateFeedItem& item : items) {
        xml += "<item><title>" + item.shortVersion.toUtf8() + "</title>";
        xml += "<pv:build>" + QByteArray::number(item.build) + "</pv:build>";
        xml += "<pv:shortVersion>" + item.shortVersion.toUtf8() + "</pv:shortVersion>";
        xml += "<pv:architecture>" + item.architecture.toUtf8() + "</pv:architecture>";
        // The length and signature are taken from the item as given and are not checked against
        // the file at `url`.
        xml += "<enclosure url=\"" + item.url.toEncoded() + "\" length=\"" + QByteArray::number(item.length)
            + "\" type=\"application/gzip\" pv:edSignature=\"" + item.signature.toBase64() + "\"/>";
        xml += "</item>";
    }
    xml += "</channel></rss>\n";
    return xml;
}

} // namespace UpdateTestKit
