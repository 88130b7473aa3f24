/*
 * Maps each settings `Pane` to its stable string, its title key and its symbol name, and holds the
 * current pane, announcing each change with `paneChanged`. `paneNamed` inverts `rawValue` by
 * scanning `allPanes`, so both must cover the same seven panes.
 */
#include "Pelmor_Voice/SettingsNavigation.h"

QList<SettingsNavigation::Pane> SettingsNavigation::allPanes()
{
    // Listed in sidebar order; handsFree is included here even though `isListedInSidebar` leaves
    // it out of the sidebar.
    return { Pane::account, Pane::keys, Pane::handsFree, Pane::voice, Pane::words, Pane::meetings, Pane::general };
}

QString SettingsNavigation::rawValue(Pane pane)
{
    switch (pane) {
    case Pane::account:
        return QStringLiteral("account");
    case Pane::keys:
        return QStringLiteral("keys");
    case Pane::handsFree:
        return QStringLiteral("handsFree");
    case Pane::voice:
        return QStringLiteral("voice");
    case Pane::words:
        return QStringLiteral("words");
    case Pane::meetings:
        return QStringLiteral("meetings");
    case Pane::general:
        return QStringLiteral("general");
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("account");
}

std::optional<SettingsNavigation::Pane> SettingsNavigation::paneNamed(const QString& name)
{
    // A linear, case-sensitive scan: "handsFree" finds its pane, while "HandsFree" gives nothing.
    for (Pane pane : allPanes()) {
        if (rawValue(pane) == name)
            return pane;
    }
    return std::nullopt;
}

QString SettingsNavigation::titleKey(Pane pane)
{
    // For example, handsFree gives "settings.handsFree".
    return QStringLiteral("settings.") + rawValue(pane);
}

QString SettingsNavigation::symbolName(Pane pane)
{
    switch (pane) {
    case Pane::account:
        return QStringLiteral("person.crop.circle");
    case Pane::keys:
        return QStringLiteral("keyboard");
    case Pane::handsFree:
        return QStringLiteral("waveform.and.mic");
    case Pane::voice:
        return QStringLiteral("text.quote");
    case Pane::words:
        return QStringLiteral("character.book.closed");
    case Pane::meetings:
        return QStringLiteral("waveform.badge.mic");
    case Pane::general:
        return QStringLiteral("gearshape");
    }
    // An empty name, only for a value outside the enum.
    return {};
}

bool SettingsNavigation::isListedInSidebar(Pane pane)
{
    return pane != Pane::handsFree;
}

SettingsNavigation::SettingsNavigation(QObject* parent)
    : QObject(parent)
{
}

void SettingsNavigation::setPane(Pane pane)
{
    // Repeated picks of the same pane send no signal, so listeners do not rebuild the pane already
    // shown.
    if (pane == m_pane)
        return;
    m_pane = pane;
    Q_EMIT paneChanged(pane);
}
