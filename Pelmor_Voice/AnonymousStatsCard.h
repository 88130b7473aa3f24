#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class AnonymousStats;
class Card;
class Defaults;
class GhostButton;
class LinkButton;
class MiniSwitch;
class TextLine;

// The switch for anonymous usage statistics with what is and is not sent. The compact
// form (the onboarding's last step) is only that; the full form (the settings window)
// adds a button that replaces the installation id and links to the privacy and terms
// pages. Only a flip of the switch writes anything: showing the card changes nothing.
//
// Main thread only. The switch starts from the stored setting once, when the card is made.
class AnonymousStatsCard final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        // Where the switch and the installation id are stored.
        Defaults* defaults = nullptr;
        // Sends the pings when statistics are switched on.
        AnonymousStats* stats = nullptr;
        // The site the privacy and terms pages live under; without one the links are left out.
        std::optional<QUrl> siteBase;
        // Opens a page in the default browser; false when it could not.
        std::function<bool(const QUrl&)> openURL;

        // The program's: the standard store (unless told), the shared statistics, the
        // backend the statistics go to and the desktop's browser.
        static Services standard(Defaults* defaults = nullptr);
    };

    AnonymousStatsCard(bool compact, bool localMode, Services services, QWidget* parent = nullptr);

    // The page `component` under `base` ("privacy", "terms"), appended to the base's own path.
    static QUrl pageURL(const QUrl& base, const QString& component);

    bool isCompact() const { return m_compact; }
    // Whether the user dictates on this computer; the pings say so.
    bool localMode() const { return m_localMode; }
    void setLocalMode(bool localMode) { m_localMode = localMode; }
    // What the switch shows.
    bool statsEnabled() const { return m_enabled; }
    bool resetConfirmed() const { return m_resetConfirmed; }

    // What a flip of the switch does: the choice stored as the user's own, and with
    // statistics on the first-launch and retention pings (sent only when due).
    void userSetEnabled(bool enabled);
    // Replaces the installation id and says so.
    void resetInstallID();
    void openPrivacyPage();
    void openTermsPage();

    Card* card() const { return m_card; }
    MiniSwitch* toggle() const { return m_switch; }
    // Absent in the compact form.
    GhostButton* resetButton() const { return m_reset; }
    TextLine* resetDoneLabel() const { return m_resetDone; }
    // Absent in the compact form and without a site.
    LinkButton* privacyLink() const { return m_privacy; }
    LinkButton* termsLink() const { return m_terms; }

private:
    void openPage(const QString& component);

    bool m_compact;
    bool m_localMode;
    Services m_services;
    bool m_enabled = false;
    bool m_resetConfirmed = false;
    Card* m_card = nullptr;
    MiniSwitch* m_switch = nullptr;
    GhostButton* m_reset = nullptr;
    TextLine* m_resetDone = nullptr;
    LinkButton* m_privacy = nullptr;
    LinkButton* m_terms = nullptr;
};
