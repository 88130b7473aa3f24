#include "ScopedSessionBus.h"

#include "AppSession.h"

ScopedSessionBus::ScopedSessionBus(const AppSession& session, AccessibilityBus accessibility)
    : m_runBus(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    , m_runAccessibilityBus(qgetenv("AT_SPI_BUS_ADDRESS"))
    , m_accessibility(accessibility)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.busAddress().toUtf8());
    if (m_accessibility == AccessibilityBus::fromSessionBus)
        qunsetenv("AT_SPI_BUS_ADDRESS");
}

ScopedSessionBus::~ScopedSessionBus()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_runBus);
    if (m_accessibility == AccessibilityBus::fromSessionBus && !m_runAccessibilityBus.isEmpty())
        qputenv("AT_SPI_BUS_ADDRESS", m_runAccessibilityBus);
}
