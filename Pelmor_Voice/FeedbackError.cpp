/*
 * Gives each error kind a fixed static name for what(), with "unknown" for any value outside the
 * enumeration.
 */
#include "Pelmor_Voice/FeedbackError.h"

const char* FeedbackError::what() const noexcept
{
    switch (m_kind) {
    case Kind::emptyMessage:
        return "emptyMessage";
    case Kind::invalidEmail:
        return "invalidEmail";
    case Kind::networkFailed:
        return "networkFailed";
    }
    return "unknown";
}
