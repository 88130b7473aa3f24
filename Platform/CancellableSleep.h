#pragma once

#include "Platform/CancellationToken.h"
#include "Platform/Scheduler.h"

#include <QCoro/QCoroTask>

// Suspends for `seconds` of the scheduler's time (negative and NaN as 0).
// Ends early with `CancellationError` when `token` is cancelled, at once when it
// already is; the timer is then stopped.
QCoro::Task<void> sleepFor(Scheduler& scheduler, double seconds, CancellationToken token);
