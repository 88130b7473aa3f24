/*
 * Reads the turn id that every event case carries, through std::visit.
 */
#include "DictationEngine/EnginePipeline.h"

const QString& EnginePipeline::Event::id() const
{
    return std::visit([](const auto& event) -> const QString& { return event.id; }, m_value);
}
