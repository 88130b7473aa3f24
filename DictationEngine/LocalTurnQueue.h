#pragma once

#include "DictationEngine/EnginePaster.h"
#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/LocalPendingTurn.h"
#include "Platform/CancellationToken.h"
#include "Platform/TaskHandle.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class LocalDictationTranscriber;
class LocalPersonalDictionary;
class RecentContext;
class RecoveryStore;
class Scheduler;

// Local mode: released turns transcribed on the device one at a time, in the order
// they were queued, while the user may go on dictating. Each result is cleaned with
// the local replacement rules and delivered like a cloud result (or handed to the
// turn's sink); every failure keeps or drops the turn's saved audio by a fixed rule.
// While a live turn runs, the queue never touches the engine's state. Main thread only.
class LocalTurnQueue {
public:
    // What `resolveSubmit` answers for a text.
    struct SubmitResolution {
        QString text; // the send command stripped when one matched
        bool submit = false;
        bool sendPhraseMatched = false;
        bool allApps = false;
    };

    // One result for the engine's delivery.
    struct Delivery {
        QString text;
        EnginePaster::Target target;
        QString turnID;
        DictationMode mode = DictationMode::bilingual;
        bool handsFree = false;
        bool handsFreeSubmit = false;
        bool submit = false;
        bool allApps = false;
        bool keepState = false; // a live turn owns the state
    };

    // The engine, as the queue drives it.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool isRunning() const = 0;
        virtual quint64 generation() const = 0;
        virtual bool hasActiveTurn() const = 0;
        virtual void setState(const EngineState& state) = 0;
        virtual void fail(const EngineError& error) = 0;
        virtual std::shared_ptr<LocalDictationTranscriber> transcriber() const = 0;
        virtual void notify(const std::optional<DictationNotice>& notice) = 0;
        virtual void diagnostic(const DiagnosticEvent& event) = 0;
        virtual void progress(const std::optional<double>& fraction) = 0;
        virtual void setLastResult(const QString& text) = 0;
        // Marks the turn's saved audio whole (true) or forgets the mark (false).
        virtual void setAudioComplete(const QString& id, bool complete) = 0;
        virtual bool handsFreeSubmitAllowed() const = 0;
        virtual SubmitResolution resolveSubmit(const QString& text, DictationMode mode,
                                               const std::optional<QString>& bundleID, bool handsFree,
                                               bool fromRecovery, const std::optional<QString>& endWord) = 0;
        virtual void deliver(const Delivery& delivery) = 0;
    };

    static constexpr qint64 shortestBytes = 4'800; // 0.1 s
    static constexpr qint64 keptEmptyBytes = 72'000; // 1.5 s
    static constexpr int dictionaryPromptTerms = 16;
    static constexpr double bytesPerSecond = 48'000;

    LocalTurnQueue(Scheduler& scheduler, Host& host, RecoveryStore& store, LocalPersonalDictionary& dictionary,
                   RecentContext& recent);
    ~LocalTurnQueue();
    LocalTurnQueue(const LocalTurnQueue&) = delete;
    LocalTurnQueue& operator=(const LocalTurnQueue&) = delete;

    void enqueue(LocalPendingTurn turn);
    // Ends when the drain task has worked the whole queue (at once when none runs).
    QCoro::Task<void> drained();
    // The engine's stop: streams cancelled, every unfinished turn marked
    // "engine_stopped", the drain task cancelled, the queue emptied.
    void stop(const QString& stoppedCode);

    bool isIdle() const { return m_queue.isEmpty() && !m_inFlight; }
    // The turn being transcribed, then the queued ones.
    QStringList turnIDs() const;
    bool isDraining() const { return m_drainTask.has_value(); }

private:
    static QCoro::Task<void> drain(std::weak_ptr<LocalTurnQueue*> self, quint64 generation, CancellationToken token);
    QCoro::Task<void> processTurn(LocalPendingTurn turn, CancellationToken token);
    QCoro::Task<void> handleResult(const LocalPendingTurn& turn, QString text, bool streamed, CancellationToken token);
    void reportFailure(const LocalPendingTurn& turn, const std::exception_ptr& error, const CancellationToken& token);
    void completeAndRemove(const QString& id, const QString& errorCode);
    void keepFor(const QString& id, const QString& errorCode);
    QString backendID() const;
    bool idleWithEmptyQueue() const { return !m_host.hasActiveTurn() && m_queue.isEmpty(); }

    Scheduler& m_scheduler;
    Host& m_host;
    RecoveryStore& m_store;
    LocalPersonalDictionary& m_dictionary;
    RecentContext& m_recent;
    std::shared_ptr<LocalTurnQueue*> m_self = std::make_shared<LocalTurnQueue*>(this);

    QList<LocalPendingTurn> m_queue;
    std::optional<LocalPendingTurn> m_inFlight;
    std::optional<TaskHandle<void>> m_drainTask;
};
