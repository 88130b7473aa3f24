#include "DictationEngine/AutoEnterPolicy.h"

namespace {

const QString ownIdentifierPrefix = QStringLiteral("ca.pelmorable.pelmor-voice");

} // namespace

const QSet<QString>& AutoEnterPolicy::chatBundleIDs()
{
    // Each application under the names it has on Linux: Flatpak id, distribution
    // desktop-file id, Snap desktop id and window class where no desktop file is known.
    // Chat applications with no Linux client (Messages, WhatsApp, KakaoTalk, LINE,
    // ChatGPT, Claude, Messenger) have no entry.
    static const QSet<QString> identifiers {
        // Slack
        QStringLiteral("com.slack.Slack"), QStringLiteral("slack"), QStringLiteral("slack_slack"),
        QStringLiteral("Slack"),
        // Telegram
        QStringLiteral("org.telegram.desktop"), QStringLiteral("telegramdesktop"),
        QStringLiteral("telegram-desktop"), QStringLiteral("telegram-desktop_telegram-desktop"),
        QStringLiteral("TelegramDesktop"),
        // Discord
        QStringLiteral("com.discordapp.Discord"), QStringLiteral("discord"), QStringLiteral("discord_discord"),
        // Signal
        QStringLiteral("org.signal.Signal"), QStringLiteral("signal-desktop"),
        QStringLiteral("signal-desktop_signal-desktop"), QStringLiteral("Signal"),
        // WeChat
        QStringLiteral("com.tencent.WeChat"), QStringLiteral("wechat"),
        // Microsoft Teams (the retired Linux client and the community client)
        QStringLiteral("teams"), QStringLiteral("teams-for-linux"),
        QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"),
        // Beeper
        QStringLiteral("beeper"), QStringLiteral("Beeper"),
    };
    return identifiers;
}

const QSet<QString>& AutoEnterPolicy::excludedBundleIDs()
{
    // The Mac list names mail clients, word processors, spreadsheets, presentations and
    // note editors; here they are the applications that fill those roles on Linux.
    static const QSet<QString> identifiers {
        // Mail
        QStringLiteral("org.mozilla.Thunderbird"), QStringLiteral("net.thunderbird.Thunderbird"),
        QStringLiteral("thunderbird"), QStringLiteral("thunderbird_thunderbird"),
        QStringLiteral("org.gnome.Evolution"), QStringLiteral("evolution"), QStringLiteral("org.gnome.Geary"),
        QStringLiteral("geary"), QStringLiteral("org.kde.kmail2"), QStringLiteral("kmail"),
        // Documents, spreadsheets, presentations
        QStringLiteral("org.libreoffice.LibreOffice"), QStringLiteral("libreoffice-writer"),
        QStringLiteral("libreoffice-calc"), QStringLiteral("libreoffice-impress"),
        QStringLiteral("libreoffice-startcenter"), QStringLiteral("org.onlyoffice.desktopeditors"),
        QStringLiteral("onlyoffice-desktopeditors"),
        // Text editors and notes
        QStringLiteral("org.gnome.TextEditor"), QStringLiteral("gnome-text-editor"),
        QStringLiteral("org.gnome.gedit"), QStringLiteral("gedit"), QStringLiteral("org.kde.kate"),
        QStringLiteral("org.kde.kwrite"), QStringLiteral("org.xfce.mousepad"), QStringLiteral("md.obsidian.Obsidian"),
        QStringLiteral("obsidian"), QStringLiteral("obsidian_obsidian"),
        // Terminals: Return would run whatever was dictated as a command.
        QStringLiteral("org.gnome.Terminal"), QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"), QStringLiteral("Gnome-terminal"), QStringLiteral("org.gnome.Console"),
        QStringLiteral("kgx"), QStringLiteral("org.gnome.Ptyxis"), QStringLiteral("ptyxis"),
        QStringLiteral("org.kde.konsole"), QStringLiteral("konsole"), QStringLiteral("xfce4-terminal"),
        QStringLiteral("Xfce4-terminal"), QStringLiteral("mate-terminal"), QStringLiteral("lxterminal"),
        QStringLiteral("io.elementary.terminal"), QStringLiteral("terminator"), QStringLiteral("tilix"),
        QStringLiteral("com.gexperts.Tilix"), QStringLiteral("xterm"), QStringLiteral("XTerm"),
        QStringLiteral("uxterm"), QStringLiteral("UXTerm"), QStringLiteral("urxvt"), QStringLiteral("URxvt"),
        QStringLiteral("kitty"), QStringLiteral("Alacritty"), QStringLiteral("alacritty"),
        QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("foot"), QStringLiteral("st"), QStringLiteral("st-256color"),
    };
    return identifiers;
}

bool AutoEnterPolicy::allowsReturn(const std::optional<QString>& bundleID, const QSet<QString>& extraBundleIDs,
                                   bool allApps)
{
    if (!bundleID)
        return false;
    const QString identifier = bundleID->trimmed();
    if (identifier.isEmpty())
        return false;
    if (identifier.startsWith(ownIdentifierPrefix))
        return false;
    if (excludedBundleIDs().contains(identifier))
        return false;
    if (allApps)
        return true;
    if (chatBundleIDs().contains(identifier))
        return true;
    return extraBundleIDs.contains(identifier);
}
