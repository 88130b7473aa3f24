#pragma once

#include "LocalMeetingEngine/MeetingChunk.h"
#include "LocalMeetingEngine/RecordingMetadata.h"

#include <QUuid>

#include <map>

// Derives a recording's start, end, UTC offsets, audio duration and elapsed time from the
// capture times of its chunks, not from the moments start and stop were pressed.
// The result depends only on the set of chunks applied, not on their order.
class RecordingAudioTimeline {
public:
    // Adds the chunk (replacing one with the same id) and derives the metadata's times again
    // from every chunk held. A chunk without a capture time, with a duration that is not
    // finite and positive, or that ends before it starts changes nothing.
    void apply(const MeetingChunk& chunk, RecordingMetadata& metadata);

    const std::map<QUuid, MeetingChunk>& chunks() const { return m_chunks; }

private:
    std::map<QUuid, MeetingChunk> m_chunks; // keyed by id: sums run in the same order whatever the arrival order
};
