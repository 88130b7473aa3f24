#pragma once

#include <QString>

#include <memory>

// A short cue sound ready to play at its volume.
class SoundCue {
public:
    virtual ~SoundCue() = default;

    // Plays the cue from the beginning; returns at once. Silent when no sound
    // server answers.
    virtual void play() = 0;
    // Cuts the cue off when it is still playing.
    virtual void stop() = 0;
};

// The cue sounds shipped with the program ("tick", "pop", "buzz"), played through
// the desktop's sound server. Main thread only.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // The named cue at `volume` (0 to 1); null when there is no such sound.
    virtual std::shared_ptr<SoundCue> cue(const QString& name, float volume) = 0;
};
