#pragma once

#include "Platform/SystemAudioCapture.h"
#include "Platform/linux/PulseConnection.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <thread>

struct pa_defer_event;
struct pa_stream;
struct pa_time_event;

// The default output's monitor and the default input, each on a record stream of
// 16 kHz mono float, on one sound-server loop whose thread is the capture thread
// "ca.pelmorable.meetings.audio".
//
// A stream whose device is unloaded (or whose server goes away) ends the capture with an
// interruption. When the default output or input changes, that source's stream moves to
// the new device and its buffers carry a new device number.
class PulseSystemAudioCapture final : public SystemAudioCapture {
public:
    // `serverAddress` empty: the user's own server as libpulse finds it.
    explicit PulseSystemAudioCapture(QString serverAddress = {});
    ~PulseSystemAudioCapture() override;
    PulseSystemAudioCapture(const PulseSystemAudioCapture&) = delete;
    PulseSystemAudioCapture& operator=(const PulseSystemAudioCapture&) = delete;

    void start(Handlers handlers, StartHandler onStarted) override;
    void stop() override;
    void post(std::function<void()> work) override;
    TimerId every(double seconds, std::function<void()> work) override;
    void cancel(TimerId timer) override;
    double hostTime() const override;

private:
    struct Stream {
        PulseSystemAudioCapture* owner = nullptr;
        Source source = Source::microphone;
        pa_stream* stream = nullptr;
        QByteArray deviceName; // the source recorded (a monitor for the output)
        quint32 device = 0;
        double anchor = 0; // host time of frame 0 of the count
        qint64 position = 0; // frames counted since `anchor`
    };
    struct Timer {
        PulseSystemAudioCapture* owner = nullptr;
        TimerId id = 0;
        pa_time_event* event = nullptr;
        double seconds = 0;
        std::function<void()> work;
    };
    friend struct PulseCaptureCallbacks;

    void openSources(StartHandler onStarted);
    // All of these run with the loop locked.
    bool openStream(Stream& stream, const QByteArray& deviceName, QString* error);
    void closeStream(Stream& stream);
    void teardown();
    void interrupt(Interruption why, const QString& detail);
    void followDefault(Stream& entry, const QByteArray& deviceName);
    void rearm(Timer& timer);
    // Queues work for the loop's thread; false once the loop is gone.
    bool postLocked(std::function<void()> work);

    PulseConnection m_connection;
    Handlers m_handlers;
    Stream m_streams[2];
    std::map<TimerId, std::unique_ptr<Timer>> m_timers;
    std::deque<std::function<void()>> m_posted;
    pa_defer_event* m_postEvent = nullptr;
    TimerId m_nextTimer = 1;
    quint32 m_nextDevice = 1;
    bool m_running = false;
    bool m_stopped = false;
    std::thread m_starter;
};
