#pragma once

#include <QString>

#include <stdexcept>

// Whether the program opens when the user logs in.
class LoginItem {
public:
    enum class Status {
        notRegistered,
        enabled,
    };

    // A registration change that failed; `what()` is the reason for the log.
    class Error final : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    virtual ~LoginItem() = default;

    // These may touch the disk: call them off the main thread.
    virtual Status status() const = 0;
    // Throws `Error`.
    virtual void registerItem() = 0;
    // Throws `Error`.
    virtual void unregisterItem() = 0;
};
