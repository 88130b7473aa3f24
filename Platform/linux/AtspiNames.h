#pragma once

#include <QString>

// The names the accessibility bus (AT-SPI) is spoken to with: bus names, object paths and
// interfaces of the registry, the applications and the session's bus launcher.
namespace AtspiNames {

// The registry's bus name, also the name of its interface. Its root element is the
// desktop, whose children are the accessible applications.
inline const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
inline const QString registryPath = QStringLiteral("/org/a11y/atspi/registry");

// Every application's root element, and the path that stands for no element.
inline const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
inline const QString nullPath = QStringLiteral("/org/a11y/atspi/null");

inline const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
inline const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
inline const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
inline const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
inline const QString objectEventInterface = QStringLiteral("org.a11y.atspi.Event.Object");
inline const QString focusEventInterface = QStringLiteral("org.a11y.atspi.Event.Focus");

// The bus launcher on the session bus, which tells where the accessibility bus is; its bus
// name is also the name of its interface.
inline const QString launcherService = QStringLiteral("org.a11y.Bus");
inline const QString launcherPath = QStringLiteral("/org/a11y/bus");

// The bus's own answers (who is behind a bus name), never an application's; its bus name is
// also the name of its interface.
inline const QString busService = QStringLiteral("org.freedesktop.DBus");
inline const QString busPath = QStringLiteral("/org/freedesktop/DBus");

inline const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString peerInterface = QStringLiteral("org.freedesktop.DBus.Peer");

} // namespace AtspiNames
