#include "ScriptedTrayWatcher.h"

#include <QDBusMessage>

void ScriptedTrayWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath)
{
    // An item names its service, or only its path (then the sender is the service).
    const QString entry = serviceOrPath.startsWith(u'/') ? message().service() + serviceOrPath
                                                          : serviceOrPath + QStringLiteral("/StatusNotifierItem");
    m_items.append(entry);
    Q_EMIT StatusNotifierItemRegistered(entry);
}
