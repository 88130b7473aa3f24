/*
 * Unpacks update archives and reads their manifests. extract makes an owner-only staging folder
 * and calls unpack. unpack reads each tar header, rejects unsafe entries with checkEntry and
 * rewrites each path to sit under the canonical destination. It then writes the entry to disk
 * through libarchive, with copyData counting every data byte against one limit. Any failure
 * removes the whole folder. readManifest then reads and validates manifest.json from the unpacked
 * tree.
 */
#include "Platform/linux/UpdateArchive.h"

#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

namespace {

using ReadArchive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// A relative path of plain names: no absolute path, no "." or ".." component.
bool isPlainRelativePath(const QString& path)
{
    // An empty path is refused here, so an entry with no name never reaches the disk writer.
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    // Doubled or trailing slashes only make empty parts, so "a//b" and "dir/" pass, while "a/./b"
    // is refused.
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString& part : parts) {
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return false;
    }
    return true;
}

// A symbolic link at `entryPath` pointing at `target` stays inside the tree.
bool linkStaysInside(const QString& entryPath, const QString& target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    // Resolution starts in the link's own folder. For "bin/tool" the list is [bin]. Target
    // "../lib/x" gives [] then [lib, x] and stays inside. Target "../../x" empties the list on the
    // first ".." and fails on the second.
    QStringList resolved = entryPath.split(u'/', Qt::SkipEmptyParts);
    resolved.removeLast();
    for (const QString& part : target.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (resolved.isEmpty())
                return false;
            resolved.removeLast();
        } else {
            resolved.append(part);
        }
    }
    return true;
}

std::optional<QString> checkEntry(struct archive_entry* entry)
{
    const char* rawPath = archive_entry_pathname(entry);
    // A missing pathname becomes an empty path, which the check below refuses.
    QString path = rawPath ? QString::fromUtf8(rawPath) : QString();
    if (path.startsWith(QLatin1String("./")))
        path = path.mid(2);
    if (!isPlainRelativePath(path))
        return QStringLiteral("unsafe path in the archive: %1").arg(path.left(200));
    const mode_t type = archive_entry_filetype(entry);
    // Devices, fifos and sockets are refused.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return QStringLiteral("not a file, folder or link in the archive: %1").arg(path.left(200));
    if (archive_entry_mode(entry) & (S_ISUID | S_ISGID))
        return QStringLiteral("set-id file in the archive: %1").arg(path.left(200));
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        // A hard link's target names another archive entry, so it must meet the same rule as an
        // entry path.
        if (!isPlainRelativePath(QString::fromUtf8(hardlink)))
            return QStringLiteral("hard link leaving the tree: %1").arg(path.left(200));
    }
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(path, QString::fromUtf8(target)))
            return QStringLiteral("link leaving the tree: %1").arg(path.left(200));
    }
    return std::nullopt;
}

// Sends one entry's data to disk block by block at each block's offset. The caller passes
// unpacked, so the running total spans every entry in the archive.
std::optional<QString> copyData(struct archive* in, struct archive* out, qint64& unpacked)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(in, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return std::nullopt;
        if (status != ARCHIVE_OK)
            return QString::fromUtf8(archive_error_string(in));
        unpacked += qint64(size);
        // The check comes before the write, so the block that crosses the limit is never written.
        if (unpacked > UpdateArchive::maxUnpackedBytes)
            return QStringLiteral("the archive unpacks to more than 2 GiB");
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return QString::fromUtf8(archive_error_string(out));
    }
}

