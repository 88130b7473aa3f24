#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// A browser that shows one sign-in page. The page ends on a link with the application's
// URL scheme; a session that can see that link hands it back through its completion.
// A session that cannot (the system browser) leaves the link to the URL-scheme handler.
class WebAuthSession {
public:
    enum class Error {
        None,
        UserCancelled, // the user closed the sign-in window
        Failed,        // the session could not show the page or broke off
    };

    // The link the page ended on (empty when none) or why the session ended without one.
    // May be called on any thread, and also after `cancel()`.
    using Completion = std::function<void(const QString& callbackLink, Error error)>;

    // Makes a session for a start page and the callback scheme it ends on.
    using Factory = std::function<std::unique_ptr<WebAuthSession>(const QUrl& startURL, const QString& callbackScheme,
                                                                  Completion completion)>;

    virtual ~WebAuthSession() = default;

    // Shows the page; answers false when it could not be shown.
    virtual bool start() = 0;
    // Closes the page when the session can; its completion may still arrive.
    virtual void cancel() = 0;
};
