#pragma once

#include "Platform/PermissionProbe.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The permissions of a Linux session: a usable PulseAudio source for the microphone,
// an answering AT-SPI bus with accessibility switched on ("IsEnabled", or a screen
// reader) for accessibility — Qt and Chromium applications show their fields only then —
// and an X11 display with XInput2 and XTest for input monitoring.
//
// Each check talks to a server, so answers come from a cache that a worker thread
// refreshes: the first question waits for the first check (at most
// `firstAnswerTimeoutSeconds`; the checks start when the probe is made), later ones
// answer at once and start a refresh when the answer is older than `maxAgeSeconds`.
// A permission lost or granted meanwhile shows that much later: the permission monitor
// asks every second, so a grant shows at its next question but one.
class LinuxPermissionProbe final : public PermissionProbe {
public:
    static constexpr double maxAgeSeconds = 0.5;
    static constexpr double firstAnswerTimeoutSeconds = 3.0;

    struct Targets {
        QString pulseServer; // empty: the user's own server
        QByteArray display; // empty: $DISPLAY
        QString sessionBus; // address; empty: the session bus
    };

    explicit LinuxPermissionProbe(Targets targets = Targets());
    ~LinuxPermissionProbe() override;

    bool microphoneAuthorized() override;
    bool accessibilityTrusted() override;
    bool inputMonitoringAvailable() override;
    bool systemAudioAvailable() override;
    // Turns the accessibility bus's "IsEnabled" setting on from a worker (toolkits such
    // as Qt expose their applications only then), then checks again.
    void requestAccessibility() override;

    // The checks themselves; each blocks for a server's answer (bounded).
    static bool checkMicrophone(const QString& pulseServer);
    // The sound server's default sink has a monitor source.
    static bool checkSystemAudio(const QString& pulseServer);
    // The accessibility bus answers and accessibility is switched on.
    static bool checkAccessibility(const QString& sessionBus = {});
    static bool checkAccessibilityBus(const QString& sessionBus = {});
    // The accessibility bus's service (its "org.a11y.Status" properties).
    static QString accessibilityService() { return QStringLiteral("org.a11y.Bus"); }
    // Whether "IsEnabled" or "ScreenReaderEnabled" is on; false when unreadable.
    static bool checkAccessibilityEnabled(const QString& service = accessibilityService(),
                                          const QString& sessionBus = {});
    // Sets "IsEnabled"; false when the service refused or did not answer.
    static bool enableAccessibility(const QString& service = accessibilityService(), const QString& sessionBus = {});
    static bool checkInputMonitoring(const QByteArray& display);

private:
    struct State;
    enum class Kind { microphone, accessibility, input, systemAudio };
    bool answer(Kind kind);
    // With the state's lock held.
    static void startCheck(const std::shared_ptr<State>& state, Kind kind);

    std::shared_ptr<State> m_state;
};
