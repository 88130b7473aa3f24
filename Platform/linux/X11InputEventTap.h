#pragma once

#include "Platform/InputEventTap.h"
#include "Platform/linux/X11InputTranslator.h"

#include <QByteArray>
#include <QSet>

#include <atomic>
#include <memory>
#include <mutex>

class Clock;
class QThread;
class SyntheticInputLedger;
class X11Connection;

// The input tap on X11: XInput2 raw key and button events of every master device,
// selected on the root window and read on the thread "Pelmor Roduv input events".
// Raw events reach every client that selects them, whoever holds a grab. They carry no
// modifier state: the held modifiers come from the keys seen down, Caps Lock's lock from
// the keyboard's XKB state.
//
// Swallowed buttons are held by passive grabs on the root window, made on a second
// connection of our own (the grabbing client gets no raw events for what it grabbed),
// for the button without modifiers in every CapsLock and NumLock variant: a press
// with Shift, Control, Alt, Super or AltGr is not grabbed and passes through.
class X11InputEventTap final : public InputEventTap {
public:
    // The input thread's name (the system shows the first 15 characters).
    static QString threadName() { return QStringLiteral("Pelmor Roduv input events"); }

    // `clock` places the server's timestamps in uptime; `displayName` empty: $DISPLAY.
    explicit X11InputEventTap(const Clock& clock, QByteArray displayName = {});
    X11InputEventTap(const Clock& clock, QByteArray displayName, SyntheticInputLedger& ledger);
    ~X11InputEventTap() override;
    X11InputEventTap(const X11InputEventTap&) = delete;
    X11InputEventTap& operator=(const X11InputEventTap&) = delete;

    bool install(quint64 mask, Handler handler) override;
    void setSwallowedButtons(const QSet<qint64>& buttons) override;
    void stop() override;
    quint64 currentFlags() const override { return m_flags.load(std::memory_order_acquire); }

private:
    // Input thread.
    void run();
    void readEvents();
    void handleGenericEvent(void* cookie);
    void loadKeymap();
    void findXTestDevices();
    void applyGrabs();
    void wake();

    const Clock& m_clock;
    QByteArray m_displayName;
    SyntheticInputLedger& m_ledger;

    std::unique_ptr<X11Connection> m_events; // raw events; the input thread's once started
    std::unique_ptr<X11Connection> m_grabs; // passive grabs; the input thread's once started
    int m_xinputOpcode = 0;
    int m_xkbEventBase = -1;
    int m_wakeFd = -1;
    std::unique_ptr<QThread> m_thread;
    bool m_stopped = false;

    Handler m_handler;
    quint64 m_mask = 0;
    X11InputTranslator m_translator;
    QSet<int> m_grabbedXButtons; // input thread
    unsigned m_numLockMask = 0;

    std::mutex m_lock; // guards the two below
    QSet<qint64> m_swallowed;
    bool m_grabsChanged = false;

    std::atomic<bool> m_quit { false };
    std::atomic<quint64> m_flags { 0 };
};
