/*
 * Releases at most once, so `released` fires a single time.
 */
#include "support/ResponseHold.h"

void ResponseHold::release()
{
    if (m_released)
        return;
    m_released = true;
    Q_EMIT released();
}
