#include "DictationEngine/PasswordManagers.h"

const QStringList& PasswordManagers::identifierPrefixes()
{
    static const QStringList prefixes {
        // Reverse-domain identifiers (Flatpak ids, and the same makers' ids elsewhere).
        QStringLiteral("com.1password."), QStringLiteral("com.agilebits.onepassword"), QStringLiteral("com.bitwarden."),
        QStringLiteral("com.apple.keychainaccess"), QStringLiteral("com.dashlane."), QStringLiteral("org.keepassxc."),
        QStringLiteral("com.lastpass."), QStringLiteral("com.onepassword."), QStringLiteral("org.gnome.seahorse"),
        QStringLiteral("org.kde.kwalletmanager"), QStringLiteral("org.gnome.world.secrets"),
        QStringLiteral("net.keeweb."), QStringLiteral("me.proton.pass"), QStringLiteral("com.nordpass."),
        QStringLiteral("io.enpass."), QStringLiteral("org.kde.keepassxc"),
        // Desktop-file ids, window classes and executables.
        QStringLiteral("keepass"), // KeePassXC, KeePass 2, KeePassX
        QStringLiteral("1password"), QStringLiteral("bitwarden"), QStringLiteral("seahorse"),
        QStringLiteral("kwalletmanager"), QStringLiteral("keeweb"), QStringLiteral("enpass"),
        QStringLiteral("proton-pass"), QStringLiteral("proton pass"), QStringLiteral("nordpass"),
        QStringLiteral("qtpass"), QStringLiteral("gnome-passwordsafe"), QStringLiteral("secrets"),
        QStringLiteral("buttercup"),
    };
    return prefixes;
}

bool PasswordManagers::contains(const std::optional<QString>& identifier)
{
    if (!identifier)
        return false;
    const QString lowered = identifier->trimmed().toLower();
    if (lowered.isEmpty())
        return false;
    for (const QString& prefix : identifierPrefixes()) {
        if (lowered.startsWith(prefix))
            return true;
    }
    return false;
}
