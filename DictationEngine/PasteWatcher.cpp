#include "DictationEngine/PasteWatcher.h"

#include "DictationEngine/CorrectionEdit.h"
#include "DictationEngine/CorrectionLearner.h"
#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/EngineBackend.h"
#include "DictationEngine/EnginePipeline.h"
#include "DictationEngine/RecentContext.h"
#include "DictationEngine/Support/EngineLog.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"


PasteWatcher::PasteWatcher(Scheduler& scheduler, Host& host, EnginePaster& paster, RecentContext& recent,
                           CorrectionLearner& learner)
    : m_scheduler(scheduler)
    , m_host(host)
    , m_paster(paster)
    , m_recent(recent)
    , m_learner(learner)
{
}

PasteWatcher::~PasteWatcher()
{
    m_self.reset();
    stopTimer();
}

void PasteWatcher::stopTimer()
{
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    m_timer.reset();
}

void PasteWatcher::clearWatches()
{
    m_watches.clear();
    ++m_listEpoch;
}

void PasteWatcher::stop()
{
    clearWatches();
    stopTimer();
}

void PasteWatcher::addWatch(const QString& id, std::optional<qint64> pid, const EnginePaster::Insertion& insertion)
{
    // Synthetic turns are never learned from, and nothing is watched with recent context off.
    if (!m_recent.isEnabled() || id.startsWith(DeliveryRecord::diagnosticIDPrefix))
        return;
    m_watches.append(Watch { id, pid, insertion, m_scheduler.clock().uptime() });
    while (m_watches.size() > maximumWatches)
        m_watches.removeFirst();
    if (m_timer)
        return;
    std::weak_ptr<PasteWatcher*> self = m_self;
    Scheduler* scheduler = &m_scheduler;
    m_timer = m_scheduler.every(timerInterval, [self, scheduler] {
        const auto alive = self.lock();
        if (!alive || (*alive)->m_host.hasActiveTurn())
            return;
        auto body = [self](CancellationToken) -> QCoro::Task<void> {
            PasteWatcher* watcher = nullptr;
            if (const auto held = self.lock())
                watcher = *held;
            if (watcher)
                co_await watcher->checkWatches();
        };
        TaskHandle<void>::spawn(*scheduler, std::move(body));
    });
}

QCoro::Task<void> PasteWatcher::checkWatches(std::optional<qint64> pid)
{
    if (!m_host.isRunning() || !m_recent.isEnabled() || m_watches.isEmpty())
        co_return;
    std::weak_ptr<PasteWatcher*> self = m_self;
    const quint64 epoch = m_listEpoch;
    const QList<Watch> checked = m_watches;
    QSet<QString> dropped;
    for (const Watch& watch : checked) {
        const double age = m_scheduler.clock().uptime() - watch.at;
        if (age < minimumAge)
            continue;
        float timeout = timerReadTimeout;
        if (pid) {
            if (!watch.pid || *watch.pid != *pid)
                continue;
            timeout = turnReadTimeout;
        }
        if (m_reading.contains(watch.id))
            continue; // the other check reports what it finds
        m_reading.insert(watch.id);
        std::optional<QString> value;
        try {
            value = co_await m_paster.fieldValue(watch.insertion.element, timeout);
        } catch (...) {
            if (self.lock())
                m_reading.remove(watch.id);
            throw;
        }
        if (!self.lock())
            co_return;
        m_reading.remove(watch.id);
        if (epoch != m_listEpoch)
            co_return; // emptied meanwhile: nothing of this check counts
        if (!value) {
            dropped.insert(watch.id); // unreadable or a password field now
            continue;
        }
        const std::optional<CorrectionEdit> edit
            = editedTerms(watch.insertion.text, *value, watch.insertion.location);
        if (!edit) {
            if (age >= expiryAge)
                dropped.insert(watch.id);
            continue;
        }
        m_recent.replaceOutput(watch.id, edit->editedText);
        if (std::shared_ptr<EngineBackend> server = m_host.server()) {
            auto report = [server, id = watch.id, text = edit->editedText](CancellationToken) -> QCoro::Task<void> {
                co_await server->reportEdit(id, text);
            };
            TaskHandle<void>::spawn(m_scheduler, std::move(report));
        }
        const QStringList learned = m_learner.recordCorrections(newTerms(edit->replacement, edit->replaced));
        EngineLog::engine().info(QStringLiteral("correction_seen"), { { QStringLiteral("learned"), int(learned.size()) } });
        if (!learned.isEmpty())
            learnTerms(learned, m_learner.generation());
        dropped.insert(watch.id);
    }
    // Watches added while this check waited stay as they are.
    m_watches.removeIf([&dropped](const Watch& watch) { return dropped.contains(watch.id); });
    if (m_watches.isEmpty())
        stopTimer();
}

void PasteWatcher::learnTerms(QStringList terms, QUuid generation)
{
    std::weak_ptr<PasteWatcher*> self = m_self;
    auto body = [self, terms, generation](CancellationToken) -> QCoro::Task<void> {
        PasteWatcher* watcher = nullptr;
        if (const auto held = self.lock())
            watcher = *held;
        // A reset of the learner in between discards the terms.
        if (!watcher || watcher->m_learner.generation() != generation)
            co_return;
        std::shared_ptr<EngineBackend> server = watcher->m_host.server();
        if (!watcher->m_recent.isEnabled() || !server)
            co_return;
        try {
            co_await server->addVocabulary(terms);
        } catch (...) {
            co_return; // offered again the next time a correction reaches them
        }
        watcher = nullptr;
        if (const auto held = self.lock())
            watcher = *held;
        if (!watcher || watcher->m_learner.generation() != generation)
            co_return;
        watcher->m_learner.confirmTerms(terms, generation);
        if (std::shared_ptr<EnginePipeline> pipeline = watcher->m_host.pipeline())
            pipeline->setSessionStale(true);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(body));
}
