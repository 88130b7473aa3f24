#pragma once

#include "Pelmor_Voice/StatusItemInk.h"
#include "Platform/Scheduler.h"
#include "Platform/TrayBackdrop.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DesktopAppearance;
class QMenu;
class QSystemTrayIcon;

// How the tray icon looks and answers clicks, on whatever tray the desktop has:
// - the mark and state symbol drawn in an ink that stands out from the panel (the tray's
//   hints, then the desktop's light or dark preference, else white with a dark outline),
//   and named after the installed symbolic icon for trays that take icons by name;
// - a primary click opens the status menu at the mark, as the secondary click does, and a
//   second click closes it;
// - when the desktop has no tray at launch nor a while later, a log line and one notice,
//   while the program keeps running for a tray that comes later.
// Main thread only; the tray icon and the menu belong to the application.
class StatusItem final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        Scheduler& scheduler;
        // Absent: no desktop preference is known.
        DesktopAppearance* appearance = nullptr;
        // Absent: the tray is never read.
        std::shared_ptr<TrayBackdrop> backdrop = {};
        // Default: `QSystemTrayIcon::isSystemTrayAvailable`.
        std::function<bool()> trayAvailable = {};
        // Seconds between the tray check at attach and the one that decides.
        double trayRecheckSeconds = 10;
        // Shows the no-tray notice; absent: the log line alone.
        std::function<void()> showNoTrayNotice = {};
        // The installed symbolic icon ("<identifier>-symbolic"); empty: the icon has no name.
        QString themeIconName = {};
    };

    explicit StatusItem(Collaborators collaborators, QObject* parent = nullptr);
    ~StatusItem() override;

    // Takes charge of `item`'s icon and primary clicks, with `menu` as what a click opens.
    // Again with the same item only the menu changes.
    void attach(QSystemTrayIcon& item, QMenu* menu);
    // Shows the state symbol ("mic" for none) beside the mark.
    void setSymbol(const QString& symbol);

    StatusItemInk ink() const { return StatusItemInk::choose(m_reading, preference()); }
    const TrayBackdropReading& trayReading() const { return m_reading; }
    bool noTrayReported() const { return m_noTrayReported; }
    // The icon for the current symbol and ink.
    QIcon icon() const;

    // A click that ends within this many seconds of the menu closing was the click that
    // closed it (the tray hands the closing press on to the mark).
    static double closingClickSeconds() { return 0.4; }

private:
    void onActivated(int reason);
    void toggleMenu();
    void repaint();
    void watchTray();
    void followPlacement();
    void readBackdrop();
    std::optional<ColorScheme> preference() const;

    Scheduler& m_scheduler;
    QPointer<DesktopAppearance> m_appearance;
    std::shared_ptr<TrayBackdrop> m_backdrop;
    std::function<bool()> m_trayAvailable;
    double m_trayRecheckSeconds;
    std::function<void()> m_showNoTrayNotice;
    QString m_themeIconName;

    QPointer<QSystemTrayIcon> m_item;
    QPointer<QMenu> m_menu;
    QString m_symbol = QStringLiteral("mic");
    TrayBackdropReading m_reading;
    QRect m_readGeometry;
    std::optional<double> m_menuClosedAt;
    bool m_noTrayReported = false;
    std::optional<Scheduler::TimerId> m_trayCheck;
    std::optional<Scheduler::TimerId> m_placementPoll;
    int m_placementPolls = 0;
    quint64 m_readGeneration = 0;
};
