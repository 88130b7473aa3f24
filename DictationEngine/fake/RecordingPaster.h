#pragma once

#include "DictationEngine/EnginePaster.h"

#include <QList>

class Scheduler;

// A paster that records what the engine asks of it. The captured target, the answer to
// each insertion and the field values are scripted; the completions of `Pasted`
// insertions wait until the test settles them.
class RecordingPaster final : public EnginePaster {
public:
    struct Insert {
        QString text;
        Target target;
        Completion completion; // set for `Pasted` answers until settled
    };

    QCoro::Task<Target> captureTarget() override;
    QCoro::Task<InsertResult> insert(QString text, Target target, Completion completion) override;
    QCoro::Task<std::optional<QString>> fieldValue(AccessibleElement element, float timeoutSeconds) override;
    QCoro::Task<void> typeUnicode(QString text) override;
    std::optional<Insertion> lastInsertion() const override { return m_lastInsertion; }
    bool keepTranscriptOnClipboard() const override { return m_keepTranscript; }
    void setKeepTranscriptOnClipboard(bool keep) override { m_keepTranscript = keep; }

    // Script.
    void setTarget(Target target) { m_target = std::move(target); }
    // The answer to every later insertion; `Pasted` also records `insertion` as the last one.
    void setInsertResult(InsertResult result, std::optional<Insertion> insertion = std::nullopt);
    void setFieldValue(const AccessibleElement& element, std::optional<QString> value);
    // Later field reads answer only after `seconds` of `scheduler`'s time.
    void delayFieldReads(Scheduler& scheduler, double seconds)
    {
        m_readScheduler = &scheduler;
        m_readDelay = seconds;
    }
    // Calls the completion of insertion `index` once; answers whether one was waiting.
    bool settle(qsizetype index, Check check);

    // Record.
    int captureCount() const { return m_captureCount; }
    const QList<Insert>& inserts() const { return m_inserts; }
    const QStringList& typedTexts() const { return m_typed; }
    const QList<std::pair<AccessibleElement, float>>& fieldReads() const { return m_fieldReads; }

private:
    Target m_target;
    InsertResult m_result = InsertResult::pasted();
    std::optional<Insertion> m_nextInsertion;
    std::optional<Insertion> m_lastInsertion;
    bool m_keepTranscript = true;
    QList<std::pair<AccessibleElement, std::optional<QString>>> m_fieldValues;
    Scheduler* m_readScheduler = nullptr;
    double m_readDelay = 0;

    int m_captureCount = 0;
    QList<Insert> m_inserts;
    QStringList m_typed;
    QList<std::pair<AccessibleElement, float>> m_fieldReads;
};
