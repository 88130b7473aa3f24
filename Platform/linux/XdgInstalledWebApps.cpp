/*
 * Finds a browser web app's display name by searching the launcher files in the configured
 * application folders. name() rejects any id that is not made only of lower-case letters and
 * digits. It then goes through each folder in turn, listing the readable files whose names contain
 * the id and end in ".desktop", in name order, and skipping files larger than maxFileBytes.
 * launcherName parses each remaining text with GLib's key-file parser. The first launcher of Type
 * Application whose StartupWMClass is "crx_" plus the id, and whose localized Name is not blank,
 * supplies the result.
 */
#include "Platform/linux/XdgInstalledWebApps.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <glib.h>

#include <algorithm>

namespace {

const char* const desktopEntryGroup = "Desktop Entry";

QString stringOf(GKeyFile* file, const char* key)
{
    // GLib returns null for a missing group or key, and that comes back here as an empty string,
    // which never equals "Application" or a window class.
    gchar* value = g_key_file_get_string(file, desktopEntryGroup, key, nullptr);
    if (!value)
        return {};
    QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

// The launcher's Name for the current language, when it is the launcher of `windowClass`.
std::optional<QString> launcherName(const QByteArray& text, const QString& windowClass)
{
    GKeyFile* file = g_key_file_new();
    std::optional<QString> name;
    if (g_key_file_load_from_data(file, text.constData(), gsize(text.size()), G_KEY_FILE_NONE, nullptr)
        && stringOf(file, "Type") == QStringLiteral("Application")
        && stringOf(file, "StartupWMClass") == windowClass) {
        // A null locale makes GLib pick the Name variant for the current language, falling back to
        // the plain Name.
        gchar* localized = g_key_file_get_locale_string(file, desktopEntryGroup, "Name", nullptr, nullptr);
        if (localized) {
            const QString value = QString::fromUtf8(localized).trimmed();
            g_free(localized);
            if (!value.isEmpty())
                name = value;
        }
    }
    g_key_file_free(file);
    return name;
}

} // namespace

XdgInstalledWebApps::XdgInstalledWebApps(QStringList folders)
    : m_folders(std::move(folders))
{
    if (m_folders.isEmpty())
        m_folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

bool XdgInstalledWebApps::isPlausibleAppID(const QString& appID)
{
    // With only a-z and 0-9 allowed, the id cannot add wildcards, brackets or path separators to
    // the file pattern built from it below.
    if (appID.isEmpty() || appID.size() > 64)
        return false;
    return std::all_of(appID.cbegin(), appID.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    });
}

std::optional<QString> XdgInstalledWebApps::name(const QString& appID)
{
    // The id comes from another application's window: it only ever names files here.
    if (!isPlausibleAppID(appID))
        return std::nullopt;
    const QString windowClass = QStringLiteral("crx_") + appID;
    for (const QString& folder : std::as_const(m_folders)) {
        const QDir directory(folder);
        const QStringList files = directory.entryList({ QStringLiteral("*") + appID + QStringLiteral("*.desktop") },
                                                      QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& fileName : files) {
            QFile file(directory.filePath(fileName));
            // The size check only skips files that are already too large; the read below catches a
            // file that grew after this check.
            if (file.size() > maxFileBytes || !file.open(QIODevice::ReadOnly))
                continue;
            // Reading one byte past the limit shows whether the file is longer than maxFileBytes,
            // so the text is never truncated to the limit and parsed anyway.
            const QByteArray text = file.read(maxFileBytes + 1);
            if (text.size() > maxFileBytes)
                continue;
            if (std::optional<QString> found = launcherName(text, windowClass))
                return found;
        }
    }
    return std::nullopt;
}
