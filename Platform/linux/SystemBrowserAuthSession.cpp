#include "Platform/linux/SystemBrowserAuthSession.h"

#include <QDesktopServices>

SystemBrowserAuthSession::SystemBrowserAuthSession(QUrl startURL)
    : m_startURL(std::move(startURL))
{
}

bool SystemBrowserAuthSession::start()
{
    return openInBrowser(m_startURL);
}

std::unique_ptr<WebAuthSession> SystemBrowserAuthSession::make(const QUrl& startURL, const QString&, Completion)
{
    return std::make_unique<SystemBrowserAuthSession>(startURL);
}

bool SystemBrowserAuthSession::openInBrowser(const QUrl& url)
{
    // Only web pages: a start URL is always http(s), and nothing else may be launched from here.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    // Starts xdg-open detached; it does not wait for the browser.
    return QDesktopServices::openUrl(url);
}
