/*
 * Starting a capture here always fails at once with an unsupportedOS MeetingEngineError, and
 * nothing is recorded.
 */
#include "LocalMeetingEngine/UnavailableMeetingCapture.h"

QCoro::Task<std::shared_ptr<MeetingChunkStream>> UnavailableMeetingCapture::start(QString, double, FailureHandler)
{
    throw MeetingEngineError(MeetingEngineError::Kind::unsupportedOS);
    co_return std::shared_ptr<MeetingChunkStream>();
}
