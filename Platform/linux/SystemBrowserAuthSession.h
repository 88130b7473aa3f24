#pragma once

#include "Platform/WebAuthSession.h"

#include <QUrl>

// The sign-in page in the user's default browser. A desktop browser cannot hand the
// final link back to us: it opens the application's URL scheme, and that link reaches
// the account service through the URL-scheme handler. So this session never completes
// by itself, and it cannot close the browser's tab when cancelled.
class SystemBrowserAuthSession final : public WebAuthSession {
public:
    explicit SystemBrowserAuthSession(QUrl startURL);

    bool start() override;
    void cancel() override {}

    // The factory the application gives the account service.
    static std::unique_ptr<WebAuthSession> make(const QUrl& startURL, const QString& callbackScheme,
                                                Completion completion);
    // Opens `url` in the default browser; answers whether the desktop took it.
    static bool openInBrowser(const QUrl& url);

private:
    QUrl m_startURL;
};
