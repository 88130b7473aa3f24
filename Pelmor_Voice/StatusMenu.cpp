/*
 * Turns the entry lists from StatusMenuComposition into Qt actions on one QMenu that this object
 * creates and deletes itself. Each rebuild clears the menu and adds every entry again. Five kept
 * actions (What's New, update, tidy, meeting, wake) have this object as parent, so they survive
 * the clear and are configured again in place; every other row is a new action owned by the menu.
 * Each kept action is connected once and reads its command and argument from properties that
 * configure writes at trigger time. The recent submenu is refilled from the recent source each
 * time it is about to show.
 */
#include "Pelmor_Voice/StatusMenu.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MenuHeader.h"
#include "Pelmor_Voice/MenuHeaderModel.h"
#include "Pelmor_Voice/SymbolImage.h"

#include <QAction>
#include <QMenu>

// The menu gets no parent, so the destructor deletes it. The kept actions have this object as
// parent, so QMenu::clear in rebuild only takes them off the menu and does not delete them.
StatusMenu::StatusMenu(MenuHeaderModel& header, QObject* parent)
    : QObject(parent)
    , m_header(header)
    , m_menu(new QMenu)
    , m_whatsNewItem(new QAction(this))
    , m_updateItem(new QAction(this))
    , m_tidyItem(new QAction(this))
    , m_meetingItem(new QAction(this))
    , m_wakeItem(new QAction(this))
{
    // Consecutive separators, and separators at either end, are hidden, so a section whose rows
    // are all left out does not leave a double line.
    m_menu->setSeparatorsCollapsible(true);
    // What's New and update stay hidden until a rebuild or setUpdate gives them a version to show.
    m_whatsNewItem->setVisible(false);
    m_updateItem->setVisible(false);
}

StatusMenu::~StatusMenu()
{
    // QPointer::data yields null if the menu was already destroyed, and deleting null does
    // nothing.
    delete m_menu.data();
}

bool StatusMenu::isAvailable(const StatusMenuEntry& entry) const
{
    // An entry with no command (the header, the recent submenu, the empty-recent line) is always
    // listed. Without an availability function, every command counts as available.
    return !entry.command || !m_available || m_available(*entry.command);
}

void StatusMenu::configure(QAction* action, const StatusMenuEntry& entry)
{
    // A null title keeps the action's current text, so a kept item whose text was set elsewhere is
    // not blanked. A non-null title, even an empty one, replaces the text.
    if (!entry.title.isNull() || !action->text().isEmpty())
        action->setText(entry.title.isNull() ? action->text() : entry.title);
    action->setEnabled(entry.enabled);
    action->setVisible(entry.visible);
    action->setCheckable(entry.checkable);
    if (entry.checkable)
        action->setChecked(entry.checked);
    action->setShortcut(entry.shortcut);
    // Without its own tool tip, the action's final text serves as one; recent transcript rows
    // carry the full text as their tip instead.
    action->setToolTip(entry.toolTip.isEmpty() ? action->text() : entry.toolTip);
    // An icon is set only when the symbol renders; a null image leaves any earlier icon in place.
    if (!entry.symbol.isEmpty()) {
        const QImage symbol = SymbolImage::render(entry.symbol, 13, SymbolWeight::regular, QColor(200, 60, 50), 2.0);
        if (!symbol.isNull())
            action->setIcon(QIcon(QPixmap::fromImage(symbol)));
        action->setIconText(entry.symbolDescription);
    }
    if (entry.styled)
        applyMenuItemFont(action);
    // The argument and command are stored on the action because the single connection of each kept
    // item reads them back when it triggers.
    action->setProperty("pvArgument", entry.argument);
    if (entry.command)
        action->setProperty("pvCommand", int(*entry.command));
}

QAction* StatusMenu::actionFor(const StatusMenuEntry& entry, QMenu* menu)
{
    QAction* action = nullptr;
    // Only these four commands map to kept actions. The update item is placed by rebuild, and
    // every other entry gets a new action parented to the target menu, which that menu's clear
    // deletes.
    if (entry.command) {
        switch (*entry.command) {
        case MenuCommand::openWhatsNew:
            action = m_whatsNewItem;
            break;
        case MenuCommand::tidyClipboard:
            action = m_tidyItem;
            break;
        case MenuCommand::toggleMeeting:
            action = m_meetingItem;
            break;
        case MenuCommand::toggleWake:
            action = m_wakeItem;
            break;
        default:
            break;
        }
    }
    const bool kept = action != nullptr;
    if (!action)
        action = new QAction(menu);
    configure(action, entry);
    menu->addAction(action);
    // New actions get their own connection, capturing command and argument by value. Kept actions
    // already carry the property-reading connection made in rebuild.
    if (!kept && entry.command) {
        const MenuCommand command = *entry.command;
        const QString argument = entry.argument;
        connect(action, &QAction::triggered, this, [this, command, argument] {
            if (m_onCommand)
                m_onCommand(command, argument);
        });
    }
    return action;
}

