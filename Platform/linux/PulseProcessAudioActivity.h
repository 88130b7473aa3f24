#pragma once

#include "Platform/ProcessAudioActivity.h"

#include <memory>

class PulseConnection;

// The sound server's running streams through libpulse introspection: uncorked record
// streams on real sources are input (recording a monitor of an output is not), uncorked
// playback streams output. Keeps one connection of its own and reconnects when it drops.
class PulseProcessAudioActivity : public ProcessAudioActivity {
public:
    // How long one snapshot's round may take before it counts as failed.
    static constexpr double answerTimeoutSeconds = 1.0;

    // `serverAddress` empty: the user's own server.
    explicit PulseProcessAudioActivity(QString serverAddress = {});
    ~PulseProcessAudioActivity() override;

    std::optional<std::vector<AudioStreamActivity>> snapshot() override;

private:
    std::unique_ptr<PulseConnection> m_connection;
};
