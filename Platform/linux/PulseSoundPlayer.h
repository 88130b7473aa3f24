#pragma once

#include "Platform/SoundPlayer.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The cue sounds played through PulseAudio. Each cue is a small 16-bit PCM WAV file
// ("<name>.wav" in the sounds folder, by default the resources compiled in under
// ":/sounds"); each play is a short playback stream at the cue's volume with the
// media role "event".
//
// Playing never waits: the server connection is made in the background and made
// again after it failed. While no sound server answers, cues are silent.
class PulseSoundPlayer final : public SoundPlayer {
public:
    // 16-bit little-endian PCM and its format.
    struct Wave {
        int sampleRate = 0;
        int channelCount = 0;
        QByteArray pcm;
    };

    // `serverAddress` empty: the user's own server as libpulse finds it.
    explicit PulseSoundPlayer(QString serverAddress = {}, QString soundsFolder = QStringLiteral(":/sounds"));
    ~PulseSoundPlayer() override;
    PulseSoundPlayer(const PulseSoundPlayer&) = delete;
    PulseSoundPlayer& operator=(const PulseSoundPlayer&) = delete;

    // Null when the file is missing or is not a 16-bit PCM WAV file.
    std::shared_ptr<SoundCue> cue(const QString& name, float volume) override;

    // Waits up to `seconds` for the server connection; answers whether it is ready.
    // For tests and diagnostics: playing never needs it.
    bool waitForServer(double seconds);
    // Plays the server has played to their end.
    int finishedPlays() const;

    // The PCM of a RIFF WAVE file with 16-bit PCM samples; absent for anything else.
    static std::optional<Wave> decodeWave(const QByteArray& file);

private:
    class Cue;
    struct Loop;

    QString m_soundsFolder;
    std::shared_ptr<Loop> m_loop;
};
