#pragma once

#include <QString>

#include <functional>
#include <optional>

// The per-user installation the program updates in place:
//
//   ~/.local/lib/pelmor-voice/versions/<build>/   a whole installed tree (bin/, share/, manifest.json)
//   ~/.local/lib/pelmor-voice/current             symbolic link to versions/<build> in use
//   ~/.local/bin/pelmor-voice                     -> current/bin/pelmor-voice
//
// Installing copies a staged tree beside the others, then swaps `current` with one
// rename, so a reader always finds a complete version behind it and the running process
// keeps its own files. The version that was in use stays for a rollback (point `current`
// back at it); older ones are removed. A system install (under /usr or /opt, or files of
// another user) and a run from a build folder are never a `UserInstallation`.
//
// Blocking file work: run it on a worker.
class UserInstallation {
public:
    explicit UserInstallation(QString root, QString launcherPath = QStringLiteral("bin/pelmor-voice"));

    // ~/.local/lib/pelmor-voice
    static QString defaultRoot(const QString& home);
    // The installation `executablePath` runs from, when it is the user's own per-user
    // layout below `root`; nothing for anything else.
    static std::optional<UserInstallation> containing(const QString& executablePath, const QString& root,
                                                      const QString& launcherPath = QStringLiteral("bin/pelmor-voice"));

    const QString& root() const { return m_root; }
    QString versionsFolder() const;
    QString versionFolder(qint64 build) const;
    QString currentLink() const;
    // The launcher behind `current`: what a relaunch starts.
    QString currentLauncher() const;
    // The folder `current` points at, resolved; nothing when it is missing or broken.
    std::optional<QString> currentVersionFolder() const;

    // Installs `stagedTree` as `build` and points `current` at it. On failure `current` is
    // unchanged, the partial copy is removed, and an error text comes back.
    std::optional<QString> install(const QString& stagedTree, qint64 build);

    // Called after each file is copied (its path in the tree); tests make a copy fail here.
    std::function<bool(const QString& relativePath)> continueCopy;

private:
    std::optional<QString> copyTree(const QString& from, const QString& to, const QString& relative);
    std::optional<QString> switchCurrent(qint64 build);
    void removeOlderVersions(qint64 keepNew, const std::optional<QString>& keepPrevious);

    QString m_root;
    QString m_launcherPath;
};
