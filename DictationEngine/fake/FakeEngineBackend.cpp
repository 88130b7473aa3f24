/*
 * Records each backend call in memory for tests to inspect; only the vocabulary addition can fail.
 */
#include "DictationEngine/fake/FakeEngineBackend.h"

#include "DictationEngine/Support/FailureCode.h"

FakeEngineBackend::FakeEngineBackend(QUrl baseURL)
    : m_baseURL(std::move(baseURL))
{
}

QCoro::Task<void> FakeEngineBackend::prewarm()
{
    ++m_prewarmCount;
    co_return;
}

QCoro::Task<void> FakeEngineBackend::reportUsage(double audioSeconds, int dictations)
{
    m_usage.append({ audioSeconds, dictations });
    co_return;
}

QCoro::Task<void> FakeEngineBackend::reportEdit(QString turnID, QString text)
{
    m_edits.append({ turnID, text });
    co_return;
}

QCoro::Task<void> FakeEngineBackend::addVocabulary(QStringList terms)
{
    // The terms are recorded before the failure is thrown, so a failed addition still shows up in
    // vocabularyAdditions.
    m_vocabulary.append(terms);
    if (!m_vocabularyFailure.isEmpty())
        throw FailureCode(m_vocabularyFailure);
    co_return;
}
