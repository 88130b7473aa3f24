#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>

// One running copy of the program per user session. The first copy owns a well-known
// name; a later copy hands its URL arguments and an activation to that one and ends.
class SingleInstance {
public:
    enum class Claim {
        primary, // this copy runs
        secondary, // another copy owns the name
    };
    // Called on the main thread for each hand-over a later copy sends.
    using ActivationHandler = std::function<void(const QStringList& urls)>;
    // Called on the main thread for each request to start dictation at the text cursor,
    // from a later copy or any other program of the user's session.
    using StartDictationHandler = std::function<void()>;

    virtual ~SingleInstance() = default;

    // Tries to own the name without waiting on the main thread. A session that offers
    // no way to tell (no session bus) answers `primary`: the copy then runs alone.
    virtual QCoro::Task<Claim> claim() = 0;
    // Sends `urls` and an activation to the copy that owns the name; false when it did
    // not answer.
    virtual QCoro::Task<bool> handOver(QStringList urls) = 0;
    virtual void setActivationHandler(ActivationHandler handler) = 0;
    // Asks the copy that owns the name to start dictation; false when it did not answer.
    virtual QCoro::Task<bool> requestStartDictation() = 0;
    virtual void setStartDictationHandler(StartDictationHandler handler) = 0;
    // Gives the name up, so a copy started now (a relaunch after an update) owns it.
    virtual QCoro::Task<void> release() = 0;
};
