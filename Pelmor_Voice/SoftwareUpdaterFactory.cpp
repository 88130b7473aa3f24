/*
 * Builds the signed-feed updater from the build settings and the given paths. It returns nullptr
 * when the update key cannot be read.
 */
#include "Pelmor_Voice/SoftwareUpdaterFactory.h"

#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/linux/SignedFeedSoftwareUpdater.h"
#include "Platform/linux/UpdateSignature.h"

std::shared_ptr<SoftwareUpdater> SoftwareUpdaterFactory::make(const BuildSettings& build, Scheduler& scheduler,
                                                              Defaults& defaults, const QString& executablePath,
                                                              const QString& home, const QString& cacheFolder)
{
    const std::optional<QByteArray> key = UpdateSignature::publicKeyFrom(build.updatePublicKey);
    if (!key)
        return nullptr;
    SignedFeedSoftwareUpdater::Configuration config;
    config.feedURL = QUrl(build.updateFeedURL.trimmed());
    config.publicKey = *key;
    config.identifier = build.identifier;
    config.shortVersion = build.shortVersion;
    // A blank or non-numeric build number becomes 0.
    config.build = build.build.trimmed().toLongLong();
    config.stagingFolder = cacheFolder + QStringLiteral("/Updates");
    config.installation = UserInstallation::containing(executablePath, UserInstallation::defaultRoot(home));
    Defaults* store = &defaults;
    // The setting is read on every call rather than once here. The lambda keeps a raw pointer, so
    // defaults must outlive the updater.
    config.automaticInstall = [store] { return StoredEngineSettings::automaticUpdates(*store); };
    return std::make_shared<SignedFeedSoftwareUpdater>(std::move(config), scheduler, defaults);
}
