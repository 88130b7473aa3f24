#pragma once


// How late the main event loop got to due work: the longest stretch it spent without
// returning to wait for events (a timer, a key or a redraw that fell due in that stretch
// waited up to that long), and how many stretches passed the two marks users feel.
struct StallFigures {
    double longestMs = 0.0;
    int over16 = 0; // longer than one frame at 60 Hz
    int over50 = 0; // a visible hitch
    bool operator==(const StallFigures&) const = default;
};

// Watches the main thread's event loop. Created and read on the main thread (figures may
// be read from any thread). Costs two clock reads per loop turn and no timer of its own, so
// an idle program stays asleep. Unavailable when the loop offers no hook to watch.
class StallProbe {
public:
    virtual ~StallProbe() = default;

    virtual bool isAvailable() const = 0;
    // Since creation or the last reset.
    virtual StallFigures figures() const = 0;
    virtual void reset() = 0;

    static constexpr double noticeableMs = 16.0;
    static constexpr double severeMs = 50.0;
};
