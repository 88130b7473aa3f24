#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Applications that hold passwords. Their fields are never read: not for screen
// context, not for a field's value, not to verify a paste.
struct PasswordManagers {
    PasswordManagers() = delete;

    // Lower-case prefixes of Linux application identifiers (desktop-file id, WM_CLASS
    // class or executable name), with the reverse-domain forms used elsewhere.
    static const QStringList& identifierPrefixes();

    // Whether the identifier, lower-cased, begins with one of the prefixes. An
    // application without an identifier is not one.
    static bool contains(const std::optional<QString>& identifier);
};
