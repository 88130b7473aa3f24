#pragma once

#include "Platform/CancellationToken.h"
#include "Platform/OneShot.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QUuid>

#include <memory>

class Scheduler;

// A one-shot signal: once set it stays set, and every waiter, present and future,
// goes on. Each waiter has its own timeout. Lives on the main thread.
class AsyncFlag {
public:
    explicit AsyncFlag(Scheduler& scheduler);

    bool isSet() const { return m_state->isSet; }
    // Sets the flag and resumes every waiter; a second call does nothing.
    void set();

    // Returns once the flag is set (at once when it already is, even in a cancelled
    // task). Fails with the FailureCode "timeout" after `timeout` seconds (negative
    // and NaN count as 0), or with `CancellationError` when `token` is cancelled.
    // A timeout or cancellation ends only this waiter.
    QCoro::Task<void> wait(double timeout, CancellationToken token);

    int waiting() const { return int(m_state->waiters.size()); }

private:
    struct State {
        bool isSet = false;
        QHash<QUuid, OneShot<void>> waiters;
    };

    Scheduler& m_scheduler;
    std::shared_ptr<State> m_state;
};