std::optional<QString> unpack(const QString& archivePath, const QString& destination)
{
    // Only tar is accepted, either plain or compressed with gzip, xz or zstd.
    ReadArchive in(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_filter_xz(in.get());
    archive_read_support_filter_zstd(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return QStringLiteral("cannot open the archive: %1").arg(QString::fromUtf8(archive_error_string(in.get())));

    // Entries are rooted at the destination by us (so libarchive's no-absolute-paths flag
    // cannot apply); checkEntry refuses absolute and ".." paths before that.
    WriteArchive out(archive_write_disk_new(), archive_write_free);
    // NODOTDOT and SYMLINKS keep libarchive's own path checks. PERM applies the archive's modes,
    // which are masked below. NO_OVERWRITE makes a second entry with an existing name fail.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                  | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE);
    // The trailing slash joins the root and the entry name, so "bin/tool" becomes
    // "<destination>/bin/tool".
    const QByteArray root = QFile::encodeName(destination) + '/';
    qint64 unpacked = 0;
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return QStringLiteral("cannot read the archive: %1").arg(QString::fromUtf8(archive_error_string(in.get())));
        // "tar -C tree ." writes the tree's own folder as "./": nothing to unpack.
        const QByteArray name = archive_entry_pathname(entry) ? QByteArray(archive_entry_pathname(entry)) : QByteArray();
        // Only the folder form of "." is skipped; any other "." entry meets checkEntry and is
        // refused.
        if ((name == "./" || name == ".") && archive_entry_filetype(entry) == AE_IFDIR) {
            archive_read_data_skip(in.get());
            continue;
        }
        if (std::optional<QString> refusal = checkEntry(entry))
            return refusal;
        // Written below the destination, owned by the user, without group or world write.
        const QByteArray relative = archive_entry_pathname(entry);
        // The path is rewritten only after checkEntry has passed the original relative path.
        archive_entry_set_pathname(entry, (root + relative).constData());
        if (const char* hardlink = archive_entry_hardlink(entry))
            archive_entry_set_hardlink(entry, (root + QByteArray(hardlink)).constData());
        // Masking with 0755 drops group and world write and the special bits. For example, 0777
        // becomes 0755 and 0664 becomes 0644.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return QStringLiteral("cannot unpack %1: %2")
                .arg(QString::fromUtf8(relative).left(200), QString::fromUtf8(archive_error_string(out.get())));
        // Folders, links and empty files have no data to copy.
        if (archive_entry_size(entry) > 0) {
            if (std::optional<QString> failure = copyData(in.get(), out.get(), unpacked))
                return failure;
        }
        // Every entry must finish writing, or the unpack stops at that entry.
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return QString::fromUtf8(archive_error_string(out.get()));
    }
    // Closing can still fail, so its status decides success too.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return QString::fromUtf8(archive_error_string(out.get()));
    return std::nullopt;
}

} // namespace

std::optional<QString> UpdateArchive::extract(const QString& archivePath, const QString& destination)
{
    // An existing folder is never merged into, so the tree holds only this archive's entries.
    if (QFileInfo::exists(destination))
        return QStringLiteral("the staging folder exists already");
    // The staging folder is readable and writable only by its owner.
    if (!QDir().mkpath(destination) || !QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner
                                                                               | QFile::ExeOwner))
        return QStringLiteral("cannot create the staging folder");
    // The canonical path has no link in it for the link check to trip over.
    std::optional<QString> failure = unpack(archivePath, QFileInfo(destination).canonicalFilePath());
    if (failure)
        QDir(destination).removeRecursively();
    return failure;
}

std::variant<UpdateManifest, QString> UpdateArchive::readManifest(const QString& treeFolder)
{
    const QString path = treeFolder + u'/' + manifestName();
    const QFileInfo info(path);
    // A link named manifest.json is refused, so the manifest is always the file that was unpacked.
    if (info.isSymLink() || !info.isFile())
        return QStringLiteral("the archive has no manifest");
    const std::optional<QByteArray> bytes = PrivateFiles::read(path, 64 * 1024);
    if (!bytes)
        return QStringLiteral("the manifest cannot be read");
    // Text that is not JSON gives an empty object, so every field is empty and the check below
    // calls it incomplete.
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    UpdateManifest manifest;
    manifest.identifier = object.value(QLatin1String("identifier")).toString();
    manifest.shortVersion = object.value(QLatin1String("shortVersion")).toString();
    manifest.architecture = object.value(QLatin1String("architecture")).toString();
    // The build is written as a string or a whole number.
    const QJsonValue build = object.value(QLatin1String("build"));
    bool ok = build.isDouble();
    // A number is truncated, so 42.7 becomes 42. A string such as "42" must parse whole, and "42a"
    // sets ok to false.
    manifest.build = build.isString() ? build.toString().toLongLong(&ok) : qint64(build.toDouble());
    // The build must be positive and each text field non-empty.
    if (!ok || manifest.build <= 0 || manifest.identifier.isEmpty() || manifest.shortVersion.isEmpty()
        || manifest.architecture.isEmpty())
        return QStringLiteral("the manifest is incomplete");
    return manifest;
}
