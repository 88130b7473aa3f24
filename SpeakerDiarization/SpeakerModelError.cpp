/*
 * Passes the message to std::runtime_error as the what() text and keeps the kind.
 */
#include "SpeakerDiarization/SpeakerModelError.h"

SpeakerModelError::SpeakerModelError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{
}
