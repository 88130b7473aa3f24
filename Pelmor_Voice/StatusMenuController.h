#pragma once

#include "Pelmor_Voice/StatusItem.h"
#include "Pelmor_Voice/StatusMenuComposition.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

#include <memory>

class AppDelegate;
class DesktopAppearance;
class OnboardingWindow;
class DeveloperCommands;
class MeetingCoordinating;
class MeetingWiring;
class MenuCommands;
class Pasteboard;
class SettingsWindow;
class StatusMenu;
class URLCommandRouter;
class Workspace;
class WordsWindow;

// What the tray icon is drawn for and says when there is no tray. By default nothing is
// known of the desktop (the icon is white with a dark outline) and no notice is shown.
struct StatusMenuTrayDesktop {
    DesktopAppearance* appearance = nullptr;
    std::shared_ptr<TrayBackdrop> backdrop = {};
    std::function<void()> showNoTrayNotice = {};
    // Seconds between the first tray check and the one that decides there is none.
    double trayRecheckSeconds = 10;
};

// Plugs the status menu, its commands, the URL routes, the developer commands and the
// consent screen into the running application: builds the parts over the application's
// objects and sets the application's hooks. The meeting coordinator plugs in later with
// `attachMeetings`. Main thread only; lives as long as the application object.
class StatusMenuController final : public QObject {
    Q_OBJECT

public:
    using TrayDesktop = StatusMenuTrayDesktop;

    StatusMenuController(AppDelegate& delegate, Pasteboard& pasteboard, Workspace& workspace,
                         TrayDesktop tray = {}, QObject* parent = nullptr);
    ~StatusMenuController() override;

    // Sets the application's menu, status, URL, onboarding and try-it hooks.
    void install();
    // Wires a meeting coordinator: its hooks, the meeting items and the meeting diagnostic.
    void attachMeetings(MeetingCoordinating& meetings);
    // Where the dictation benchmark's diagnostic URLs go; unset, they do nothing.
    void setDictationBenchmark(std::function<void(const QUrl&)> start) { m_dictationBenchmark = std::move(start); }

    StatusMenu& menu() const { return *m_menu; }
    MenuCommands& commands() const { return *m_commands; }
    URLCommandRouter& router() const { return *m_router; }
    DeveloperCommands& developer() const { return *m_developer; }
    StatusItem& statusItem() const { return *m_statusItem; }

    // What the menu shows now.
    StatusMenuComposition::MenuInputs menuInputs() const;
    StatusMenuComposition::RecentInputs recentInputs() const;
    StatusMenuComposition::StatusInputs statusInputs(const EngineState& state) const;

    void rebuildMenu();
    void refreshStatusItem(const EngineState& state);
    void refreshMeetingItem();
    // The "My words" window: made on first use, then shown again.
    void openWordsWindow();
    WordsWindow* wordsWindow() const;
    // The settings window at the navigation's pane: made on first use, then shown again.
    void presentSettings();
    SettingsWindow* settingsWindow() const;

private:
    // Shows the onboarding window, made on first use and kept.
    void presentOnboarding(const std::optional<QString>& step);
    bool localDictationOn() const;
    void detectWidgetMenus();
    // Sign-out: the settings window goes, one event later (its sign-out button may be running).
    void discardSettingsWindow();
    void stopWindowModels();

    AppDelegate& m_delegate;
    Pasteboard& m_pasteboard;
    Workspace& m_workspace;
    MeetingCoordinating* m_meetings = nullptr;
    std::unique_ptr<StatusMenu> m_menu;
    std::unique_ptr<MenuCommands> m_commands;
    std::unique_ptr<URLCommandRouter> m_router;
    std::unique_ptr<DeveloperCommands> m_developer;
    std::unique_ptr<MeetingWiring> m_meetingWiring;
    std::unique_ptr<StatusItem> m_statusItem;
    std::function<void(const QUrl&)> m_dictationBenchmark;
    QPointer<OnboardingWindow> m_onboardingWindow;
    QPointer<WordsWindow> m_wordsWindow;
    QPointer<SettingsWindow> m_settingsWindow;
};
