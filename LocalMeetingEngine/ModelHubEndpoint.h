#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where model setup downloads from: the build's hub address, or for a development run
// the address in the environment variable "PELMOR_VOICE_MODEL_HUB_URL" (the tests and a
// local trial point it at a loopback hub). Only an https address, or an http one on the
// loopback host, is taken, as for the backend's override.
class ModelHubEndpoint {
public:
    ModelHubEndpoint() = delete;

    static QString variableName() { return QStringLiteral("PELMOR_VOICE_MODEL_HUB_URL"); }

    // The address the text names, or nothing when it is empty or not acceptable.
    static std::optional<QUrl> parse(const QString& text);
    // The acceptable override from the environment, else the build's address as it is
    // (the hub client refuses it before any request when it is not acceptable).
    static QUrl effective();
};
