#pragma once

#include <QByteArray>

class AppSession;

// Points this process at a test session's bus until it ends, then back at the run's: the
// keyring writes made meanwhile and the applications started meanwhile (they inherit the
// environment) use the session's bus.
class ScopedSessionBus {
public:
    enum class AccessibilityBus {
        // AT_SPI_BUS_ADDRESS stays as the run has it.
        kept,
        // AT_SPI_BUS_ADDRESS is unset, so the accessibility bus is found through the session's bus.
        fromSessionBus,
    };

    explicit ScopedSessionBus(const AppSession& session, AccessibilityBus accessibility = AccessibilityBus::kept);
    ~ScopedSessionBus();
    ScopedSessionBus(const ScopedSessionBus&) = delete;
    ScopedSessionBus& operator=(const ScopedSessionBus&) = delete;

private:
    QByteArray m_runBus;
    QByteArray m_runAccessibilityBus;
    AccessibilityBus m_accessibility;
};
