#pragma once

#include <exception>

// Thrown by cancellable work that stops because its task was cancelled.
class CancellationError final : public std::exception {
public:
    const char* what() const noexcept override { return "CancellationError"; }
};

// Whether a caught failure is a cancellation rather than a fault.
inline bool isCancellation(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}
