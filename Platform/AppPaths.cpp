/*
 * Builds this build's folder paths from the platform's standard writable locations and the
 * compiled-in identifier, creating each folder privately whenever it is asked for; folderIn,
 * folderName and isDevIdentifier only compute and never touch the disk.
 */
#include "Platform/AppPaths.h"

#include "Platform/BuildSettings.h"
#include "Platform/Log.h"
#include "Platform/PrivateFiles.h"

#include <QStandardPaths>

namespace {

QString ensured(const QString& folder)
{
    if (PrivateFiles::Result made = PrivateFiles::ensurePrivateFolder(folder); !made)
        Logger(QStringLiteral("files")).error(QStringLiteral("private_folder_failed"), {{"error", made.error}});
    return folder;
}

// Each call runs the creation again, so a folder removed while the program runs is made again on
// the next call.
QString buildFolderIn(QStandardPaths::StandardLocation base)
{
    return ensured(AppPaths::folderIn(QStandardPaths::writableLocation(base), BuildSettings::current().identifier));
}

} // namespace

bool AppPaths::isDevIdentifier(const QString& identifier)
{
    return identifier.endsWith(QStringLiteral(".dev"));
}

QString AppPaths::folderName(const QString& identifier)
{
    // Only the suffix counts: "app.dev" picks the dev folder, "app.devtools" does not.
    return isDevIdentifier(identifier) ? QStringLiteral("PelmorVoice.dev") : QStringLiteral("PelmorVoice");
}

QString AppPaths::folderIn(const QString& baseFolder, const QString& identifier)
{
    return baseFolder + QLatin1Char('/') + folderName(identifier);
}

QString AppPaths::applicationSupportFolder()
{
    return buildFolderIn(QStandardPaths::GenericDataLocation);
}

QString AppPaths::configFolder()
{
    return buildFolderIn(QStandardPaths::GenericConfigLocation);
}

QString AppPaths::cacheFolder()
{
    return buildFolderIn(QStandardPaths::GenericCacheLocation);
}

QString AppPaths::settingsFile()
{
    // Asking for the file also creates the configuration folder, since it goes through
    // configFolder().
    return configFolder() + QStringLiteral("/settings.json");
}
