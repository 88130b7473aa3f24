/*
 * Scripts the engine's turn pipeline. startTurn or beginTurn set the single current turn, and
 * appendAudio counts its bytes. release, finishTurn, failTurn, cancelCurrentTurn, resetConnection
 * and shutdown can end the turn through forgetTurn, and some of them report a result or an error
 * to the event handler. Socket events go to a log shared through weak pointers and guarded by an
 * alive flag that the destructor clears.
 */
#include "DictationEngine/fake/ScriptedPipeline.h"

ScriptedPipeline::ScriptedPipeline(Tuning tuning)
    : m_tuning(tuning)
    , m_socketEvents(std::make_shared<QList<STTEvent>>())
    , m_alive(std::make_shared<bool>(true))
{
}

ScriptedPipeline::~ScriptedPipeline() { *m_alive = false; }

void ScriptedPipeline::setOnEvent(EventHandler handler)
{
    if (!m_shutdown)
        m_onEvent = std::move(handler);
}

std::function<void(const STTEvent&)> ScriptedPipeline::socketEventHandler()
{
    // The handler holds only weak pointers, so a socket that outlives the pipeline can still call
    // it; once the destructor has run, events are dropped.
    return [alive = std::weak_ptr<bool>(m_alive), events = std::weak_ptr<QList<STTEvent>>(m_socketEvents)](
               const STTEvent& event) {
        const auto isAlive = alive.lock();
        const auto log = events.lock();
        if (isAlive && *isAlive && log)
            log->append(event);
    };
}

std::optional<QString> ScriptedPipeline::currentTurnID() const { return m_turnID; }

void ScriptedPipeline::startTurn(const QString& id, DictationMode mode, const std::optional<QString>&)
{
    if (m_shutdown)
        return;
    m_turnID = id;
    m_turnMode = mode;
    m_releasedAt.reset();
    m_turnBytes = 0;
    m_startedTurns.append(id);
}

QCoro::Task<void> ScriptedPipeline::beginTurn(QString id, DictationMode mode, std::optional<QString> bundleID,
                                              QStringList screenTerms)
{
    if (m_shutdown)
        co_return;
    // beginTurn without an earlier startTurn starts the turn itself; when another turn is current,
    // it reports busy for the new id and leaves the current turn untouched.
    if (!m_turnID)
        startTurn(id, mode, bundleID);
    if (*m_turnID != id) {
        emitEvent(Event::error(id, QStringLiteral("busy")));
        co_return;
    }
    // The prompt suffix is consumed here, so only the first beginTurn after setTurnPromptSuffix
    // records it.
    m_beginTurnCalls.append(BeginTurnCall { id, mode, bundleID, screenTerms, std::exchange(m_promptSuffix, {}) });
    co_return;
}

void ScriptedPipeline::appendAudio(const QByteArray& chunk)
{
    if (m_shutdown || !m_turnID)
        return;
    m_audio.append(chunk);
    m_turnBytes += chunk.size();
}

void ScriptedPipeline::release(double uptime)
{
    // Only the first release of a turn counts; startTurn clears the mark for the next turn.
    if (!m_turnID || m_releasedAt)
        return;
    m_releasedAt = uptime;
    m_releases.append(uptime);
    // With a minimum of 4800 bytes, a turn that received 3000 bytes is forgotten and reported as
    // recording_too_short.
    if (m_turnBytes < m_tuning.minimumBytes) {
        const QString id = *m_turnID;
        // The turn is forgotten before the event is emitted, so a handler that starts a new turn
        // is not undone.
        forgetTurn();
        emitEvent(Event::error(id, QStringLiteral("recording_too_short")));
    }
}

void ScriptedPipeline::cancelCurrentTurn()
{
    if (!m_turnID)
        return;
    ++m_cancelCount;
    forgetTurn();
}

QCoro::Task<void> ScriptedPipeline::resetConnection()
{
    ++m_resetCount;
    if (m_turnID)
        forgetTurn();
    co_return;
}

QCoro::Task<void> ScriptedPipeline::ensureFreshConnection(int turnLimit, double maxAgeSeconds)
{
    m_freshnessChecks.append({ turnLimit, maxAgeSeconds });
    m_sessionStale = false;
    co_return;
}

void ScriptedPipeline::shutdown()
{
    if (m_shutdown)
        return;
    ++m_shutdownCount;
    forgetTurn();
    m_onEvent = nullptr;
    m_shutdown = true;
}

void ScriptedPipeline::emitEvent(const Event& event)
{
    if (m_onEvent)
        m_onEvent(event);
}

void ScriptedPipeline::finishTurn(const QString& text, Stats stats)
{
    if (!m_turnID)
        return;
    const QString id = *m_turnID;
    stats.mode = m_turnMode;
    forgetTurn();
    emitEvent(Event::result(id, text, stats));
}

void ScriptedPipeline::failTurn(const QString& code)
{
    if (!m_turnID)
        return;
    const QString id = *m_turnID;
    forgetTurn();
    emitEvent(Event::error(id, code));
}

void ScriptedPipeline::forgetTurn()
{
    m_turnID.reset();
    m_turnBytes = 0;
}
