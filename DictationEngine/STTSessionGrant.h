#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The backend's answer to a speech session request: where the realtime connection
// goes, the credential it presents and how the session is set up. Decoded with the
// JSON member names as written; unknown members are ignored.
//
// `clientSecret` is a credential: never log it, and send it only where
// `BackendURL::mayCarryCredentials` allows.
struct STTSessionGrant {
    struct Session {
        std::optional<QString> delay;
        QString prompt;
        QStringList keywords;
        QStringList languages;

        bool operator==(const Session&) const = default;
    };

    struct Replacement {
        QString from;
        QString to;

        bool operator==(const Replacement&) const = default;
    };

    // How the engine reaches the speech service for this grant.
    enum class Transport {
        Direct,     // no "transport": the realtime websocket at `url`
        Relay,      // "relay-v1": the backend's relay at `url`
        BoundedPCM, // "bounded-pcm-v1": segment uploads to the backend
    };

    static QString relayTransportName() { return QStringLiteral("relay-v1"); }
    static QString boundedTransportName() { return QStringLiteral("bounded-pcm-v1"); }

    QString clientSecret;                           // "client_secret"
    double expiresAt = 0;                           // "expires_at", as the backend states it
    QUrl url;                                       // "url"
    QString model;                                  // "model"
    Session session;                                // "session"
    std::optional<QList<Replacement>> replacements; // "replacements", may be absent
    std::optional<QString> transport;               // "transport", may be absent

    bool operator==(const STTSessionGrant&) const = default;

    // Throws `DecodingError` when a required member is missing or of another type.
    static STTSessionGrant fromJson(const QJsonObject& object);
    // The same for an answer body; a body that is not a JSON object throws `DecodingError`.
    static STTSessionGrant fromJson(const QByteArray& body);

    // The transport this grant names; any other value throws the FailureCode
    // "unsupported_transport".
    Transport transportKind() const;
};
