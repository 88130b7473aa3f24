#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The settings pane the window shows. One lives for the whole process, so the window
// reopens on the pane shown last; the shell, the sidebar and the panes' links all write it.
// Main thread only.
class SettingsNavigation final : public QObject {
    Q_OBJECT

public:
    // In sidebar order.
    enum class Pane {
        account,
        keys,
        handsFree,
        voice,
        words,
        meetings,
        general,
    };

    static QList<Pane> allPanes();
    // "account", "handsFree", ...
    static QString rawValue(Pane pane);
    // None for anything but the seven names.
    static std::optional<Pane> paneNamed(const QString& name);
    // "settings." + the raw value.
    static QString titleKey(Pane pane);
    // The name of the pane's symbol (":/symbols").
    static QString symbolName(Pane pane);
    // Every pane but the hands-free one, which only a link opens.
    static bool isListedInSidebar(Pane pane);

    explicit SettingsNavigation(QObject* parent = nullptr);

    Pane pane() const { return m_pane; }
    // Choosing the pane already selected changes nothing and tells nobody.
    void setPane(Pane pane);

Q_SIGNALS:
    void paneChanged(SettingsNavigation::Pane pane);

private:
    Pane m_pane = Pane::account;
};
