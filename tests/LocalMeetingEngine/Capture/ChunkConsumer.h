#pragma once

#include "LocalMeetingEngine/MeetingChunkStream.h"
#include "LocalMeetingEngine/MeetingEngineError.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

// Takes every chunk of a chunk stream and notes how the stream ended. Keep it alive (and
// its task) until the stream has ended.
struct ChunkConsumer {
    std::vector<MeetingChunk> chunks;
    bool endedNormally = false;
    std::optional<MeetingEngineError> error;
    QCoro::Task<void> task;

    void consume(std::shared_ptr<MeetingChunkStream> stream) { task = run(std::move(stream)); }
    bool hasEnded() const { return endedNormally || error.has_value(); }

    std::vector<MeetingChunk> of(MeetingAudioSource source) const
    {
        std::vector<MeetingChunk> found;
        for (const MeetingChunk& chunk : chunks) {
            if (chunk.source == source)
                found.push_back(chunk);
        }
        return found;
    }

private:
    QCoro::Task<void> run(std::shared_ptr<MeetingChunkStream> stream)
    {
        try {
            while (std::optional<MeetingChunk> chunk = co_await stream->next())
                chunks.push_back(*chunk);
            endedNormally = true;
        } catch (const MeetingEngineError& failure) {
            error = failure;
        }
    }
};
