#pragma once

#include "Platform/AudioInputDevice.h"
#include "Platform/linux/PulseConnection.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct pa_stream;

// The default PulseAudio source, recorded at its own rate and channel count.
//
// One threaded main loop per device runs the sound server's callbacks; the record
// stream's read callback is the audio thread. The connection is made on first use and
// made again after the server went away. Device changes come from the server's
// events: the default source changed, or the recorded (or last reported) source was
// removed; a stream or connection lost while recording counts as a change too.
class PulseAudioInputDevice final : public AudioInputDevice {
public:
    // `serverAddress` empty: the user's own server as libpulse finds it.
    explicit PulseAudioInputDevice(QString serverAddress = {}, QString streamName = QStringLiteral("Dictation"));
    ~PulseAudioInputDevice() override;
    PulseAudioInputDevice(const PulseAudioInputDevice&) = delete;
    PulseAudioInputDevice& operator=(const PulseAudioInputDevice&) = delete;

    AudioInputFormat inputFormat() override;
    void setFrameHandler(FrameHandler handler) override;
    void setChangeHandler(ChangeHandler handler) override;
    bool start(const AudioInputFormat& format, QString& error) override;
    void stop() override;

    // The name of the source being recorded; empty when stopped.
    QString recordingSourceName();

private:
    // All of these run with the loop locked.
    bool ensureConnected(QString* error);
    void disconnectContext();
    std::optional<QByteArray> queryDefaultSourceName();
    void stopStream();
    void reportChange();
    void checkDefaultSource(bool sourceRemoved);

    friend struct PulseAudioCallbacks;

    PulseConnection m_connection;
    QByteArray m_streamName;
    pa_stream* m_stream = nullptr;
    bool m_streamReady = false;
    int m_channelCount = 0;
    FrameHandler m_onFrames;
    ChangeHandler m_onChange;
    QByteArray m_defaultSourceName; // as last seen, to tell a real change from a repeat
    std::uint32_t m_watchedSourceIndex = UINT32_MAX; // removal of this source is a change
    bool m_defaultSourceKnown = false;
};
