#include "Pelmor_Voice/MeetingDetectionReader.h"

#include "Pelmor_Voice/MeetingTitleRules.h"

#include "Platform/AppIdentityResolver.h"
#include "Platform/ProcessAudioActivity.h"
#include "Platform/WindowList.h"

#include <map>

namespace {

const QString kWebAppInstancePrefix = QStringLiteral("crx_");

} // namespace

MeetingDetectionReader::MeetingDetectionReader(std::shared_ptr<ProcessAudioActivity> audio,
                                               std::shared_ptr<AppIdentityResolver> identities,
                                               std::shared_ptr<WindowList> windows, qint64 ownProcessID)
    : m_audio(std::move(audio))
    , m_identities(std::move(identities))
    , m_windowList(std::move(windows))
    , m_ownProcessID(ownProcessID)
{
}

std::optional<MeetingDetectionSnapshot> MeetingDetectionReader::snapshot()
{
    const std::optional<std::vector<AudioStreamActivity>> streams = m_audio->snapshot();
    if (!streams)
        return std::nullopt;
    m_windows.reset();
    m_mainProcessByProcess.clear();
    m_evidenceByProcess.clear();

    // Owners in ascending order; an application's helper processes count for it, and the
    // first stream's application process names the call.
    std::map<QString, OwnerEntry> owners;
    for (const AudioStreamActivity& stream : *streams) {
        if (!stream.input && !stream.output)
            continue;
        const qint64 processID =
            m_identities->streamProcessID(stream.peerProcessID, stream.claimedProcessID, stream.claimedBinary);
        if (processID <= 0 || processID == m_ownProcessID)
            continue;
        const std::optional<MeetingAppIdentity> identity = MeetingAppIdentity::lookup(m_identities->identifier(processID));
        if (!identity)
            continue;
        const QString owner = identity->candidate.bundleID;
        auto found = owners.find(owner);
        if (found == owners.end()) {
            const qint64 mainProcessID = m_identities->mainProcessID(processID);
            m_mainProcessByProcess.insert(processID, mainProcessID);
            owners.emplace(owner, OwnerEntry { *identity, mainProcessID, stream.input, stream.output });
        } else {
            found->second.input = found->second.input || stream.input;
            found->second.output = found->second.output || stream.output;
        }
    }

    MeetingDetectionSnapshot snapshot;
    for (const auto& [owner, entry] : owners) {
        if (entry.input)
            snapshot.activeMicrophoneOwners.insert(owner);
        else if (entry.identity.kind == MeetingAppKind::browser)
            continue; // a browser only playing is no call and no meeting audio
        snapshot.activeAudioOwners.insert(owner);

        QString callID = owner + QLatin1Char(':') + QString::number(entry.processID);
        const MeetingAppKind kind = entry.identity.kind;
        if (kind == MeetingAppKind::slack || kind == MeetingAppKind::faceTime || kind == MeetingAppKind::browser) {
            const std::optional<Evidence> evidence = windowEvidence(entry.processID, owner, kind);
            m_evidenceByProcess.insert(entry.processID, evidence);
            if (!evidence)
                continue;
            callID += QLatin1Char(':') + evidence->id;
        }
        snapshot.activeCallOwners.insert(owner);
        if (entry.input)
            snapshot.observations.push_back(MeetingObservation { entry.identity.candidate, callID, owner });
    }

    // Titles: from the evidence already found, else (Zoom, Teams) the application's first window.
    for (MeetingObservation& observation : snapshot.observations) {
        const OwnerEntry& entry = owners.at(observation.microphoneOwnerID);
        std::optional<Evidence> evidence;
        if (const auto found = m_evidenceByProcess.constFind(entry.processID); found != m_evidenceByProcess.cend())
            evidence = *found;
        else
            evidence = windowEvidence(entry.processID, observation.candidate.bundleID, entry.identity.kind);
        observation.candidate.windowTitle = evidence ? std::optional<QString>(evidence->title) : std::nullopt;
    }
    return snapshot;
}

