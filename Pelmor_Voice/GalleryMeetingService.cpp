/*
 * Defines the gallery service's out-of-line members: two setters that only store their value, a
 * fixed status text, and three coroutines that finish at once.
 */
#include "Pelmor_Voice/GalleryMeetingService.h"

#include "LocalMeetingEngine/MeetingTexts.h"

GalleryMeetingService::GalleryMeetingService(QObject* parent)
    : MeetingServiceProviding(parent)
{
}

void GalleryMeetingService::setRecordingContext(std::optional<RecordingMeetingContext> context)
{
    m_recordingContext = std::move(context);
}

QString GalleryMeetingService::statusMessage() const
{
    // The same text on every call, whatever the recording context or keep-audio switch holds.
    return MeetingTexts::audioStaysHere();
}

void GalleryMeetingService::setKeepsAudio(bool keeps)
{
    m_keepsAudio = keeps;
}

QCoro::Task<void> GalleryMeetingService::prepareModels()
{
    co_return;
}

QCoro::Task<void> GalleryMeetingService::startRecording()
{
    co_return;
}

QCoro::Task<void> GalleryMeetingService::stopRecording()
{
    co_return;
}
