#pragma once

#include <QString>
#include <QUrl>

// The rules for backend addresses that every client of the engine follows.
class BackendURL {
public:
    BackendURL() = delete;

    // `relativePath` appended to the base URL's own path as further components:
    // "https://h/v1" + "api/usage" gives "https://h/v1/api/usage". Query and fragment
    // of the base are kept.
    static QUrl appending(const QUrl& base, const QString& relativePath);

    // Whether a bearer token or session secret may be sent to `url`: https and wss
    // always, http and ws only to a loopback host (local test servers).
    static bool mayCarryCredentials(const QUrl& url);
    static bool isLoopbackHost(const QString& host);

    // Same scheme, host and port (default ports filled in).
    static bool sameOrigin(const QUrl& a, const QUrl& b);
};
