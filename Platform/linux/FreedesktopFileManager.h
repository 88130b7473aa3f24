#pragma once

#include "Platform/FileManager.h"

#include <QStringList>

// The file manager of the session through the freedesktop file-manager interface
// ("org.freedesktop.FileManager1", method "ShowItems"), which Nautilus, Dolphin, Nemo,
// Caja and Thunar answer. The call is sent without waiting for its answer.
class FreedesktopFileManager final : public FileManager {
public:
    static QString serviceName() { return QStringLiteral("org.freedesktop.FileManager1"); }

    // `service`: the bus name to call; tests give one of their own.
    explicit FreedesktopFileManager(QString service = serviceName());

    bool revealFile(const QString& path) override;

    // The "ShowItems" arguments for `path`: its file URL, percent-encoded; empty for
    // a path that is not absolute.
    static QStringList itemURIs(const QString& path);

private:
    QString m_service;
};
