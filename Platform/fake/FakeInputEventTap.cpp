/*
 * Keeps all tap state in the shared Record: install stores the mask and handler unless refused,
 * stop drops the handler, and emit forwards events only while a handler is set.
 */
#include "Platform/fake/FakeInputEventTap.h"

FakeInputEventTap::FakeInputEventTap(std::shared_ptr<Record> record)
    : m_record(std::move(record))
{
}

bool FakeInputEventTap::install(quint64 mask, Handler handler)
{
    if (m_record->refuseInstall)
        return false;
    ++m_record->installCount;
    m_record->mask = mask;
    m_record->handler = std::move(handler);
    return true;
}

void FakeInputEventTap::setSwallowedButtons(const QSet<qint64>& buttons)
{
    m_record->swallowedButtons = buttons;
}

void FakeInputEventTap::stop()
{
    // Stopping twice, or before any install, leaves stopCount unchanged.
    if (!m_record->handler)
        return;
    ++m_record->stopCount;
    m_record->handler = nullptr;
}

bool FakeInputEventTap::emit(const InputEvent& event)
{
    if (!m_record->handler)
        return false;
    const quint64 bit = InputEvent::maskBit(event.type);
    const bool disabledNotice = event.type == InputEvent::Type::tapDisabledByTimeout
        || event.type == InputEvent::Type::tapDisabledByUserInput;
    // Disabled notices bypass the mask, so they reach the handler even when the installed mask is
    // 0.
    if (!disabledNotice && (m_record->mask & bit) == 0)
        return false;
    m_record->handler(event);
    return true;
}
