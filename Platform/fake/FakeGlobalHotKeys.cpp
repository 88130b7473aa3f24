/*
 * Keeps registrations in a hash by id and checks each request first against the scripted refusals,
 * then against combinations already taken; presses and releases reach the handler only for
 * registered ids.
 */
#include "Platform/fake/FakeGlobalHotKeys.h"

void FakeGlobalHotKeys::setHandler(Handler handler)
{
    ++m_setHandlerCount;
    m_handler = std::move(handler);
}

int FakeGlobalHotKeys::registerHotKey(quint32 id, quint16 keyCode, quint32 modifiers)
{
    const Registration wanted { keyCode, modifiers };
    // Refusals are checked in the order added, so the first one for a combination wins, and it
    // applies even to an id already registered.
    for (const auto& [registration, status] : m_refusals) {
        if (registration == wanted)
            return status;
    }
    // A combination held under any id answers statusTaken, including a repeat registration under
    // the same id; a different combination under an existing id replaces its registration.
    for (const Registration& taken : m_registered) {
        if (taken == wanted)
            return statusTaken;
    }
    m_registered.insert(id, wanted);
    return 0;
}

void FakeGlobalHotKeys::unregisterHotKey(quint32 id)
{
    // Unknown ids are ignored and not counted.
    if (m_registered.remove(id) > 0)
        ++m_unregisterCount;
}

void FakeGlobalHotKeys::refuse(quint16 keyCode, quint32 modifiers, int status)
{
    m_refusals.append({ Registration { keyCode, modifiers }, status });
}

bool FakeGlobalHotKeys::press(quint32 id, double time)
{
    return deliver(id, true, time);
}

bool FakeGlobalHotKeys::release(quint32 id, double time)
{
    return deliver(id, false, time);
}

bool FakeGlobalHotKeys::deliver(quint32 id, bool pressed, double time)
{
    // Nothing is delivered without a handler or for an id that is not registered now.
    if (!m_handler || !m_registered.contains(id))
        return false;
    m_handler(id, pressed, time);
    return true;
}
