#include "Platform/CancellableSleep.h"

#include "Platform/CancellationError.h"
#include "Platform/OneShot.h"

QCoro::Task<void> sleepFor(Scheduler& scheduler, double seconds, CancellationToken token)
{
    token.throwIfCancelled();

    OneShot<void> woken(scheduler);
    const Scheduler::TimerId timer = scheduler.after(seconds, [woken] { woken.setValue(); });
    CancellationRegistration registration(token, [woken, &scheduler, timer] {
        // The handler may run on any thread; the timer belongs to the scheduler's.
        if (woken.setException(CancellationError()))
            scheduler.post([&scheduler, timer] { scheduler.cancel(timer); });
    });
    co_await woken;
}
