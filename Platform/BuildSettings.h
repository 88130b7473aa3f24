#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The settings compiled into the program from the build's CMake options
// (PV_API_BASE_URL, PV_URL_SCHEME, ...). An empty text means "not set".
struct BuildSettings {
    QString apiBaseURLText;  // PVAPIBaseURL: the backend base URL as configured
    QString urlScheme;       // PVURLScheme: the application's own URL scheme
    QString gidClientID;     // GIDClientID: the Google OAuth client identifier
    // Where Google's sign-in and Calendar API live: origins (or bases) that the fixed
    // paths are appended to.
    QString googleAccountsURL;    // the authorization endpoint and the issuer
    QString googleTokenURL;       // the token endpoint
    QString googleCalendarAPIURL; // the Calendar API
    QString updatePublicKey; // public key that signs the update feed
    QString identifier;      // the application identifier
    QString displayName;     // name shown to the user
    QString shortVersion;    // version shown to the user
    QString build;           // build number
    // PV_DEFAULT_BACKEND_URL: the built-in backend for anonymous statistics when no
    // backend is configured; only an https address counts
    QString defaultBackendURLText;
    QString updateFeedURL;    // the stable update feed
    QString updateBetaOrigin; // where the beta feed ("/appcast-beta.xml") lives
    QString releaseNotesURL;  // the release notes site
    // On-device models: the model hub's base address and the repositories of the Whisper
    // checkpoint and of the speaker models (also their folders below the model folder).
    QString modelHubEndpoint;
    QString whisperModelRepository;
    QString speakerModelRepository;

    bool operator==(const BuildSettings&) const = default;

    // The values this program was built with.
    static const BuildSettings& current();

    // The backend base URL: the configured text when it is not empty and parses as an
    // absolute URL with a host; nothing otherwise, which callers treat as "not configured".
    // The text is taken as is, without trimming.
    std::optional<QUrl> apiBaseURL() const;
    // The built-in backend: the text parsed as for `apiBaseURL`, and only when its scheme
    // is https; nothing otherwise.
    std::optional<QUrl> defaultBackendURL() const;
};
