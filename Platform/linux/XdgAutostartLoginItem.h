#pragma once

#include "Platform/LoginItem.h"

#include <QString>

// The login item as an XDG autostart entry: "<identifier>.desktop" in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart), starting this executable. An entry the
// user turned off in the desktop's settings ("Hidden=true" or
// "X-GNOME-Autostart-enabled=false") counts as not registered.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `autostartFolder` empty: the user's. `executable`: the program the entry starts.
    XdgAutostartLoginItem(QString identifier, QString displayName, QString executable, QString autostartFolder = {});

    QString entryPath() const;

    Status status() const override;
    void registerItem() override;
    void unregisterItem() override;

    // The entry's text.
    static QByteArray entryText(const QString& displayName, const QString& executable);
    // `argument` as one argument of an Exec line (quoted when needed, "%" doubled).
    static QString execArgument(const QString& argument);

private:
    QString m_identifier;
    QString m_displayName;
    QString m_executable;
    QString m_folder;
};
