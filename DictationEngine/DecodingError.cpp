/*
 * Keeps the message and its UTF-8 bytes, which what() returns.
 */
#include "DictationEngine/DecodingError.h"

DecodingError::DecodingError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}
