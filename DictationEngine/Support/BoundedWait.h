#pragma once

#include <functional>

// Runs blocking work on a thread of its own and waits for it at most `timeoutSeconds`.
// Work that takes longer goes on by itself (it must keep alive whatever it uses);
// the caller is free again. Answers whether the work finished in time.
bool runWithBoundedWait(std::function<void()> work, double timeoutSeconds);
