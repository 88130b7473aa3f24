#pragma once

// X server timestamps are milliseconds of the server's monotonic clock, cut to 32
// bits. On the same machine that clock is the one behind `Clock::uptime`, so a
// timestamp can be placed in uptime seconds next to the current uptime.
class X11ServerTime {
public:
    // The uptime second of `serverTime` read near `nowUptime`; 0 for the server's
    // "current time" (0), which names no moment.
    static double toUptime(unsigned long serverTime, double nowUptime);
};
