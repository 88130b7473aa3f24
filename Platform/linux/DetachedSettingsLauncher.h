#pragma once

#include "Platform/SettingsLauncher.h"

// Starts the settings program as a detached process (it outlives us and is never
// waited for).
class DetachedSettingsLauncher final : public SettingsLauncher {
public:
    bool launch(const QString& program, const QStringList& arguments) override;
};
