#pragma once

#include "Pelmor_Voice/MeetingAppIdentity.h"
#include "Pelmor_Voice/MeetingDetectionRecords.h"

#include "Platform/Log.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class AppIdentityResolver;
class ProcessAudioActivity;
class WindowList;
struct WindowInfo;

// One tick's reading for the meeting detector: which known applications use the
// microphone or play sound, and for Slack and browsers whether a window or browser web
// app shows a call. Blocks on the sound server and the display: runs on the detector's
// thread, one tick at a time.
class MeetingDetectionReader {
public:
    // The most characters of a title kept.
    static constexpr int maxTitleLength = 2048;
    // The most windows of one application examined.
    static constexpr int maxWindowsPerApplication = 8;

    struct Evidence {
        QString id;    // the window's XID, or "pwa:" and the web app window's XID
        QString title; // as read, cut to `maxTitleLength`
    };

    // `windows` may be null: then no call needs a window is ever corroborated.
    MeetingDetectionReader(std::shared_ptr<ProcessAudioActivity> audio, std::shared_ptr<AppIdentityResolver> identities,
                           std::shared_ptr<WindowList> windows, qint64 ownProcessID);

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
    std::vector<const WindowInfo*> windowsOf(qint64 processID);
    void logCorroboration(const QString& key, const QString& state);

    std::shared_ptr<ProcessAudioActivity> m_audio;
    std::shared_ptr<AppIdentityResolver> m_identities;
    std::shared_ptr<WindowList> m_windowList;
    qint64 m_ownProcessID;
    Logger m_log { QStringLiteral("meetings") };
    QHash<QString, QString> m_lastLoggedCorroboration;

    // This tick's scratch: the window list read once, main processes by process, evidence by process.
    std::optional<std::optional<std::vector<WindowInfo>>> m_windows;
    QHash<qint64, qint64> m_mainProcessByProcess;
    QHash<qint64, std::optional<Evidence>> m_evidenceByProcess;
};
