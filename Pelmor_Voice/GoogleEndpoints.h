#pragma once

#include <QString>
#include <QUrl>

#include <optional>

struct BuildSettings;

// Where Google's sign-in and Calendar API are reached. The origins are build settings
// (PV_GOOGLE_ACCOUNTS_URL, PV_GOOGLE_TOKEN_URL, PV_GOOGLE_CALENDAR_API_URL); the paths
// are Google's. A development run may send all three to one other base through
// "PELMOR_VOICE_GOOGLE_BASE_URL" (the tests' loopback server), taken only for https or
// for http on a loopback host, as the backend override is.
struct GoogleEndpoints {
    QUrl authorization; // ".../o/oauth2/v2/auth"
    QUrl token;         // ".../token"
    QUrl issuer;        // the accounts origin
    QUrl calendarAPI;   // ".../calendar/v3/": request paths are appended

    bool operator==(const GoogleEndpoints&) const = default;

    static QString overrideVariableName() { return QStringLiteral("PELMOR_VOICE_GOOGLE_BASE_URL"); }

    // Every endpoint under one base: "http://127.0.0.1:9/g" gives ".../g/token" and so on.
    static GoogleEndpoints under(const QUrl& base);
    // The build's endpoints; an origin that does not parse leaves its endpoint empty, and
    // nothing is then sent there.
    static GoogleEndpoints fromBuild(const BuildSettings& settings);
    // The build's endpoints, or an acceptable development override from the environment.
    static GoogleEndpoints effective();
};
