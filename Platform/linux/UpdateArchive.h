#pragma once

#include <QString>

#include <optional>
#include <variant>

// What an update archive says it is: "manifest.json" at the top of the archive.
struct UpdateManifest {
    QString identifier;
    QString shortVersion;
    qint64 build = 0;
    QString architecture;

    bool operator==(const UpdateManifest&) const = default;
};

// Unpacks a verified update archive (tar, optionally compressed) into a folder with
// libarchive's secure extraction, and reads its manifest.
//
// Refused, with nothing left behind: absolute paths, ".." anywhere, links whose target
// leaves the tree, devices, fifos and sockets, set-user-id and set-group-id files, and more
// than `maxUnpackedBytes`. Call it only after the archive's signature was checked. Blocking:
// run it on a worker.
class UpdateArchive {
public:
    UpdateArchive() = delete;

    static constexpr qint64 maxUnpackedBytes = qint64(2) * 1024 * 1024 * 1024;
    static QString manifestName() { return QStringLiteral("manifest.json"); }

    // Unpacks into `destination`, which must not exist yet; an error text on refusal, and
    // then `destination` is removed.
    static std::optional<QString> extract(const QString& archivePath, const QString& destination);

    // The manifest of an unpacked tree, or an error text.
    static std::variant<UpdateManifest, QString> readManifest(const QString& treeFolder);
};
