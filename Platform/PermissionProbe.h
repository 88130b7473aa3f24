#pragma once

// What the session lets the program do, asked before dictation starts and before
// each turn. The answers are quick: an implementation that needs the sound server,
// the session bus or the display keeps recent answers and refreshes them off the
// main thread.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;

    // A usable microphone exists (on Linux: the sound server has a usable source).
    virtual bool microphoneAuthorized() = 0;
    // Other applications' fields can be read and written (on Linux: the
    // accessibility bus answers).
    virtual bool accessibilityTrusted() = 0;
    // The session's input can be watched and keys sent (on Linux: an X11 session
    // with XInput2 and XTest; false on Wayland without X).
    virtual bool inputMonitoringAvailable() = 0;
    // Other applications' sound can be recorded (on Linux: the default output has a
    // monitor source).
    virtual bool systemAudioAvailable() = 0;

    // Asks the session to turn accessibility on, so other applications can be read
    // (on Linux: the accessibility bus's "IsEnabled" setting, which toolkits follow for
    // the applications started afterwards). Returns at once; the grant shows in later
    // answers of `accessibilityTrusted`.
    virtual void requestAccessibility() {}
};
