/*
 * Turns one read of per-process audio activity into a detection snapshot. Streams merge into one
 * entry per meeting application, which marks microphone, audio and call owners and yields
 * observations with a callID and a title. Slack, FaceTime and browser calls need evidence from
 * windowEvidence, which tries window titles, then browser tabs through the accessibility tree
 * under a shared time budget, then web-app windows. The window list, main-process map, evidence
 * and budget are caches that snapshot resets first, so they hold only for the snapshot in
 * progress.
 */
#include "Pelmor_Voice/MeetingDetectionReader.h"

#include "Pelmor_Voice/MeetingTitleRules.h"

#include "Platform/AccessibleWindowTree.h"
#include "Platform/AppIdentityResolver.h"
#include "Platform/InstalledWebApps.h"
#include "Platform/ProcessAudioActivity.h"
#include "Platform/WindowList.h"

#include <map>

namespace {

// Web-app windows carry this instance-name prefix; the rest of the name is the app id used to look
// up its launcher name.
const QString kWebAppInstancePrefix = QStringLiteral("crx_");

} // namespace

// The audio source and identity resolver are used without null checks. An absent window list,
// accessibility tree or web-app source only removes the evidence it would give.
MeetingDetectionReader::MeetingDetectionReader(std::shared_ptr<ProcessAudioActivity> audio,
                                               std::shared_ptr<AppIdentityResolver> identities,
                                               std::shared_ptr<WindowList> windows, qint64 ownProcessID,
                                               std::shared_ptr<AccessibleWindowTree> accessibility,
                                               std::shared_ptr<InstalledWebApps> webApps)
    : m_audio(std::move(audio))
    , m_identities(std::move(identities))
    , m_windowList(std::move(windows))
    , m_ownProcessID(ownProcessID)
    , m_accessibility(std::move(accessibility))
    , m_webApps(std::move(webApps))
{
}

std::optional<MeetingDetectionSnapshot> MeetingDetectionReader::snapshot()
{
    // No audio answer gives no snapshot at all, unlike an empty snapshot when nothing plays.
    const std::optional<std::vector<AudioStreamActivity>> streams = m_audio->snapshot();
    if (!streams)
        return std::nullopt;
    // Clearing the caches makes each snapshot read the window list at most once and gives its
    // accessibility questions a fresh budget.
    m_windows.reset();
    m_mainProcessByProcess.clear();
    m_evidenceByProcess.clear();
    m_accessibilityBudget.reset();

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
        // Only an owner's first stream fixes its main process and thus its callID. Later streams
        // of the same application only widen the flags, so a helper recording plus a helper
        // playing give one entry with input and output both set.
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

        // For main process 812 the callID is owner + ":812". Evidence-checked kinds append the
        // evidence id, e.g. ":812:40" for window 40, so another window or tab makes another call.
        QString callID = owner + QLatin1Char(':') + QString::number(entry.processID);
        const MeetingAppKind kind = entry.identity.kind;
        if (kind == MeetingAppKind::slack || kind == MeetingAppKind::faceTime || kind == MeetingAppKind::browser) {
            const std::optional<Evidence> evidence = windowEvidence(entry.processID, owner, kind);
            // Caching the result, absence included, lets the title pass reuse it instead of
            // searching windows or tabs again.
            m_evidenceByProcess.insert(entry.processID, evidence);
            if (!evidence)
                continue;
            callID += QLatin1Char(':') + evidence->id;
        }
        // Output-only applications still count as call owners but give no observation; only
        // microphone input leads to an offer.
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
        // Each window's process is reduced to its main process, cached for the snapshot, so
        // windows of helper processes count for the application. The pointers point into the
        // cached list and stay valid only until the next snapshot resets it.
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
        // Web-app windows are skipped before the limit check, so they never use up the
        // maxWindowsPerApplication ordinary windows tested. The first matching title wins, with
        // its window id as the evidence id.
        if (examined == maxWindowsPerApplication)
            break;
        ++examined;
        if (MeetingTitleRules::matchesMeetingWindow(window->title, kind)) {
            logCorroboration(key, QStringLiteral("matched_window"));
            return Evidence { QString::number(window->windowID), window->title.left(maxTitleLength) };
        }
    }
    // Window titles need no accessibility; the tabs behind them do.
    bool trusted = true;
    // With no tree or an expired budget, `trusted` stays true, so the log then reports the windows
    // tested rather than refused access.
    if (kind == MeetingAppKind::browser && m_accessibility && !accessibilityBudget().hasExpired()) {
        trusted = m_accessibility->isAvailable(accessibilityBudget());
        if (trusted) {
            if (std::optional<Evidence> evidence = tabEvidence(processID, windows)) {
                logCorroboration(key, QStringLiteral("matched_tab"));
                return evidence;
            }
        }
    }
    if (kind == MeetingAppKind::browser) {
        if (std::optional<Evidence> evidence = webAppEvidence(windows, owner)) {
            logCorroboration(key, QStringLiteral("matched_pwa"));
            return evidence;
        }
    }
    // Two ordinary windows tested without a match, for example, log no_match_windows_2.
    if (!trusted)
        logCorroboration(key, QStringLiteral("ax_untrusted"));
    else
        logCorroboration(key, examined > 0 ? QStringLiteral("no_match_windows_%1").arg(examined)
                                           : QStringLiteral("ax_windows_unavailable"));
    return std::nullopt;
}

