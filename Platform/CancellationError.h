#pragma once

#include <exception>

// Thrown by cancellable work that stops because its task was cancelled.
class CancellationError final : public std::exception {
public:
    const char* what() const noexcept override { return "CancellationError"; }
};
