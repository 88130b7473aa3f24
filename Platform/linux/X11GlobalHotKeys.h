#pragma once

#include "Platform/GlobalHotKeys.h"

#include <QByteArray>
#include <QHash>

#include <memory>

class Clock;
class QSocketNotifier;
class X11Connection;

// Hot keys on X11: a passive key grab on the root window for the key with exact
// modifiers, in every CapsLock and NumLock variant. A combination another client
// has grabbed is refused with BadAccess, which the server reports late: every variant
// is grabbed under an error trap and the answer waits for the server (`XSync`).
//
// Events are read on the main thread from the connection's socket. Auto-repeat is
// made detectable, so holding a hot key gives one press and one release.
class X11GlobalHotKeys final : public GlobalHotKeys {
public:
    explicit X11GlobalHotKeys(const Clock& clock, QByteArray displayName = {});
    ~X11GlobalHotKeys() override;
    X11GlobalHotKeys(const X11GlobalHotKeys&) = delete;
    X11GlobalHotKeys& operator=(const X11GlobalHotKeys&) = delete;

    void setHandler(Handler handler) override;
    int registerHotKey(quint32 id, quint16 keyCode, quint32 modifiers) override;
    void unregisterHotKey(quint32 id) override;

    // Reads the events waiting on the connection now (the socket notifier does it
    // when the event loop runs).
    void processEvents();

private:
    struct Grab {
        int xKeyCode = 0;
        unsigned xModifiers = 0;
    };

    bool ensureConnection();
    unsigned xModifiersFor(quint32 modifiers) const;
    QList<unsigned> lockVariants() const;
    void ungrab(const Grab& grab);

    const Clock& m_clock;
    QByteArray m_displayName;
    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_connectionFailed = false;
    unsigned m_altMask = 0;
    unsigned m_superMask = 0;
    unsigned m_numLockMask = 0;

    Handler m_handler;
    QHash<quint32, Grab> m_grabs;
    QHash<int, quint32> m_pressed; // X key code held down → hot-key id
};
