#pragma once

#include "DictationEngine/LocalDictationTranscriber.h"
#include "Platform/Scheduler.h"

#include <QList>

#include <exception>
#include <variant>

// An on-device transcriber whose answers the test queues, one per `transcribe` call;
// with the queue empty it answers an empty text. Records every call. With a latency
// each call takes that long in the scheduler's time before it takes its answer.
class FakeLocalTranscriber final : public LocalDictationTranscriber {
public:
    struct Call {
        QByteArray audio;
        DictationMode mode = DictationMode::bilingual;
        QStringList promptTerms;
    };

    QString backendID() const override { return m_backendID; }
    bool isReady() const override { return m_ready; }
    QCoro::Task<QString> transcribe(QByteArray audio, DictationMode mode, QStringList promptTerms,
                                    CancellationToken token) override;
    QCoro::Task<void> prewarm() override;
    QCoro::Task<void> unload() override;

    void setReady(bool ready) { m_ready = ready; }
    void setBackendID(QString backendID) { m_backendID = std::move(backendID); }
    void queueText(QString text) { m_answers.append(std::move(text)); }
    void queueError(std::exception_ptr error) { m_answers.append(std::move(error)); }
    // Every call waits `seconds` of `scheduler`'s time; a cancelled call ends early with
    // CancellationError unless `ignoresCancellation`, like a model that runs its decode to
    // the end and answers anyway.
    void setLatency(Scheduler& scheduler, double seconds, bool ignoresCancellation = false)
    {
        m_scheduler = &scheduler;
        m_latency = seconds;
        m_ignoresCancellation = ignoresCancellation;
    }

    const QList<Call>& calls() const { return m_calls; }
    int prewarmCount() const { return m_prewarmCount; }
    int unloadCount() const { return m_unloadCount; }

private:
    QString m_backendID = QStringLiteral("fake-local");
    bool m_ready = true;
    QList<std::variant<QString, std::exception_ptr>> m_answers;
    QList<Call> m_calls;
    Scheduler* m_scheduler = nullptr;
    double m_latency = 0.0;
    bool m_ignoresCancellation = false;
    int m_prewarmCount = 0;
    int m_unloadCount = 0;
};
