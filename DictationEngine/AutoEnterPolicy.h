#pragma once

#include <QSet>
#include <QString>

#include <optional>

// Whether Return may follow a paste into a given application. Identifiers are the
// Linux application identifiers of RunningApplication (desktop-file id without
// ".desktop", else WM_CLASS class, else executable name), compared exactly.
struct AutoEnterPolicy {
    AutoEnterPolicy() = delete;

    // Chat applications, where Return sends what was pasted.
    static const QSet<QString>& chatBundleIDs();
    // Mail, document and terminal applications, where Return is never pressed: it
    // would break a paragraph, send a half-written mail or run a command.
    static const QSet<QString>& excludedBundleIDs();

    // In order: no identifier, a blank one (after trimming) or one of this program
    // refuses; an excluded one refuses whatever `allApps` and the extra identifiers
    // say; `allApps` allows; a chat application allows; otherwise only an identifier
    // in `extraBundleIDs` (compared as given) allows.
    static bool allowsReturn(const std::optional<QString>& bundleID, const QSet<QString>& extraBundleIDs,
                             bool allApps);
};
