/*
 * Manages one XDG autostart entry, <folder>/<identifier>.desktop. registerItem() writes it through
 * PrivateFiles, unregisterItem() deletes it, and status() reads it back and looks for the lines
 * that disable it. entryText() builds the entry, and execArgument() quotes the program path for
 * its Exec line.
 */
#include "Platform/linux/XdgAutostartLoginItem.h"

#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <unistd.h>

XdgAutostartLoginItem::XdgAutostartLoginItem(QString identifier, QString displayName, QString executable,
                                             QString autostartFolder)
    : m_identifier(identifier.isEmpty() ? QStringLiteral("app") : std::move(identifier))
    , m_displayName(std::move(displayName))
    , m_executable(std::move(executable))
    , m_folder(std::move(autostartFolder))
{
    // An empty identifier becomes "app", and an empty folder becomes the autostart folder under
    // the generic config location.
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItem::entryPath() const
{
    return m_folder + u'/' + m_identifier + QStringLiteral(".desktop");
}

LoginItem::Status XdgAutostartLoginItem::status() const
{
    // An autostart entry is a few lines; anything larger is not ours.
    constexpr qint64 maxEntryBytes = 64 * 1024;
    const std::optional<QByteArray> text = PrivateFiles::read(entryPath(), maxEntryBytes);
    // A missing, unreadable or oversized file reads as not registered. A readable one counts as
    // enabled unless it has a disabling line, whoever wrote it.
    if (!text)
        return Status::notRegistered;
    for (const QByteArray& rawLine : text->split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return Status::notRegistered;
    }
    return Status::enabled;
}

void XdgAutostartLoginItem::registerItem()
{
    // A line break would end the Exec line early, so such paths are refused rather than written.
    if (m_executable.contains(u'\n') || m_executable.contains(u'\r'))
        throw Error("the program's path cannot be written into an autostart entry");
    const PrivateFiles::Result written = PrivateFiles::write(entryPath(), entryText(m_displayName, m_executable));
    if (!written)
        throw Error(written.error.toStdString());
}

void XdgAutostartLoginItem::unregisterItem()
{
    const QString path = entryPath();
    // A missing entry is already unregistered, so ENOENT is not an error.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw Error(std::string("could not remove the autostart entry: ") + std::strerror(errno));
}

// For example, a$b needs quotes and becomes "a\$b" after the Exec quoting, then "a\\$b" after the
// desktop file's escaping. % is doubled because Exec reads it as a field code.
QString XdgAutostartLoginItem::execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString text;
    if (needsQuotes) {
        text += u'"';
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                text += u'\\';
            text += c;
        }
        text += u'"';
    } else {
        text = argument;
    }
    text.replace(u'%', QStringLiteral("%%"));
    // The desktop file's own string escaping comes on top of the Exec quoting.
    text.replace(u'\\', QStringLiteral("\\\\"));
    return text;
}

QByteArray XdgAutostartLoginItem::entryText(const QString& displayName, const QString& executable)
{
    QString name = displayName;
    // Line breaks in the name become spaces, so the Name value stays on one line.
    name.replace(u'\n', u' ');
    name.replace(u'\r', u' ');
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + name + u'\n';
    text += QStringLiteral("Exec=") + execArgument(executable) + u'\n';
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}
