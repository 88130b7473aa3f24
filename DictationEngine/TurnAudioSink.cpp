/*
 * Saves each microphone chunk of one turn to the recovery store and posts the outcome to the main
 * thread.
 */
#include "DictationEngine/TurnAudioSink.h"

#include "DictationEngine/RecoveryStore.h"
#include "DictationEngine/Support/Once.h"
#include "Platform/Scheduler.h"

TurnAudioSink::TurnAudioSink(std::shared_ptr<RecoveryStore> store, QString turnID, std::shared_ptr<Once> firstChunk,
                             Scheduler& mainScheduler, ChunkHandler onChunk, WriteFailureHandler onWriteFailure)
    : m_store(std::move(store))
    , m_turnID(std::move(turnID))
    , m_firstChunk(std::move(firstChunk))
    , m_scheduler(&mainScheduler)
    , m_onChunk(std::move(onChunk))
    , m_onWriteFailure(std::move(onWriteFailure))
{
}

// A failed save posts only the failure handler and skips the first-chunk claim. claim is called
// only after a successful save, and the chunk is copied into the posted task.
void TurnAudioSink::operator()(const QByteArray& chunk) const
{
    try {
        m_store->appendAudio(chunk, m_turnID);
    } catch (const std::exception&) {
        // An unsaved chunk goes nowhere else, and does not count as the first audio.
        m_scheduler->post(m_onWriteFailure);
        return;
    }
    const bool first = m_firstChunk->claim();
    m_scheduler->post([handler = m_onChunk, chunk, first] { handler(chunk, first); });
}
