#pragma once

#include <QString>

#include <optional>
#include <vector>

// Which processes use the sound server right now: one entry per running stream. The
// process facts are what the server and the client said; `AppIdentityResolver` decides
// which of them to believe.
struct AudioStreamActivity {
    qint64 peerProcessID = 0;    // the server's own word (socket credentials); 0 when it gives none
    qint64 claimedProcessID = 0; // what the client says of itself; 0 when it said nothing
    QString claimedBinary;       // likewise
    bool input = false;          // records a microphone (never a monitor of an output)
    bool output = false;         // plays sound

    bool operator==(const AudioStreamActivity&) const = default;
};

class ProcessAudioActivity {
public:
    virtual ~ProcessAudioActivity() = default;

    // The uncorked streams, read in one round; nothing when the server cannot be reached or
    // does not answer in time. Blocks: call off the main thread.
    virtual std::optional<std::vector<AudioStreamActivity>> snapshot() = 0;
};
