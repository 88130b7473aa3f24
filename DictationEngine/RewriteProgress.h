#pragma once

#include <mutex>
#include <optional>

class Clock;

// Whether one rewrite's backend answer is moving, shared by the rewrite task, its
// primary-tier deadline and the backend client (which marks every sign of progress).
// Safe from any thread; the lock is never held across a call into other code except
// the clock.
class RewriteProgress final {
public:
    // How recent the last sign of progress must be for the deadline to be extended.
    static constexpr double recentTokenWindow = 0.2;

    // A rewrite that makes its own record counts as needed now.
    explicit RewriteProgress(const Clock& clock, bool needed = true);

    // The backend answer showed progress now.
    void markToken();
    // True exactly when the result is needed and progress was seen less than 0.2 s ago.
    // Fits `withDeadline`'s extension test.
    bool shouldExtend() const;

    // The result is needed now (its segment completed or the turn is finishing).
    // Only ever goes from false to true.
    void markNeeded();
    bool isNeeded() const;
    // Uptime of the last sign of progress; nothing before the first.
    std::optional<double> lastToken() const;

private:
    const Clock& m_clock;
    mutable std::mutex m_lock;
    bool m_needed;
    std::optional<double> m_lastToken;
};
