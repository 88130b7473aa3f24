#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

struct pa_context;
struct pa_mainloop_api;
struct pa_stream;
struct pa_threaded_mainloop;

// One connection to the sound server on a threaded main loop of its own: the loop's
// thread runs every server callback with the loop locked. Owners lock with `Lock` around
// every call below, create their streams on `context()` and release them before
// `disconnect()`.
class PulseConnection {
public:
    // How long a connection, a query or a stream start may take before it counts as failed.
    static constexpr double serverTimeoutSeconds = 5.0;

    enum class Outcome {
        failed,
        ready,     // connected before this call
        connected, // connected by this call: subscribe and read the defaults again
    };

    struct ServerInfo {
        QByteArray defaultSource;
        QByteArray defaultSink;
    };

    struct DeviceInfo {
        QByteArray name;
        std::uint32_t index = UINT32_MAX;
        double sampleRate = 0;
        int channelCount = 0;
        QByteArray monitorSource; // sinks only
    };

    // Holds the loop's lock, except on the loop's own thread, which runs with it held.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // `serverAddress` empty: the user's own server as libpulse finds it. `threadName` names
    // the loop's thread (the system keeps its first 15 bytes).
    PulseConnection(QString serverAddress, const char* threadName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Disconnects and ends the loop's thread: no callback and no loop work runs after it.
    // Not from the loop's thread. Owners whose callbacks use their own members call it
    // before those members go.
    void stopLoop();

    // Everything below runs with the loop locked.
    Outcome ensureConnected(QString* error);
    void disconnect();
    bool isConnected() const;
    std::optional<ServerInfo> serverInfo();
    std::optional<DeviceInfo> sourceInfo(const QByteArray& name);
    std::optional<DeviceInfo> sinkInfo(const QByteArray& name);
    // Waits (releasing the lock) until `done` or the timeout; never waits on the loop's thread.
    bool waitFor(const std::function<bool()>& done, double timeoutSeconds = serverTimeoutSeconds);
    QString errorText() const;

    // A new float32 stream on this connection with `channelCount` channels in the default
    // layout; null when refused (see `errorText()`). The owner unrefs it.
    pa_stream* newRecordStream(const char* name, std::uint32_t sampleRate, std::uint8_t channelCount);
    // Starts `stream` recording from `device` in small fragments. The stream stays on that
    // device and is never moved to another. False when refused (see `errorText()`).
    bool connectRecord(pa_stream* stream, const QByteArray& device);
    // Hands each fragment a record stream holds to `take` (null data for a hole) and
    // drops it, until the stream is empty or `isCurrent()` says its owner closed or
    // replaced it, possibly from inside `take`. On the loop's thread.
    static void readFragments(pa_stream* stream, const std::function<bool()>& isCurrent,
                              const std::function<void(const void* data, std::size_t bytes)>& take);

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }
    pa_mainloop_api* api() const;

private:
    bool awaitOperation(struct pa_operation* operation);

    QString m_serverAddress;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_loopRunning = false;
};
