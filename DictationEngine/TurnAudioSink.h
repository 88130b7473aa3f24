#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class Once;
class RecoveryStore;
class Scheduler;

// The receiver of one turn's microphone chunks, installed as the microphone's sink when
// the turn begins. It runs on the microphone's thread with the microphone's chunk lock
// held (pre-roll on the main thread under the same lock), so it touches no engine state:
// it saves the chunk to the recovery store (whose lock nests inside the microphone's)
// and posts the rest to the main thread.
class TurnAudioSink {
public:
    // Main thread: a saved chunk, and whether it is the turn's first saved one.
    using ChunkHandler = std::function<void(const QByteArray& chunk, bool first)>;
    // Main thread: a chunk could not be saved.
    using WriteFailureHandler = std::function<void()>;

    TurnAudioSink(std::shared_ptr<RecoveryStore> store, QString turnID, std::shared_ptr<Once> firstChunk,
                  Scheduler& mainScheduler, ChunkHandler onChunk, WriteFailureHandler onWriteFailure);

    void operator()(const QByteArray& chunk) const;

private:
    std::shared_ptr<RecoveryStore> m_store;
    QString m_turnID;
    std::shared_ptr<Once> m_firstChunk;
    Scheduler* m_scheduler;
    ChunkHandler m_onChunk;
    WriteFailureHandler m_onWriteFailure;
};
