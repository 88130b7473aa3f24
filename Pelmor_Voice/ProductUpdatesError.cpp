/*
 * Maps each kind to its enumerator's name. Any other value falls through to "unknown".
 */
#include "Pelmor_Voice/ProductUpdatesError.h"

const char* ProductUpdatesError::what() const noexcept
{
    switch (m_kind) {
    case Kind::invalidEmail:
        return "invalidEmail";
    case Kind::consentRequired:
        return "consentRequired";
    case Kind::networkFailed:
        return "networkFailed";
    }
    return "unknown";
}
