#pragma once

#include "Platform/AudioInputDevice.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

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
    class LoopLock;
    struct SourceInfo {
        QByteArray name;
        std::uint32_t index = UINT32_MAX;
        AudioInputFormat format;
    };

    // All of these run with the loop locked.
    bool ensureConnected(QString* error);
    void disconnectContext();
    std::optional<QByteArray> queryDefaultSourceName();
    std::optional<SourceInfo> querySource(const QByteArray& name);
    bool waitFor(const std::function<bool()>& done, double timeoutSeconds);
    void stopStream();
    void reportChange();
    void checkDefaultSource(bool sourceRemoved);

    friend struct PulseAudioCallbacks;

    QString m_serverAddress;
    QByteArray m_streamName;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    bool m_streamReady = false;
    int m_channelCount = 0;
    FrameHandler m_onFrames;
    ChangeHandler m_onChange;
    QByteArray m_defaultSourceName; // as last seen, to tell a real change from a repeat
    std::uint32_t m_watchedSourceIndex = UINT32_MAX; // removal of this source is a change
    bool m_defaultSourceKnown = false;
};
