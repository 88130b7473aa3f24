#pragma once

#include "Pelmor_Voice/StatusMenuComposition.h"
#include "Pelmor_Voice/StatusMenuEntry.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>

class MenuHeaderModel;
class QAction;

// The status item's menu: built whole from `StatusMenuComposition` on every rebuild, with the
// recent submenu filled each time it opens, and its header refreshed for each engine state.
//
// Five items survive rebuilds because other code changes them in between: What's New,
// update, tidy, meeting and wake. An item whose command the application cannot carry out
// (its window or service does not exist in this build) is left out of the menu.
class StatusMenu final : public QObject {
    Q_OBJECT

public:
    using CommandHandler = std::function<void(MenuCommand command, const QString& argument)>;

    explicit StatusMenu(MenuHeaderModel& header, QObject* parent = nullptr);
    ~StatusMenu() override;

    void setCommandHandler(CommandHandler handler) { m_onCommand = std::move(handler); }
    // Which commands exist; all of them unless told.
    void setAvailability(std::function<bool(MenuCommand)> available) { m_available = std::move(available); }
    // What the recent submenu lists at the moment it opens.
    void setRecentSource(std::function<StatusMenuComposition::RecentInputs()> source)
    {
        m_recentSource = std::move(source);
    }
    // Whether the menu can show the header card (a widget); else the header is plain lines.
    void setShowsWidgets(bool showsWidgets) { m_showsWidgets = showsWidgets; }

    QMenu* menu() const { return m_menu; }

    // Builds the whole menu anew.
    void rebuild(const StatusMenuComposition::MenuInputs& inputs);
    // Fills the recent submenu; runs whenever it opens.
    void fillRecent(const StatusMenuComposition::RecentInputs& inputs);

    // Applies a status appearance to the header (the tray icon is `StatusItem`'s).
    void applyStatus(const StatusMenuComposition::StatusAppearance& appearance);

    // The kept items.
    QAction* whatsNewItem() const { return m_whatsNewItem; }
    QAction* updateItem() const { return m_updateItem; }
    QAction* tidyItem() const { return m_tidyItem; }
    QAction* meetingItem() const { return m_meetingItem; }
    QAction* wakeItem() const { return m_wakeItem; }
    QMenu* recentMenu() const { return m_recentMenu; }

    void setMeetingTitle(const QString& title);
    // Shows the update item titled for the available version (and a staged install), or hides it.
    void setUpdate(const std::optional<QString>& availableVersion, const std::optional<QString>& stagedVersion);
    void setTidyShortcut(const QKeySequence& shortcut);
    void setWakeChecked(bool checked);

private:
    QAction* actionFor(const StatusMenuEntry& entry, QMenu* menu);
    void configure(QAction* action, const StatusMenuEntry& entry);
    bool isAvailable(const StatusMenuEntry& entry) const;

    MenuHeaderModel& m_header;
    QPointer<QMenu> m_menu;
    QPointer<QMenu> m_recentMenu;
    QAction* m_whatsNewItem;
    QAction* m_updateItem;
    QAction* m_tidyItem;
    QAction* m_meetingItem;
    QAction* m_wakeItem;
    CommandHandler m_onCommand;
    std::function<bool(MenuCommand)> m_available;
    std::function<StatusMenuComposition::RecentInputs()> m_recentSource;
    bool m_showsWidgets = true;
};
