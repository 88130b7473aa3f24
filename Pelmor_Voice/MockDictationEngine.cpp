/*
 * Implements the engine interface with no effects: setters store their values for inspection, and
 * most calls do nothing. Only two calls use the scheduler: the trigger capture answers once after
 * a delay, and the microphone warm-up installs a repeating timer. `stopLevelTimer` is the single
 * place that timer is cancelled.
 */
#include "Pelmor_Voice/MockDictationEngine.h"

#include "DictationEngine/EndPhrase.h"

#include <QRandomGenerator>

#include <limits>

MockDictationEngine::MockDictationEngine(Scheduler& scheduler)
    : m_scheduler(scheduler), m_sendByVoicePhrases(EndPhrase::defaultSendPhrases())
{
}

MockDictationEngine::~MockDictationEngine()
{
    // The level timer's callback captures `this`, so it must be cancelled before the engine goes
    // away.
    stopLevelTimer();
}

EngineState MockDictationEngine::state() const
{
    // Every call reports the idle state; `start` and `stop` never change it.
    return EngineState::idle();
}

void MockDictationEngine::start(const EngineConfiguration&, std::shared_ptr<AccessTokenProvider>)
{
}

void MockDictationEngine::stop()
{
    stopLevelTimer();
}

void MockDictationEngine::setAutoEnter(const std::set<DictationMode>& modes, const QSet<QString>& extraBundleIDs)
{
    m_autoEnterModes = modes;
    m_autoEnterExtraBundleIDs = extraBundleIDs;
}

void MockDictationEngine::setSendByVoice(bool enabled, const QStringList& phrases, bool allApps)
{
    m_sendByVoiceEnabled = enabled;
    m_sendByVoicePhrases = phrases;
    m_sendByVoiceAllApps = allApps;
}

void MockDictationEngine::captureTrigger(double timeout, CaptureHandler handler)
{
    // A timeout too short for a person (or not a number) is never answered.
    if (!(timeout >= minimumCaptureTimeout) || !handler)
        return;
    // Each capture gets its own answer, whatever its timeout; the answer needs nothing of the engine.
    m_scheduler.after(captureDelay, [handler = std::move(handler)] {
        handler(TriggerKind::key(capturedKeyCode, 0, DictationMode::english));
    });
}

QCoro::Task<void> MockDictationEngine::retryRecovery(QString)
{
    co_return;
}

void MockDictationEngine::warmMicrophone(LevelHandler handler)
{
    // Cancels any earlier warm-up first, so at most one level timer runs; an empty handler
    // therefore just stops the flicker.
    stopLevelTimer();
    if (!handler)
        return;
    m_levelTimer = m_scheduler.every(levelInterval, [this, handler = std::move(handler)] {
        // Uniform in [0, simulatedLevel], both ends included.
        const double unit =
            double(QRandomGenerator::global()->generate()) / double(std::numeric_limits<quint32>::max());
        // With `simulatedLevel` 0.3, a draw of half the range reports 0.15.
        handler(float(unit * double(m_simulatedLevel)));
    });
}

void MockDictationEngine::releaseMicrophone()
{
    stopLevelTimer();
}

void MockDictationEngine::stopLevelTimer()
{
    if (m_levelTimer) {
        // The id is dropped after cancelling, so a second call does nothing.
        m_scheduler.cancel(*m_levelTimer);
        m_levelTimer.reset();
    }
}
