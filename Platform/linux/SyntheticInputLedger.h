#pragma once

#include <deque>
#include <mutex>

// The program's own synthetic key events (the XTest paste chord and Return), announced
// by whoever sends them, so the input tap does not take them for the user's keys.
// XTest events of other clients (tests, tools) are not announced and reach the tap.
// Safe from any thread.
class SyntheticInputLedger {
public:
    // An announcement not claimed within this many seconds is forgotten.
    static constexpr double lifetimeSeconds = 2.0;

    static SyntheticInputLedger& shared();

    // Call right before sending the XTest key event (X key code, press or release).
    void expect(int xKeyCode, bool press, double nowUptime);
    // The tap, for a key event that came from an XTest device: true when it was
    // announced, and the announcement is used up.
    bool claim(int xKeyCode, bool press, double nowUptime);
    void clear();

private:
    struct Entry {
        int xKeyCode = 0;
        bool press = false;
        double at = 0;
    };
    void forgetOld(double nowUptime);

    std::mutex m_lock;
    std::deque<Entry> m_entries;
};
