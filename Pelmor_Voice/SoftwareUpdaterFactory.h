#pragma once

#include <QString>

#include <memory>

class Defaults;
class Scheduler;
class SoftwareUpdater;
struct BuildSettings;

// Makes the program's updater from its build settings: none when the public key is
// missing, a placeholder ("REPLACE…"), not base64 or not 32 bytes long, so updates stay
// off and the menu offers no check. The updater installs only when `executablePath` runs
// from the user's own per-user layout under `home`; anything else is checked and announced.
class SoftwareUpdaterFactory {
public:
    SoftwareUpdaterFactory() = delete;

    static std::shared_ptr<SoftwareUpdater> make(const BuildSettings& build, Scheduler& scheduler, Defaults& defaults,
                                                 const QString& executablePath, const QString& home,
                                                 const QString& cacheFolder);
};
