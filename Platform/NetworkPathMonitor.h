#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The machine's network path as the engine compares it: whether it can reach the
// network, over which kinds of interface. Two paths are the same when their
// signatures are.
struct NetworkPath {
    enum class Status {
        satisfied, // the network is reachable
        unsatisfied, // no usable path
        requiresConnection, // reachable only after a connection is made (or only locally)
    };

    Status status = Status::unsatisfied;
    // Kinds of the available interfaces, in the order the system lists them:
    // "wifi", "cellular", "wiredEthernet", "loopback", "other".
    QStringList interfaceTypes;

    bool isSatisfied() const { return status == Status::satisfied; }
    // "satisfied|wifi,wiredEthernet": only compared with other signatures.
    QString signature() const;
    static QString statusName(Status status);

    bool operator==(const NetworkPath&) const = default;
};

// Tells its handler about the machine's network path: once soon after `start` with the
// current path, then at every change. Main thread only; the handler runs there.
class NetworkPathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;

    // Starts reporting to `handler`; a monitor is started once.
    virtual void start(Handler handler) = 0;
    // Stops for good: the handler is not called again, not even for a report already
    // under way.
    virtual void cancel() = 0;
};
