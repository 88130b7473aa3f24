#pragma once

#include "Platform/InstalledWebApps.h"

#include <QStringList>

// Browser web apps by their launchers in the desktop's application folders: Chromium-family
// browsers write "<browser>-<app id>-<profile>.desktop" with "StartupWMClass=crx_<app id>".
// Only a launcher whose window class is the app's own counts; its (localized) Name is the
// app's name. Files that do not parse, are oversized or name nothing are passed over.
class XdgInstalledWebApps final : public InstalledWebApps {
public:
    // The largest launcher file read.
    static constexpr qint64 maxFileBytes = 256 * 1024;

    // `folders` empty: the desktop's application folders ($XDG_DATA_HOME and
    // $XDG_DATA_DIRS, each with "applications").
    explicit XdgInstalledWebApps(QStringList folders = {});

    std::optional<QString> name(const QString& appID) override;

    // Browser app ids: 1 to 64 lower-case letters and digits (Chromium's use a-p).
    static bool isPlausibleAppID(const QString& appID);

private:
    QStringList m_folders;
};
