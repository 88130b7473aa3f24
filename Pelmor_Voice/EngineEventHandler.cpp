/*
 * Routes engine reports to their consumers: the level into an atomic, notices and progress to the
 * HUD, deliveries through counting into the recent transcripts, diagnostics into a latency map and
 * the error hook. A success diagnostic stores its latency by turn id so that a later delivery of
 * that turn can take it out and pass it to the counter. Saves and removals run as tasks on the
 * scheduler, so handleDelivery returns before any disk work ends.
 */
#include "Pelmor_Voice/EngineEventHandler.h"

#include "Pelmor_Voice/DictationErrorMessage.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Platform/Log.h"
#include "Platform/TaskHandle.h"

#include <QMetaObject>
#include <QPointer>

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("app"));
    return log;
}

} // namespace

EngineEventHandler::EngineEventHandler(Scheduler& scheduler, HUD& hud, RecentTranscripts& recentTranscripts,
                                       std::function<bool()> isLocalMode, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_hud(hud)
    , m_recentTranscripts(recentTranscripts)
    , m_isLocalMode(std::move(isLocalMode))
{
}

void EngineEventHandler::handleLevel(float level)
{
    // Stored straight from the audio thread: the HUD only samples the latest value, so
    // no ordering with other memory is needed.
    m_lastLevel.store(level, std::memory_order_relaxed);
}

void EngineEventHandler::handleRecordingNotice(const std::optional<DictationNotice>& notice)
{
    m_hud.model().setNotice(recordingNoticeText(notice));
    // The notice changes the HUD's size.
    if (m_hud.panel())
        m_hud.reposition();
}

void EngineEventHandler::handleProcessingProgress(const std::optional<double>& progress)
{
    m_hud.setProcessingProgress(progress);
}

bool EngineEventHandler::handleDelivery(const DeliveryRecord& record)
{
    if (!record.isDiagnostic()) {
        // Only the first delivery of a turn id is counted and takes its latency; a later record of
        // the same turn skips both, but a failed outcome still records "paste_failed".
        const bool isNew = !m_recordedDictationTurnIDs.contains(record.id);
        if (isNew) {
            m_recordedDictationTurnIDs.insert(record.id);
            // Once more than 200 ids are held the set is emptied, including the id just added.
            if (m_recordedDictationTurnIDs.size() > countedTurnsLimit)
                m_recordedDictationTurnIDs.clear();
            // take removes the entry, so a latency is handed out at most once; a turn with no
            // success diagnostic is counted with nothing.
            const std::optional<double> latency = m_lastTurnLatencyMS.contains(record.id)
                ? std::optional<double>(m_lastTurnLatencyMS.take(record.id))
                : std::nullopt;
            if (m_countDictation)
                m_countDictation(latency, m_isLocalMode());
        }
        if (record.outcome == DeliveryOutcome::failed)
            recordError(QStringLiteral("paste_failed"));
    }
    if (record.isDiagnostic())
        return true;
    if (record.secureField)
        return forgetSecureDelivery(record.id);

    // Read before the task is spawned, so the answer says whether the store has a file now, not
    // whether the later write succeeds.
    const bool hasFile = m_recentTranscripts.path().has_value();
    // The QPointer lets the task skip the signal if this handler is destroyed before the write
    // finishes.
    QPointer<EngineEventHandler> self(this);
    RecentTranscripts* store = &m_recentTranscripts;
    auto save = [self, store, record](CancellationToken) -> QCoro::Task<void> {
        const bool saved = co_await store->record(record);
        if (!saved)
            logger().error("recent_transcript_not_saved", { { "turn", record.id } });
        if (self)
            Q_EMIT self->deliveryRecorded(record.id, saved);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(save));
    return hasFile;
}

bool EngineEventHandler::forgetSecureDelivery(const QString& turnID)
{
    // Text meant for a password field is kept nowhere: the turn's first record may already
    // be in the list, so it goes too, and there is nothing left for the engine to keep.
    RecentTranscripts* store = &m_recentTranscripts;
    // A false result is logged only when the store has a file; without one it is not logged.
    auto forget = [store, turnID](CancellationToken) -> QCoro::Task<void> {
        const bool removed = co_await store->remove(turnID);
        if (!removed && store->path())
            logger().error("recent_secure_transcript_not_removed", { { "turn", turnID } });
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(forget));
    return true;
}

void EngineEventHandler::handleDiagnostic(const DiagnosticEvent& event)
{
    // A success event is kept only with both a turn id and a latency, and returns early so it
    // never reaches the error path.
    if (event.name == QLatin1String("dictation_success") && event.turnID && event.latencyMS) {
        m_lastTurnLatencyMS.insert(*event.turnID, *event.latencyMS);
        // The insert that brings the map to 41 entries empties it, so at most 40 are held between
        // calls.
        if (m_lastTurnLatencyMS.size() >= latencyEntriesLimit)
            m_lastTurnLatencyMS.clear();
        return;
    }
    if (event.name == QLatin1String("dictation_fail") || event.name == QLatin1String("client_error"))
        recordError(event.errorCode);
}

void EngineEventHandler::handleClientError(const QString& code)
{
    recordError(code);
}

void EngineEventHandler::recordError(const std::optional<QString>& code)
{
    // Without a recorder installed, errors are dropped; the local-mode flag is read at the moment
    // of each error.
    if (m_recordError)
        m_recordError(code, m_isLocalMode());
}
