#pragma once

#include "LocalMeetingEngine/MeetingChunkStream.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "Platform/SessionEvents.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

// The audio capture of one recording. Every call is made on the main thread.
class MeetingCapturing {
public:
    using FailureHandler = std::function<void(const MeetingEngineError&)>;

    virtual ~MeetingCapturing() = default;

    // Starts capturing into `captureFolder`, adding `startOffset` seconds to every chunk's
    // start. Answers the chunk stream once capture runs; each chunk is yielded after its
    // audio file and sidecar are written. The stream ends normally after stop() or
    // prepareForSleep(), and with an error when capture fails while running, in which case
    // `onFailure` is called with that error too. A failure to start is thrown.
    virtual QCoro::Task<std::shared_ptr<MeetingChunkStream>> start(QString captureFolder, double startOffset,
                                                                   FailureHandler onFailure) = 0;
    // Closes and delivers the open chunks and ends the stream before the machine sleeps.
    // Does not wait: `hold` is released on the main thread once the chunks are written.
    virtual void prepareForSleep(SessionEvents::SleepHold hold) = 0;
    // Ends the capture; open chunks are closed and delivered and the stream ends normally.
    virtual QCoro::Task<void> stop() = 0;
};
