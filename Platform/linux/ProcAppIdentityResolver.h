#pragma once

#include "Platform/AppIdentityResolver.h"

// Reads applications from the process file system: the Flatpak id from the process's
// cgroup or its `.flatpak-info`, the snap name from its cgroup, else the executable's name.
class ProcAppIdentityResolver : public AppIdentityResolver {
public:
    // `procRoot`: where the process file system is (tests give a folder of their own).
    explicit ProcAppIdentityResolver(QString procRoot = QStringLiteral("/proc"));

    QString identifier(qint64 processID) const override;
    qint64 parentProcessID(qint64 processID) const override;
    bool runsBinary(qint64 processID, const QString& binary) const override;

    // The application named in one cgroup file's text; empty when it names none.
    static QString identifierFromCgroup(const QString& cgroup);

private:
    QString processPath(qint64 processID, const char* entry) const;
    QString executablePath(qint64 processID) const;

    QString m_procRoot;
};