std::vector<const WindowInfo*> MeetingDetectionReader::windowsOf(qint64 processID)
{
    if (!m_windows)
        m_windows = m_windowList ? m_windowList->windows() : std::nullopt;
    std::vector<const WindowInfo*> found;
    if (!*m_windows)
        return found;
    for (const WindowInfo& window : **m_windows) {
        if (window.processID <= 0)
            continue;
        auto main = m_mainProcessByProcess.constFind(window.processID);
        if (main == m_mainProcessByProcess.cend())
            main = m_mainProcessByProcess.insert(window.processID, m_identities->mainProcessID(window.processID));
        if (*main == processID)
            found.push_back(&window);
    }
    return found;
}

std::optional<MeetingDetectionReader::Evidence> MeetingDetectionReader::windowEvidence(qint64 processID,
                                                                                     const QString& owner,
                                                                                     MeetingAppKind kind)
{
    const QString key = QString::number(processID) + QLatin1Char(':') + meetingAppKindName(kind);
    const std::vector<const WindowInfo*> windows = windowsOf(processID);

    int examined = 0;
    for (const WindowInfo* window : windows) {
        if (window->instanceName.startsWith(kWebAppInstancePrefix))
            continue; // web apps are examined as web apps below
        if (examined == maxWindowsPerApplication)
            break;
        ++examined;
        if (MeetingTitleRules::matchesMeetingWindow(window->title, kind)) {
            logCorroboration(key, QStringLiteral("matched_window"));
            return Evidence { QString::number(window->windowID), window->title.left(maxTitleLength) };
        }
    }
    if (kind == MeetingAppKind::browser) {
        if (std::optional<Evidence> evidence = webAppEvidence(windows, owner)) {
            logCorroboration(key, QStringLiteral("matched_pwa"));
            return evidence;
        }
    }
    logCorroboration(key, examined > 0 ? QStringLiteral("no_match_windows_%1").arg(examined)
                                       : QStringLiteral("ax_windows_unavailable"));
    return std::nullopt;
}

std::optional<MeetingDetectionReader::Evidence>
MeetingDetectionReader::webAppEvidence(const std::vector<const WindowInfo*>& windows, const QString& owner)
{
    // Browser web apps share the browser's process: each of their windows is one app.
    std::vector<const WindowInfo*> apps;
    for (const WindowInfo* window : windows) {
        if (window->instanceName.startsWith(kWebAppInstancePrefix) && window->instanceName.size() > 4)
            apps.push_back(window);
    }
    auto evidenceOf = [](const WindowInfo* app, const QString& title) {
        return Evidence { QStringLiteral("pwa:") + QString::number(app->windowID), title.left(maxTitleLength) };
    };
    for (const WindowInfo* app : apps) {
        if (!app->title.isEmpty() && MeetingTitleRules::matchesMeetingWindow(app->title, MeetingAppKind::browser))
            return evidenceOf(app, app->title);
    }
    for (const WindowInfo* app : apps) {
        const QString bundleID = owner + QStringLiteral(".app.") + app->instanceName.mid(kWebAppInstancePrefix.size());
        const std::optional<QString> name =
            app->title.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(app->title);
        if (MeetingTitleRules::isMeetingPWA(name, bundleID))
            return evidenceOf(app, name ? *name : QStringLiteral("Web Call"));
    }
    return std::nullopt;
}

void MeetingDetectionReader::logCorroboration(const QString& key, const QString& state)
{
    const auto found = m_lastLoggedCorroboration.constFind(key);
    if (found != m_lastLoggedCorroboration.cend() && *found == state)
        return;
    m_lastLoggedCorroboration.insert(key, state);
    // Titles never go into the log: they name people and meetings.
    m_log.notice(QStringLiteral("corroboration"), { { QStringLiteral("key"), key }, { QStringLiteral("state"), state } });
}
