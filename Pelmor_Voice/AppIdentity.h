#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct BuildSettings;

// Who the application is: its backend address, name, URL scheme and icon, all from the
// build settings compiled in (see Platform/BuildSettings.h), and whether this copy may
// register itself to open at login.
class AppIdentity {
public:
    AppIdentity() = delete;

    // The backend base URL; nothing when the build has none or it does not parse, which
    // callers treat as a backend that is not configured.
    static std::optional<QUrl> apiBaseURL();
    // The name shown to the user: the build's display name, else the application name,
    // else the process's name.
    static QString appDisplayName();
    // The URL scheme: the build's scheme, else the application identifier, else "app".
    static QString appURLScheme();
    // The running application's window icon when it has one, else our own icon.
    static QIcon appIconImage();

    // The same from given settings (pure, for tests).
    static QString displayName(const BuildSettings& settings, const QString& applicationName,
                               const QString& processName);
    static QString urlScheme(const BuildSettings& settings);

    // The launch switches of developer and test runs.
    static const QStringList& developerLaunchSwitches();

    // Whether this copy may open at login. Where the Mac asks for the applications folder,
    // an installed Linux copy lives under /usr, /opt or the user's own prefix ~/.local
    // (the HOME of `environment`): a copy anywhere else (a build folder, a download) is not
    // eligible, nor a development or test identifier, nor a developer or test run.
    // `bundlePath` is the canonical path of the executable; `arguments` includes the program.
    static bool isLoginItemEligibleBuild(const QString& bundleIdentifier, const QString& bundlePath,
                                         const QHash<QString, QString>& environment, const QStringList& arguments);
    // The same for this process.
    static bool isLoginItemEligibleBuild();
};

inline std::optional<QUrl> apiBaseURL()
{
    return AppIdentity::apiBaseURL();
}
inline QString appDisplayName()
{
    return AppIdentity::appDisplayName();
}
inline QString appURLScheme()
{
    return AppIdentity::appURLScheme();
}
inline QIcon appIconImage()
{
    return AppIdentity::appIconImage();
}
