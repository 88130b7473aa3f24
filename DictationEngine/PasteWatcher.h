#pragma once

#include "DictationEngine/EnginePaster.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class CorrectionLearner;
class EngineBackend;
class EnginePipeline;
class RecentContext;
class Scheduler;

// Correction learning after a paste: each pasted text is watched for a while and read
// back from its field, every 30 s and when the next cloud turn begins in the same
// application. A word the user fixed by hand updates the recent context, is reported
// as an edit of that turn, and counts towards the learner; a term corrected often
// enough goes into the user's vocabulary, and the speech session is renewed so the
// next turn hears it. Main thread only.
class PasteWatcher {
public:
    struct Watch {
        QString id; // the delivery's turn id
        std::optional<qint64> pid; // the application pasted into
        EnginePaster::Insertion insertion;
        double at = 0; // uptime when added
    };

    // The engine, as the watcher reads it.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool isRunning() const = 0;
        virtual bool hasActiveTurn() const = 0;
        virtual std::shared_ptr<EngineBackend> server() const = 0;
        virtual std::shared_ptr<EnginePipeline> pipeline() const = 0;
    };

    static constexpr int maximumWatches = 3;
    static constexpr double timerInterval = 30;
    static constexpr double minimumAge = 2;
    static constexpr double expiryAge = 120;
    static constexpr float timerReadTimeout = 0.3f;
    static constexpr float turnReadTimeout = 0.1f;

    PasteWatcher(Scheduler& scheduler, Host& host, EnginePaster& paster, RecentContext& recent,
                 CorrectionLearner& learner);
    ~PasteWatcher();
    PasteWatcher(const PasteWatcher&) = delete;
    PasteWatcher& operator=(const PasteWatcher&) = delete;

    void addWatch(const QString& id, std::optional<qint64> pid, const EnginePaster::Insertion& insertion);
    // Reads the watches back: all of them (timer) or, with `pid`, only those of that
    // application with the short timeout (a new cloud turn; -1 matches none).
    QCoro::Task<void> checkWatches(std::optional<qint64> pid = std::nullopt);
    // Empties the list (context cleared, recent context off); the timer keeps running.
    void clearWatches();
    // The engine's stop: the list and the timer go.
    void stop();

    const QList<Watch>& watches() const { return m_watches; }
    bool isTimerRunning() const { return m_timer.has_value(); }

private:
    void stopTimer();
    void learnTerms(QStringList terms, QUuid generation);

    Scheduler& m_scheduler;
    Host& m_host;
    EnginePaster& m_paster;
    RecentContext& m_recent;
    CorrectionLearner& m_learner;
    std::shared_ptr<PasteWatcher*> m_self = std::make_shared<PasteWatcher*>(this);

    QList<Watch> m_watches;
    // Watches whose field a check is reading now: the timer's check and a new turn's
    // may overlap, and one edit must be reported once.
    QSet<QString> m_reading;
    std::optional<quint64> m_timer;
    // Raised whenever the list is emptied, so a check in progress does not bring back
    // watches that were cleared meanwhile.
    quint64 m_listEpoch = 0;
};
