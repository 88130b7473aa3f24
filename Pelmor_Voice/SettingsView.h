#pragma once

#include "Pelmor_Voice/SettingsNavigation.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class OnboardingModel;
class QAbstractButton;
class QVBoxLayout;
class UILanguageObserver;

// The settings window's content: a sidebar of panes, a hairline and the selected pane.
// The pane is whatever the shared navigation holds; each pane's view is made by its
// source when the pane is shown and dropped when another is. The account, keys and voice
// panes are this view's own; the others come from their owners through `setPaneSource`,
// and a pane without a source is left out of the sidebar (selecting it shows account).
//
// When the interface language changes, everything is built anew in it and the pane stays.
// Each show loads the voice summary (connections and cards) into the model. Main thread.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    using Pane = SettingsNavigation::Pane;

    static constexpr int sidebarWidth = 200;
    static constexpr int detailPadding = 32;

    // How a pane's view is made. The detail area scrolls it, unless it scrolls by itself.
    struct PaneSource {
        std::function<QWidget*()> make;
        bool scrollsItself = false;
    };

    struct Inputs {
        OnboardingModel& model;
        SettingsNavigation& navigation;
        UILanguageObserver& lang;
        // The shell's sign-out.
        std::function<void()> onSignOut;
    };

    explicit SettingsView(Inputs inputs, QWidget* parent = nullptr);

    // Supplies (or, with an empty source, withdraws) a pane; the view redraws.
    void setPaneSource(Pane pane, PaneSource source);
    bool hasPane(Pane pane) const;
    // The panes in the sidebar, in order.
    QList<Pane> sidebarPanes() const;

    // ---- what is shown, for the shell and the tests
    // The pane the detail shows (the navigation's, or account when that one has no source).
    Pane shownPane() const { return m_shown; }
    QWidget* paneWidget() const { return m_paneWidget; }
    // The detail's scroll area; null for a pane that scrolls by itself.
    QScrollArea* detailScrollArea() const { return m_scroll; }
    QAbstractButton* sidebarRow(Pane pane) const;
    // The rows shown selected (at most one).
    QList<Pane> highlightedRows() const;
    QWidget* sidebar() const { return m_sidebar; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class SidebarRow;

    void rebuild();
    void showPane();
    void loadVoiceSummary();

    OnboardingModel& m_model;
    SettingsNavigation& m_navigation;
    UILanguageObserver& m_lang;
    std::function<void()> m_onSignOut;
    QMap<Pane, PaneSource> m_sources;

    QVBoxLayout* m_outer = nullptr;
    QPointer<QWidget> m_content;
    QWidget* m_sidebar = nullptr;
    QMap<Pane, SidebarRow*> m_rows;
    QVBoxLayout* m_detail = nullptr;
    QPointer<QWidget> m_detailWidget;
    QPointer<QWidget> m_paneWidget;
    QPointer<QScrollArea> m_scroll;
    Pane m_shown = Pane::account;
    std::optional<Pane> m_loggedPane;
};
