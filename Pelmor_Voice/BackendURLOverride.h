#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// A development run may point the program at another backend through the environment
// variable "PELMOR_VOICE_API_BASE_URL" (the tests point it at their loopback server).
// Only an https address, or an http one on the loopback host, is taken: tokens never
// travel in clear text off the machine.
class BackendURLOverride {
public:
    BackendURLOverride() = delete;

    static QString variableName() { return QStringLiteral("PELMOR_VOICE_API_BASE_URL"); }

    // The address the text names, or nothing when it is empty or not acceptable.
    static std::optional<QUrl> parse(const QString& text);
    // The build's base URL, replaced by an acceptable override from the environment.
    static std::optional<QUrl> effectiveBaseURL();
};
