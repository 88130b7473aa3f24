/*
 * Asks a freedesktop FileManager1 service on the session bus to show one file, sending its
 * absolute path as a file URI to ShowItems without waiting for an answer.
 */
#include "Platform/linux/FreedesktopFileManager.h"

#include "Platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QUrl>

FreedesktopFileManager::FreedesktopFileManager(QString service)
    : m_service(std::move(service))
{
}

QStringList FreedesktopFileManager::itemURIs(const QString& path)
{
    // An empty or relative path gives no URI, which makes revealFile report failure.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    return { QString::fromLatin1(QUrl::fromLocalFile(QDir::cleanPath(path)).toEncoded()) };
}

bool FreedesktopFileManager::revealFile(const QString& path)
{
    static const Logger log(QStringLiteral("file-manager"));
    const QStringList uris = itemURIs(path);
    QDBusConnection session = QDBusConnection::sessionBus();
    if (uris.isEmpty() || !session.isConnected()) {
        log.notice(QStringLiteral("reveal_unavailable"));
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // The empty second argument is the startup id.
    call << uris << QString();
    // Asynchronous: the answer (or a missing service) is not waited for.
    session.asyncCall(call);
    // True means only that the call was sent, not that anything was shown.
    return true;
}
