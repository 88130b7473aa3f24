/*
 * Records the engine's paste requests and answers them from the script. captureTarget returns the
 * scripted target. insert returns the scripted result and keeps the completion only for Pasted
 * answers, so that settle can call it later. fieldValue looks up scripted values, after a delay on
 * the scheduler when one is set.
 */
#include "DictationEngine/fake/RecordingPaster.h"

#include "Platform/CancellableSleep.h"
#include "Platform/CancellationToken.h"

QCoro::Task<EnginePaster::Target> RecordingPaster::captureTarget()
{
    ++m_captureCount;
    Target target = m_target;
    co_return target;
}

QCoro::Task<EnginePaster::InsertResult> RecordingPaster::insert(QString text, Target target, Completion completion)
{
    const bool pasted = m_result.is<InsertResult::Pasted>();
    // Any answer other than Pasted clears the last insertion, so lastInsertion reflects only the
    // most recent call.
    m_lastInsertion = pasted ? m_nextInsertion : std::nullopt;
    m_inserts.append(Insert { text, target, pasted ? std::move(completion) : Completion() });
    InsertResult answer = m_result;
    co_return answer;
}

QCoro::Task<std::optional<QString>> RecordingPaster::fieldValue(AccessibleElement element, float timeoutSeconds)
{
    m_fieldReads.append({ element, timeoutSeconds });
    if (m_readScheduler)
        co_await sleepFor(*m_readScheduler, m_readDelay, CancellationToken());
    // The first matching element wins; an element scripted with nullopt answers the same as an
    // unknown one.
    for (const auto& [known, value] : std::as_const(m_fieldValues)) {
        if (known == element)
            co_return value;
    }
    co_return std::nullopt;
}

QCoro::Task<void> RecordingPaster::typeUnicode(QString text)
{
    m_typed.append(text);
    co_return;
}

void RecordingPaster::setInsertResult(InsertResult result, std::optional<Insertion> insertion)
{
    m_result = std::move(result);
    m_nextInsertion = std::move(insertion);
}

void RecordingPaster::setFieldValue(const AccessibleElement& element, std::optional<QString> value)
{
    for (auto& entry : m_fieldValues) {
        if (entry.first == element) {
            entry.second = std::move(value);
            return;
        }
    }
    m_fieldValues.append({ element, std::move(value) });
}

bool RecordingPaster::settle(qsizetype index, Check check)
{
    if (index < 0 || index >= m_inserts.size() || !m_inserts[index].completion)
        return false;
    // The completion is taken out before it is called, so a second settle of the same index
    // returns false.
    const Completion completion = std::exchange(m_inserts[index].completion, Completion());
    completion(check);
    return true;
}
