#pragma once

#include "Pelmor_Voice/MeetingAppIdentity.h"
#include "Pelmor_Voice/MeetingDetectionRecords.h"

#include "Platform/Log.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class AccessibleWindowTree;
class AppIdentityResolver;
class InstalledWebApps;
class ProcessAudioActivity;
class WindowList;
struct AccessibleTreeNode;
struct WindowInfo;

// One tick's reading for the meeting detector: which known applications use the
// microphone or play sound, and for Slack and browsers whether a window, browser tab or
// browser web app shows a call. Blocks on the sound server, the display and the
// accessibility bus: runs on the detector's thread, one tick at a time. The tab search of
// one tick has a time budget, so a hung browser cannot hold the ticks back.
class MeetingDetectionReader {
public:
    // The most characters of a title kept.
    static constexpr int maxTitleLength = 2048;
    // The most windows of one application examined.
    static constexpr int maxWindowsPerApplication = 8;
    // Bounds of the tab search in one window.
    static constexpr int maxTabDepth = 18;
    static constexpr int maxTabElements = 300;
    static constexpr int maxTabTitles = 64;
    static constexpr int maxTabChildren = 60;
    // How long one question may take: for an application's windows, and inside the walk.
    static constexpr double windowTimeoutSeconds = 0.15;
    static constexpr double elementTimeoutSeconds = 0.08;
    // The most one tick spends on accessibility reads in all.
    static constexpr double accessibilityBudgetSeconds = 1.0;

    struct Evidence {
        QString id;    // the window's XID (for a tab, of the window it is in), or "pwa:" and the web app window's XID
        QString title; // as read, cut to `maxTitleLength`
    };

    // `windows` may be null: then no call that needs a window is ever corroborated.
    // `accessibility` null: browser tabs are not searched. `webApps` null: web apps are
    // known by their window titles alone.
    MeetingDetectionReader(std::shared_ptr<ProcessAudioActivity> audio, std::shared_ptr<AppIdentityResolver> identities,
                           std::shared_ptr<WindowList> windows, qint64 ownProcessID,
                           std::shared_ptr<AccessibleWindowTree> accessibility = {},
                           std::shared_ptr<InstalledWebApps> webApps = {});

    // Shortens the tick's accessibility budget (tests).
    void setAccessibilityBudget(double seconds) { m_accessibilityBudgetSeconds = seconds; }

    // What runs now; nothing when the sound server gave no answer.
    std::optional<MeetingDetectionSnapshot> snapshot();

    // Per corroboration key ("<pid>:<kind>"), the state last logged.
    const QHash<QString, QString>& lastLoggedCorroboration() const { return m_lastLoggedCorroboration; }

private:
    struct OwnerEntry {
        MeetingAppIdentity identity;
        qint64 processID = 0;
        bool input = false;
        bool output = false;
    };

    std::optional<Evidence> windowEvidence(qint64 processID, const QString& owner, MeetingAppKind kind);
    std::optional<Evidence> webAppEvidence(const std::vector<const WindowInfo*>& windows, const QString& owner);
    std::optional<Evidence> tabEvidence(qint64 processID, const std::vector<const WindowInfo*>& windows);
    void collectTabTitles(const AccessibleTreeNode& element, int depth, int& visited, QStringList& titles);
    QDeadlineTimer accessibilityBudget();
    QDeadlineTimer questionDeadline(double seconds);
    std::vector<const WindowInfo*> windowsOf(qint64 processID);
    void logCorroboration(const QString& key, const QString& state);

    std::shared_ptr<ProcessAudioActivity> m_audio;
    std::shared_ptr<AppIdentityResolver> m_identities;
    std::shared_ptr<WindowList> m_windowList;
    qint64 m_ownProcessID;
    std::shared_ptr<AccessibleWindowTree> m_accessibility;
    std::shared_ptr<InstalledWebApps> m_webApps;
    double m_accessibilityBudgetSeconds = accessibilityBudgetSeconds;
    Logger m_log { QStringLiteral("meetings") };
    QHash<QString, QString> m_lastLoggedCorroboration;

    // This tick's scratch: the window list read once, main processes by process, evidence by process.
    std::optional<std::optional<std::vector<WindowInfo>>> m_windows;
    QHash<qint64, qint64> m_mainProcessByProcess;
    QHash<qint64, std::optional<Evidence>> m_evidenceByProcess;
    // Started by the tick's first accessibility read.
    std::optional<QDeadlineTimer> m_accessibilityBudget;
};
