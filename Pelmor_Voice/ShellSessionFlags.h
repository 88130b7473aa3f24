#pragma once

// The application's session flags that the meeting wiring, the menu commands and the
// engine start all read and write. Main thread only; the application object owns them.
struct ShellSessionFlags {
    // A meeting recording captures audio: dictation stays stopped.
    bool meetingCaptureActive = false;
    // Sign-out or the quit sequence is running: nothing may start the engine, a meeting
    // recording or a hands-free command.
    bool endingSession = false;
    // The quit sequence is running; cleared only when a quit is cancelled.
    bool terminatingAfterMeeting = false;

    // Nothing may start dictation, a replay or a recovery now.
    bool blocksDictation() const { return meetingCaptureActive || endingSession; }
};
