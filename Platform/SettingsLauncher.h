#pragma once

#include <QString>
#include <QStringList>

// Starts the desktop's settings application at a panel. The program and its arguments
// are the caller's fixed constants, never text from outside.
class SettingsLauncher {
public:
    virtual ~SettingsLauncher() = default;

    // Starts `program` with `arguments`, detached from this process; false when it
    // could not be started (for example when it is not installed).
    virtual bool launch(const QString& program, const QStringList& arguments) = 0;
};
