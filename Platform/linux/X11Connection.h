#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <memory>

struct _XDisplay;

// One connection to the X server that never ends the process: protocol errors are
// logged (or caught by an `X11Connection::ErrorTrap`) instead of Xlib's default exit,
// and a lost server marks the connection broken instead of exiting.
class X11Connection {
public:
    // Catches the protocol errors of one connection while it lives.
    class ErrorTrap {
    public:
        explicit ErrorTrap(X11Connection& connection);
        ~ErrorTrap();
        ErrorTrap(const ErrorTrap&) = delete;
        ErrorTrap& operator=(const ErrorTrap&) = delete;

        // Waits until the server has answered every request made so far (errors come
        // late), then answers the error codes caught, oldest first.
        QList<int> sync();

    private:
        X11Connection& m_connection;
    };

    // Opens `displayName` (empty: $DISPLAY); null when no server answers.
    static std::unique_ptr<X11Connection> open(const QByteArray& displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return m_display; }
    // The server went away; every later call on the display is useless.
    bool isBroken() const { return m_broken.load(std::memory_order_acquire); }
    int fileDescriptor() const;

private:
    explicit X11Connection(_XDisplay* display);
    friend struct X11ConnectionHandlers;

    _XDisplay* m_display = nullptr;
    std::atomic<bool> m_broken { false };
};
