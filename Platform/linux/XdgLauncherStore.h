#pragma once

#include "Platform/LauncherStore.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class FileManager;

// Launchers as desktop entries in the user's applications folder
// ($XDG_DATA_HOME/applications), named "<identifier>.launcher-<id>.desktop" and marked as
// ours with the key "X-PelmorVoice-Launcher". They are written straight into that folder
// (never staged in a shared one) and replaced atomically; the Exec line is built only
// from our program and the spec's arguments, each quoted.
class XdgLauncherStore final : public LauncherStore {
public:
    static QString markerKey() { return QStringLiteral("X-PelmorVoice-Launcher"); }
    // A launcher is a few hundred bytes; anything much larger is not one of ours.
    static constexpr qint64 maxEntryBytes = 64 * 1024;

    // `program`: what the launchers run. `folder`: empty for the user's applications folder.
    XdgLauncherStore(QString identifier, QString program, std::shared_ptr<FileManager> fileManager,
                     QString folder = {});

    const QString& folder() const { return m_folder; }
    QString pathFor(const QString& id) const;

    QCoro::Task<QString> make(Spec spec) override;
    QCoro::Task<QList<Launcher>> list() override;
    bool reveal(const Launcher& launcher) override;

    // The entry's text; throws `Error` for a spec or program that cannot be written.
    static QByteArray entryText(const QString& identifier, const QString& program, const Spec& spec);
    // The unlocalised Name of one of `identifier`'s launchers; absent for any other text.
    static std::optional<QString> launcherName(const QByteArray& text, const QString& identifier);
    // The launchers in `folder` (blocking).
    static QList<Launcher> read(const QString& folder, const QString& identifier);

private:
    QString m_identifier;
    QString m_program;
    std::shared_ptr<FileManager> m_fileManager;
    QString m_folder;
};
