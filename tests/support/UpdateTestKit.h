#pragma once

#include "Platform/linux/UpdateFeed.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// Keys, archives and feeds made at run time for the update tests; nothing secret is
// kept in the repository.
namespace UpdateTestKit {

struct KeyPair {
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes

    static KeyPair generate();
    QByteArray sign(const QByteArray& message) const;
    QString publicKeyBase64() const { return QString::fromLatin1(publicKey.toBase64()); }
};

struct ArchiveEntry {
    QString path;
    QByteArray content;
    mode_t type = 0100000; // regular file
    int permissions = 0644;
    QString linkTarget;    // symbolic link target, or hard link target when `hardLink`
    bool hardLink = false;
};

// A gzip-compressed tar archive of the entries, in order.
QByteArray tarGz(const QList<ArchiveEntry>& entries);

// A release tree: its manifest and a launcher script that prints the build.
QList<ArchiveEntry> releaseTree(const QString& identifier, const QString& version, qint64 build,
                                const QString& architecture);

// An RSS feed with one item per entry (the signature is base64 encoded here).
QByteArray feed(const QList<UpdateFeedItem>& items);

} // namespace UpdateTestKit