void StatusMenu::rebuild(const StatusMenuComposition::MenuInputs& inputs)
{
    m_menu->clear(); // deletes the actions the menu owns; the kept ones belong to this object
    // The old submenu was a child of the menu and went with clear. Resetting the pointer makes
    // fillRecent do nothing until a new submenu exists.
    m_recentMenu = nullptr;

    // The kept items keep their connection; set it once.
    static const char* connectedProperty = "pvConnected";
    // This loop runs on every rebuild but connects each kept action only the first time, as marked
    // by the property, so one trigger never reaches the handler twice.
    for (QAction* kept : {m_whatsNewItem, m_updateItem, m_tidyItem, m_meetingItem, m_wakeItem}) {
        if (kept->property(connectedProperty).toBool())
            continue;
        kept->setProperty(connectedProperty, true);
        connect(kept, &QAction::triggered, this, [this, kept] {
            const QVariant command = kept->property("pvCommand");
            if (m_onCommand && command.isValid())
                m_onCommand(MenuCommand(command.toInt()), kept->property("pvArgument").toString());
        });
    }

    // The composition can list checkUpdates twice: the update-available row near the top and the
    // check-for-updates row near the bottom. The first becomes the kept item that setUpdate
    // changes later.
    bool updateItemPlaced = false;
    for (const StatusMenuEntry& entry : StatusMenuComposition::menu(inputs)) {
        switch (entry.kind) {
        case StatusMenuEntry::Kind::header:
            MenuHeader::addTo(m_menu, &m_header, m_showsWidgets);
            break;
        case StatusMenuEntry::Kind::separator:
            m_menu->addSeparator();
            break;
        case StatusMenuEntry::Kind::recentSubmenu: {
            // A new submenu is made on each rebuild. It lists nothing until it is about to show,
            // when fillRecent receives the recent source's current inputs.
            auto* recent = new QMenu(entry.title, m_menu);
            recent->setSeparatorsCollapsible(false);
            QAction* item = m_menu->addMenu(recent);
            applyMenuItemFont(item);
            m_recentMenu = recent;
            connect(recent, &QMenu::aboutToShow, this, [this] {
                if (m_recentSource)
                    fillRecent(m_recentSource());
            });
            break;
        }
        case StatusMenuEntry::Kind::item: {
            // Unavailable commands are left out entirely rather than shown disabled.
            if (!isAvailable(entry))
                break;
            if (entry.command == MenuCommand::checkUpdates && !updateItemPlaced) {
                // The first update row is the kept update item.
                updateItemPlaced = true;
                configure(m_updateItem, entry);
                m_menu->addAction(m_updateItem);
                break;
            }
            // The lower check-for-updates row is a plain action whose own connection always sends
            // checkUpdates with an empty argument.
            if (entry.command == MenuCommand::checkUpdates) {
                auto* action = new QAction(m_menu);
                configure(action, entry);
                m_menu->addAction(action);
                connect(action, &QAction::triggered, this, [this] {
                    if (m_onCommand)
                        m_onCommand(MenuCommand::checkUpdates, {});
                });
                break;
            }
            actionFor(entry, m_menu);
            break;
        }
        }
    }
}

void StatusMenu::fillRecent(const StatusMenuComposition::RecentInputs& inputs)
{
    // Does nothing before a rebuild has made the submenu.
    if (!m_recentMenu)
        return;
    // Each opening rebuilds the list. The earlier rows were parented to the submenu, so clear
    // deletes them.
    m_recentMenu->clear();
    for (const StatusMenuEntry& entry : StatusMenuComposition::recent(inputs)) {
        if (entry.kind == StatusMenuEntry::Kind::separator) {
            m_recentMenu->addSeparator();
            continue;
        }
        if (!isAvailable(entry))
            continue;
        actionFor(entry, m_recentMenu);
    }
}

void StatusMenu::applyStatus(const StatusMenuComposition::StatusAppearance& appearance)
{
    // Only the header changes here; the caller sets the tray symbol and tool tip.
    m_header.setState(appearance.headerState);
    m_header.setAccount(appearance.headerAccount);
}

void StatusMenu::setMeetingTitle(const QString& title)
{
    // The next rebuild reads this text back as the meeting entry's title, so it must be current
    // before menuInputs runs.
    m_meetingItem->setText(title);
    applyMenuItemFont(m_meetingItem);
}

void StatusMenu::setUpdate(const std::optional<QString>& availableVersion, const std::optional<QString>& stagedVersion)
{
    // With no available version, the item is hidden and keeps its old text. Otherwise it is titled
    // "ready" when a staged install exists, else "available", with the version filled in.
    m_updateItem->setVisible(availableVersion.has_value());
    if (!availableVersion)
        return;
    m_updateItem->setText(localized(stagedVersion ? QStringLiteral("menu.updateReady")
                                                  : QStringLiteral("menu.updateAvailable"),
                                    *availableVersion));
    applyMenuItemFont(m_updateItem);
}

void StatusMenu::setTidyShortcut(const QKeySequence& shortcut)
{
    m_tidyItem->setShortcut(shortcut);
}

void StatusMenu::setWakeChecked(bool checked)
{
    // Checkable is set first because QAction ignores setChecked on an action that is not
    // checkable.
    m_wakeItem->setCheckable(true);
    m_wakeItem->setChecked(checked);
}
