/*
 * Derives the application's identity from the compiled-in build settings, falling back to the Qt
 * application and process names, and decides whether this copy may be registered to open at login.
 * The overloads taking arguments are pure; the ones without gather live process state (build
 * settings, environment, canonical executable path, arguments) and hand it to them.
 */
#include "Pelmor_Voice/AppIdentity.h"

#include "Pelmor_Voice/SvgImage.h"
#include "Platform/BuildSettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcessEnvironment>

#include <algorithm>

std::optional<QUrl> AppIdentity::apiBaseURL()
{
    return BuildSettings::current().apiBaseURL();
}

QString AppIdentity::displayName(const BuildSettings& settings, const QString& applicationName,
                                 const QString& processName)
{
    // Build settings come from CMake, where an empty value means "not set".
    if (!settings.displayName.isEmpty())
        return settings.displayName;
    if (!applicationName.isEmpty())
        return applicationName;
    return processName;
}

QString AppIdentity::appDisplayName()
{
    const QString processName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return displayName(BuildSettings::current(), QCoreApplication::applicationName(), processName);
}

QString AppIdentity::urlScheme(const BuildSettings& settings)
{
    if (!settings.urlScheme.isEmpty())
        return settings.urlScheme;
    if (!settings.identifier.isEmpty())
        return settings.identifier;
    return QStringLiteral("app");
}

QString AppIdentity::appURLScheme()
{
    return urlScheme(BuildSettings::current());
}

QIcon AppIdentity::appIconImage()
{
    // windowIcon is a QGuiApplication static, so it is read only when the running instance is a
    // GUI application; otherwise, or when it is unset, the bundled SVG is used, and an empty icon
    // when that is missing too.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QIcon windowIcon = QGuiApplication::windowIcon();
        if (!windowIcon.isNull())
            return windowIcon;
    }
    if (const std::optional<SvgImage> icon = bundledSVGImage(QStringLiteral("app-icon")))
        return icon->icon();
    return {};
}

const QStringList& AppIdentity::developerLaunchSwitches()
{
    static const QStringList switches{
        QStringLiteral("--tryit-check"), QStringLiteral("--gallery"),     QStringLiteral("--tester-guide"),
        QStringLiteral("--vocab-dry-run"), QStringLiteral("--mock-engine"),
    };
    return switches;
}

// Refusals are checked in order: test-harness environment, a developer switch among the arguments,
// install location, then the identifier.
bool AppIdentity::isLoginItemEligibleBuild(const QString& bundleIdentifier, const QString& bundlePath,
                                           const QHash<QString, QString>& environment, const QStringList& arguments)
{
    if (environment.contains(QStringLiteral("XCTestConfigurationFilePath")))
        return false;
    for (const QString& argument : arguments) {
        if (developerLaunchSwitches().contains(argument))
            return false;
    }

    QStringList installedPrefixes{QStringLiteral("/usr/"), QStringLiteral("/opt/")};
    QString home = environment.value(QStringLiteral("HOME"));
    // Trailing slashes are stripped so HOME "/home/u/" gives the prefix "/home/u/.local/"; a HOME
    // that is empty or not absolute adds no prefix, leaving only /usr/ and /opt/.
    while (home.endsWith(u'/'))
        home.chop(1);
    if (home.startsWith(u'/'))
        installedPrefixes.append(home + QStringLiteral("/.local/"));
    const bool installed = std::any_of(installedPrefixes.begin(), installedPrefixes.end(),
                                       [&](const QString& prefix) { return bundlePath.startsWith(prefix); });
    if (!installed)
        return false;

    // Matching ignores case and surrounding spaces: " Org.Sample.Voice.Debug " becomes
    // "org.sample.voice.debug", which ends in ".debug" and is refused.
    const QString identifier = bundleIdentifier.trimmed().toLower();
    if (identifier.isEmpty())
        return false;
    static const QStringList nonReleaseEndings{
        QStringLiteral(".dev"),     QStringLiteral(".debug"), QStringLiteral(".test"), QStringLiteral(".tests"),
        QStringLiteral(".testrun"), QStringLiteral("-qa"),    QStringLiteral("-qa2"),
    };
    for (const QString& ending : nonReleaseEndings) {
        if (identifier.endsWith(ending))
            return false;
    }
    if (identifier.contains(QStringLiteral("-audit-")) || identifier.contains(QStringLiteral(".qa")))
        return false;
    return !identifier.contains(QStringLiteral("-qa-"));
}

bool AppIdentity::isLoginItemEligibleBuild()
{
    QHash<QString, QString> environment;
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    for (const QString& key : process.keys())
        environment.insert(key, process.value(key));
    // canonicalFilePath resolves symlinks, so a link in /usr/bin pointing into a build folder is
    // judged by the build folder; an unresolvable path comes back empty and matches no prefix.
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return isLoginItemEligibleBuild(BuildSettings::current().identifier, executable, environment,
                                    QCoreApplication::arguments());
}
