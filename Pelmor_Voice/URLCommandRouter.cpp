/*
 * Splits incoming links into other-scheme and own-scheme ones and dispatches the own ones by host
 * and path to the callbacks in Targets, using Collaborators for settings, session flags, sign-in
 * and bringing the application forward. Every target is optional, and an unset one turns its route
 * into nothing. The diagnostics setting is read again for each routed link.
 */
#include "Pelmor_Voice/URLCommandRouter.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/ContainedFolder.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Platform/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrlQuery>

URLCommandRouter::URLCommandRouter(Collaborators collaborators, Targets targets, QObject* parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
    , m_targets(std::move(targets))
{
}

bool URLCommandRouter::diagnosticsOn() const
{
    // An unset setting counts as off.
    return m_c.defaults.boolValue(diagnosticsKey(), false);
}

void URLCommandRouter::openLinks(const QStringList& links)
{
    const QString scheme = m_c.appScheme.toLower();
    // The scheme comparison ignores case; a URL with no scheme is never our own, even when
    // appScheme is empty.
    const auto isOwn = [&scheme](const QUrl& url) { return !url.scheme().isEmpty() && url.scheme().toLower() == scheme; };
    for (const QString& link : links) {
        // The application comes forward only when the redirect handler reports a completed
        // sign-in.
        if (!isOwn(QUrl(link))) {
            if (m_targets.googleRedirect && m_targets.googleRedirect(link) && m_c.activate)
                m_c.activate();
        }
    }
    // A second pass, so every foreign link is handled before any of our own, whatever their order
    // in the list.
    for (const QString& link : links) {
        const QUrl url(link);
        if (isOwn(url))
            route(url, link);
    }
}

void URLCommandRouter::open(const QList<QUrl>& urls)
{
    QStringList links;
    // Fully encoded, so each string parses back to the same URL in openLinks.
    for (const QUrl& url : urls)
        links.append(url.toString(QUrl::FullyEncoded));
    openLinks(links);
}

void URLCommandRouter::route(const QUrl& url, const QString& link)
{
    const QString host = url.host();
    const QString path = url.path();
    const bool diagnostic = host == QStringLiteral("diagnostic");
    const bool settingOn = diagnosticsOn();

    // wake, connected and auth act whatever the diagnostics setting and the session flags say; the
    // first three diagnostic routes need the setting but ignore the session flags.
    if (host == QStringLiteral("wake")) {
        if (m_targets.wake)
            m_targets.wake(link);
        return;
    }
    if (diagnostic && settingOn && path == QStringLiteral("/handsfree")) {
        if (m_targets.diagnosticInsert)
            m_targets.diagnosticInsert(url);
        return;
    }
    if (diagnostic && settingOn && path == QStringLiteral("/handsfreebench")) {
        // The benchmark reads and writes the folder it is given: only our own.
        const QString folder = queryItemValue(QStringLiteral("dir"), url).value_or(QString());
        // A missing "dir" becomes an empty name, which goes to the containment check like any
        // other.
        if (m_targets.wakeBenchmark && folderInside(folder, m_c.applicationFolder))
            m_targets.wakeBenchmark(url);
        return;
    }
    if (diagnostic && settingOn && path == QStringLiteral("/meeting")) {
        if (m_targets.meetingDiagnostic)
            m_targets.meetingDiagnostic(url);
        return;
    }
    if (host == QStringLiteral("connected")) {
        if (!m_targets.connectionRefreshers)
            return;
        // The application is brought forward before each refresher runs, not once for all.
        for (const std::function<void()>& refresh : m_targets.connectionRefreshers()) {
            if (m_c.activate)
                m_c.activate();
            refresh();
        }
        return;
    }
    if (host == QStringLiteral("auth")) {
        signInCallback(url);
        return;
    }
    // Every remaining route needs the diagnostic host, the setting on and dictation not blocked;
    // an unknown host also ends here.
    if (!diagnostic || !settingOn || m_c.flags.blocksDictation())
        return;
    if (path == QStringLiteral("/tryit")) {
        if (m_targets.tryIt)
            m_targets.tryIt(url);
        return;
    }
    // Without authorization or a base URL this path falls through to the dictation benchmark
    // below.
    if (path == QStringLiteral("/tidyfixture")) {
        const std::optional<QUrl> baseURL = m_c.apiBaseURL ? m_c.apiBaseURL() : std::nullopt;
        if (m_c.auth().isAuthorized() && baseURL) {
            if (m_targets.tidyFixture)
                m_targets.tidyFixture(*baseURL);
            return;
        }
    }
    // Every diagnostic path not matched above ends here.
    if (m_targets.dictationBenchmark)
        m_targets.dictationBenchmark(url);
}

void URLCommandRouter::signInCallback(const QUrl& url)
{
    // The account service checks the state and the scheme; a link of no waiting attempt is ignored.
    m_c.auth().handleSignInCallback(url.toString(QUrl::FullyEncoded));
    if (m_c.activate)
        m_c.activate();
}

std::optional<QString> URLCommandRouter::queryItemValue(const QString& name, const QUrl& url)
{
    if (!url.hasQuery())
        return std::nullopt;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == name)
            return value.isNull() ? std::nullopt : std::optional<QString>(value);
    }
    return std::nullopt;
}

std::optional<QString> URLCommandRouter::folderInside(const QString& named, const QString& root)
{
    return ContainedFolder::resolve(named, root);
}
