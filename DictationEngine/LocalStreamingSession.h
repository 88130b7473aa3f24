#pragma once

#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/LocalStreamingChunker.h"
#include "Platform/CancellationToken.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LocalDictationTranscriber;

// On-device transcription of a local-mode turn while the user still speaks: the
// microphone's audio is cut into chunks at pauses and the chunks are transcribed one at
// a time, so most of the text is ready at release. At release the engine seals the
// session and awaits `finish`, which waits for the last chunk and joins the texts.
//
// Main thread only, the drain task included; the task suspends while the transcriber
// works, so at most one chunk is being transcribed at a time and nothing is locked.
// Create with `create` and keep the pointer for the turn; drop it when the turn ends.
class LocalStreamingSession final : public std::enable_shared_from_this<LocalStreamingSession> {
public:
    // The prompt terms, asked again before each chunk's transcription.
    using PromptTermsProvider = std::function<QStringList()>;
    // The share of queued chunks transcribed so far, 0 to 1.
    using ProgressHandler = std::function<void(double fraction)>;

    // `finish` fails with this code when the transcriber cancelled its own work twice
    // while chunks were still waiting: the joined text would be missing speech.
    static QString interruptedCode() { return QStringLiteral("local_stream_interrupted"); }

    static std::shared_ptr<LocalStreamingSession> create(Scheduler& scheduler,
                                                         std::shared_ptr<LocalDictationTranscriber> transcriber,
                                                         DictationMode mode, PromptTermsProvider promptTerms,
                                                         LocalStreamingChunker chunker = LocalStreamingChunker());
    ~LocalStreamingSession();

    LocalStreamingSession(const LocalStreamingSession&) = delete;
    LocalStreamingSession& operator=(const LocalStreamingSession&) = delete;

    // More audio from the microphone; every chunk it completes is queued. Ignored once
    // sealed or cancelled.
    void append(QByteArrayView pcm);
    // The last audio (may be empty); then no more. The rest of the buffer is queued only
    // when a chunk was cut before, and only when long enough. Ignored once sealed or
    // cancelled.
    void seal(QByteArrayView finalPCM = QByteArrayView());
    // Seals, waits for every queued chunk and answers the chunks' texts, trimmed, blank
    // ones left out, joined with one space. Reports progress through `onProgress` (may
    // be empty): at once, then after each chunk. Fails with `CancellationError` when the
    // session or `cancellation` is cancelled, with the first transcription failure, or
    // with the FailureCode `interruptedCode()`; never with part of the speech missing.
    QCoro::Task<QString> finish(ProgressHandler onProgress, CancellationToken cancellation);
    // Stops for good: queued chunks are dropped and the transcription in progress is
    // cancelled, not awaited. Texts already completed stay.
    void cancel();

    DictationMode mode() const { return m_mode; }
    const LocalStreamingChunker& chunker() const { return m_chunker; }
    // Chunks cut while audio came in or at the seal; the rest taken at the seal is not counted.
    int committedMidSpeechCount() const { return m_committedMidSpeechCount; }
    bool isSealed() const { return m_sealed; }
    bool isCancelled() const { return m_cancelled; }
    // Chunks transcribed, blank results included.
    int completedCount() const { return m_completedCount; }
    // Chunks ever queued.
    int totalEnqueued() const { return m_totalEnqueued; }
    // Chunks waiting for transcription.
    int queuedCount() const { return int(m_queuedChunks.size()); }
    bool isDraining() const { return m_drainTask.has_value(); }

private:
    LocalStreamingSession(Scheduler& scheduler, std::shared_ptr<LocalDictationTranscriber> transcriber,
                          DictationMode mode, PromptTermsProvider promptTerms, LocalStreamingChunker chunker);

    void enqueue(QByteArray chunk);
    void startDrain();
    // Transcribes queued chunks until the queue is empty, a chunk fails, or the session
    // or task is cancelled. Holds the session weakly between chunks.
    static QCoro::Task<void> drain(Scheduler& scheduler, std::weak_ptr<LocalStreamingSession> weak,
                                   CancellationToken token);
    // The drain task with `token` stopped: forget it and wake whoever waits for it.
    void drainStopped(const CancellationToken& token);
    void wakeDrainWaiters();
    void reportProgress();

    Scheduler& m_scheduler;
    std::shared_ptr<LocalDictationTranscriber> m_transcriber;
    DictationMode m_mode;
    PromptTermsProvider m_promptTermsProvider;
    LocalStreamingChunker m_chunker;

    QList<QByteArray> m_queuedChunks;
    QStringList m_completedTexts;
    int m_completedCount = 0;
    int m_totalEnqueued = 0;
    bool m_sealed = false;
    bool m_cancelled = false;
    std::exception_ptr m_firstError;
    std::optional<TaskHandle<void>> m_drainTask;
    std::vector<OneShot<void>> m_drainWaiters;
    ProgressHandler m_onProgress;
    int m_committedMidSpeechCount = 0;
};