QDeadlineTimer MeetingDetectionReader::accessibilityBudget()
{
    // The budget is made on first use, so it starts at the snapshot's first accessibility check,
    // not with the snapshot; a budget of 0.5 s becomes a 500 ms deadline.
    if (!m_accessibilityBudget)
        m_accessibilityBudget = QDeadlineTimer(qint64(m_accessibilityBudgetSeconds * 1000.0), Qt::PreciseTimer);
    return *m_accessibilityBudget;
}

QDeadlineTimer MeetingDetectionReader::questionDeadline(double seconds)
{
    // A question never outlives the budget: a 0.2 s question with 0.1 s of budget left ends when
    // the budget does.
    const QDeadlineTimer question(qint64(seconds * 1000.0), Qt::PreciseTimer);
    const QDeadlineTimer budget = accessibilityBudget();
    return question < budget ? question : budget;
}

std::optional<MeetingDetectionReader::Evidence>
MeetingDetectionReader::tabEvidence(qint64 processID, const std::vector<const WindowInfo*>& windows)
{
    const std::optional<std::vector<AccessibleTreeNode>> accessibleWindows =
        m_accessibility->windows(processID, maxWindowsPerApplication, questionDeadline(windowTimeoutSeconds));
    if (!accessibleWindows)
        return std::nullopt;
    for (const AccessibleTreeNode& window : *accessibleWindows) {
        // Once the budget runs out, later windows go unsearched on this tick.
        if (accessibilityBudget().hasExpired())
            break;
        int visited = 0;
        QStringList titles;
        collectTabTitles(window, 0, visited, titles);
        for (const QString& title : std::as_const(titles)) {
            if (!MeetingTitleRules::isBrowserMeetingTitle(title))
                continue;
            // The call is the window's: its XID when the display shows a window of that
            // title, so a tab and its window's title name the same call.
            QString id = QString::number(qHash(window.busName + window.objectPath, size_t(0)));
            for (const WindowInfo* shown : windows) {
                if (!window.name.isEmpty() && shown->title == window.name) {
                    id = QString::number(shown->windowID);
                    break;
                }
            }
            return Evidence { id, title.left(maxTitleLength) };
        }
    }
    return std::nullopt;
}

void MeetingDetectionReader::collectTabTitles(const AccessibleTreeNode& element, int depth, int& visited,
                                              QStringList& titles)
{
    // Every element reached counts as visited, documents and tabs included, so the element limit
    // also caps nodes that are only inspected.
    if (depth > maxTabDepth || visited >= maxTabElements || titles.size() >= maxTabTitles
        || accessibilityBudget().hasExpired())
        return;
    ++visited;
    if (element.kind == AccessibleTreeNode::Kind::document)
        return; // page content is never searched
    if (element.kind == AccessibleTreeNode::Kind::pageTab) {
        if (!element.name.isEmpty())
            titles.append(element.name);
        return; // nor what is inside a tab
    }
    // No answer for the children ends this branch only; its siblings are still walked.
    const std::optional<std::vector<AccessibleTreeNode>> children =
        m_accessibility->children(element, maxTabChildren, questionDeadline(elementTimeoutSeconds));
    if (!children)
        return;
    for (const AccessibleTreeNode& child : *children) {
        if (visited >= maxTabElements || titles.size() >= maxTabTitles)
            break;
        collectTabTitles(child, depth + 1, visited, titles);
    }
}

std::optional<MeetingDetectionReader::Evidence>
MeetingDetectionReader::webAppEvidence(const std::vector<const WindowInfo*>& windows, const QString& owner)
{
    // Browser web apps share the browser's process: each of their windows is one app.
    std::vector<const WindowInfo*> apps;
    for (const WindowInfo* window : windows) {
        // At least one character of app id must follow the four-character prefix.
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
        const QString appID = app->instanceName.mid(kWebAppInstancePrefix.size());
        // The owner plus ".app." and the app id form a per-app identifier for the PWA rules.
        const QString bundleID = owner + QStringLiteral(".app.") + appID;
        const std::optional<QString> title =
            app->title.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(app->title);
        // The app's own name is its launcher's; without one, its title stands in.
        std::optional<QString> name = m_webApps ? m_webApps->name(appID) : std::nullopt;
        if (!name)
            name = title;
        if (MeetingTitleRules::isMeetingPWA(name, bundleID))
            return evidenceOf(app, title ? *title : name ? *name : QStringLiteral("Web Call"));
    }
    return std::nullopt;
}

void MeetingDetectionReader::logCorroboration(const QString& key, const QString& state)
{
    const auto found = m_lastLoggedCorroboration.constFind(key);
    // An outcome repeated on every tick is logged once, until the key's state changes.
    if (found != m_lastLoggedCorroboration.cend() && *found == state)
        return;
    m_lastLoggedCorroboration.insert(key, state);
    // Titles never go into the log: they name people and meetings.
    m_log.notice(QStringLiteral("corroboration"), { { QStringLiteral("key"), key }, { QStringLiteral("state"), state } });
}
