#pragma once

#include "DictationEngine/EnginePipeline.h"
#include "DictationEngine/RequestContext.h"
#include "DictationEngine/Support/AsyncFlag.h"
#include "DictationEngine/Support/AsyncSemaphore.h"
#include "DictationEngine/Support/QualityChecks.h"
#include "Platform/CancellationToken.h"
#include "Platform/TaskHandle.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class RewriteProgress;
class Rewriter;
class Scheduler;
class TranscriptionSocket;
class RecentContext;

// Turns the audio of one cloud dictation turn into transcription events and, in the
// end, one result. The engine owns one pipeline per run and drives it on the main
// thread: it keeps the speech-to-text connection fresh between turns, installs and
// begins a turn at the trigger's press, hands over every audio chunk and releases the
// turn when the trigger is let go. The pipeline answers through `setOnEvent`.
//
// Audio is 24 kHz 16-bit mono PCM. A turn's audio is kept for one replay after a lost
// connection, buffered while the connection is not ready, sent in batches and cut
// into committed segments; the transcript is assembled from the connection's events.
//
// Every asynchronous step re-checks, when it resumes, that the pipeline still exists,
// is not shut down and still holds the same turn. Main thread only.
class TurnPipeline final : public EnginePipeline {
public:
    // One dictation turn. The pipeline refers to it while it is current; its tasks
    // hold it too, so a dropped turn stays valid for whoever still looks at it.
    struct Turn {
        Turn(QString id, DictationMode mode, std::optional<QString> app, QStringList screenTerms,
             Scheduler& scheduler);

        const QString id;
        const DictationMode mode;
        const std::optional<QString> app; // identifier of the application receiving the text
        QStringList context;              // recent outputs for the rewrite requests
        QStringList screenTerms;
        std::optional<double> released; // uptime of the trigger's release

        // The transcript: items in the order of their first event, committed items in
        // spoken order, each item's text, and the items whose final transcript came.
        QStringList order;
        QStringList committedOrder;
        QHash<QString, QString> texts;
        QSet<QString> completed;

        // The open segment: segments committed so far, bytes sent in the open one, and
        // the quiet bytes at its end.
        int commits = 0;
        qint64 segmentBytes = 0;
        qint64 quietBytes = 0;

        std::optional<QString> offlineCode; // why the turn lost its connection for good
        bool audioIncomplete = false;       // some audio produced no transcript
        bool finishing = false;             // the final stage has been started
        bool acceptingAudio = false;        // set up on the connection: audio goes straight to it
        QString partial;
        QString final;
        AsyncFlag finalFlag;              // the transcripts are final, or the released turn degraded
        std::optional<double> finalAt;    // uptime of the latest final transcript

        // Rewrite tasks, one per piece of text under its comparison key.
        QHash<QString, TaskHandle<QString>> translations;
        QHash<QString, QString> translationIDs;
        QHash<QString, std::shared_ptr<RewriteProgress>> translationProgress;
        std::optional<TaskHandle<void>> speculator;
        double lastSpeculation = 0;
        int inFlight = 0;

        qint64 bytes = 0;   // all audio handed to the turn
        int fallbacks = 0;  // rewrites that fell back or were given up
        QByteArray audioLog; // kept for the replay after a lost connection
        bool retried = false; // the turn's one retry has been used
        QString prefailurePartial; // the transcript as it stood when the connection was lost
    };

    // `context` may be null (no recent dictations in prompts and rewrite requests).
    TurnPipeline(Scheduler& scheduler, std::shared_ptr<TranscriptionSocket> socket, std::shared_ptr<Rewriter> rewriter,
                 std::shared_ptr<RecentContext> context, QualityChecks checks = QualityChecks::engineDefault(),
                 Tuning tuning = Tuning());
    ~TurnPipeline() override;

    TurnPipeline(const TurnPipeline&) = delete;
    TurnPipeline& operator=(const TurnPipeline&) = delete;

    // --- EnginePipeline
    void setOnEvent(EventHandler handler) override { m_onEvent = std::move(handler); }
    std::function<void(const STTEvent&)> socketEventHandler() override;
    std::optional<QString> currentTurnID() const override;
    void startTurn(const QString& id, DictationMode mode, const std::optional<QString>& bundleID) override;
    QCoro::Task<void> beginTurn(QString id, DictationMode mode, std::optional<QString> bundleID,
                                QStringList screenTerms) override;
    void appendAudio(const QByteArray& chunk) override;
    void release(double uptime) override;
    void cancelCurrentTurn() override;
    QCoro::Task<void> resetConnection() override;
    // A failed connection is dropped here: the next turn connects again.
    QCoro::Task<void> ensureFreshConnection(int turnLimit, double maxAgeSeconds) override;
    void shutdown() override;
    bool isShutdown() const override { return m_isShutdown; }
    int turnCount() const override { return m_turnCount; }
    void setTurnCount(int count) override { m_turnCount = count; }
    QString turnPromptSuffix() const override { return m_turnPromptSuffix; }
    void setTurnPromptSuffix(const QString& suffix) override { m_turnPromptSuffix = suffix; }
    bool sessionStale() const override { return m_sessionStale; }
    void setSessionStale(bool stale) override { m_sessionStale = stale; }

    // The current turn, if any.
    std::shared_ptr<const Turn> currentTurn() const { return m_turn; }
    // Audio of the current turn waiting for the connection.
    qint64 pendingAudioBytes() const { return m_pendingAudioBytes; }
    const QualityChecks& checks() const { return m_checks; }
    const Tuning& tuning() const { return m_tuning; }

    // Whether a failure code may be retried: not when it names a lasting refusal
    // ("not_signed_in", "quota_exceeded", "invalid_…", …).
    static bool isRetryableFailure(const QString& code);
    // `text` cut into the pieces that are rewritten one by one: at most 600 UTF-16
    // units for ASCII text, 120 otherwise, preferably after a space or sentence mark.
    static QStringList rewriteChunks(const QString& text);
    // Whether every text already has a rewrite task in `turn` (true for no texts).
    static bool hasTranslations(const QStringList& texts, const Turn& turn);

    // Has `text` rewritten: waits for one of the two rewrite slots, tries the primary
    // tier under its short deadline, then the fallback tier. Job id, purpose and
    // progress come from `requestContext` (a fresh job, "final" and a needed progress
    // without one). `turn`, when given, names the requests and counts a fallback.
    // Fails with the fallback's error, or with CancellationError when `cancellation` fires.
    // Copies what it needs when called: it runs to its end even if the pipeline goes.
    QCoro::Task<QString> rewrite(const QString& text, DictationMode mode, const std::optional<QString>& app,
                                 const QStringList& context, const QStringList& screenTerms,
                                 const std::shared_ptr<Turn>& turn, const RequestContext& requestContext,
                                 CancellationToken cancellation);

private:
    friend class TurnPipelineTestAccess;

    static TurnPipeline* alive(const std::weak_ptr<TurnPipeline*>& self);
    bool isCurrent(const Turn& turn) const { return m_turn.get() == &turn; }
    bool connectionIsRelay() const;
    double now() const;
    void report(const Event& event);
    void emptyPendingAudio();
    // Starts `body` as a new task on a later turn of the main loop.
    TaskHandle<void> startTask(std::function<QCoro::Task<void>(CancellationToken)> body);

    // Turn start.
    void setUpOnNewConnection(const std::shared_ptr<Turn>& turn);
    void setUpTurn(const std::shared_ptr<Turn>& turn);
    QString turnPrompt(const Turn& turn) const;

    // Audio.
    void flushPendingAudio(Turn& turn);
    void sendAudio(const QByteArray& data, Turn& turn);
    void commitFinalSegment(Turn& turn);

    // Transcription events.
    void handle(const STTEvent& event);
    void refreshTranscript(Turn& turn);
    // These take the turn by value: they may make the pipeline forget it.
    void recover(std::shared_ptr<Turn> turn, const QString& code);
    QCoro::Task<void> reconnectAndReplay(std::shared_ptr<Turn> turn, QString code);
    void degrade(std::shared_ptr<Turn> turn, const QString& code);
    void fail(std::shared_ptr<Turn> turn, const QString& code);

    // The final stage.
    void startFinishTurn(const std::shared_ptr<Turn>& turn);
    QCoro::Task<void> finishTurn(std::shared_ptr<Turn> turn, CancellationToken token);

    // Rewrite tasks of a turn.
    std::optional<QString> speculationText(const Turn& turn) const;
    // The turn's rewrite task for `text`: the one filed under its key, or a new one.
    TaskHandle<QString> translation(const QString& text, const std::shared_ptr<Turn>& turn, bool needed);
    void startSpeculator(const std::shared_ptr<Turn>& turn);
    QCoro::Task<void> speculate(std::shared_ptr<Turn> turn, CancellationToken token);
    void dropUnneededTranslations(Turn& turn);
    void cancelTasks(Turn& turn);

    Scheduler& m_scheduler;
    std::shared_ptr<TranscriptionSocket> m_socket;
    std::shared_ptr<Rewriter> m_rewriter;
    std::shared_ptr<RecentContext> m_context;
    QualityChecks m_checks;
    Tuning m_tuning;
    EventHandler m_onEvent;
    std::shared_ptr<Turn> m_turn;
    QList<QByteArray> m_pendingAudio;
    qint64 m_pendingAudioBytes = 0;
    // Shared with the rewrites in flight, which give their slot back even after the
    // pipeline is gone.
    std::shared_ptr<AsyncSemaphore> m_rewriteSlots;
    int m_turnCount = 0;
    bool m_isShutdown = false;
    QString m_turnPromptSuffix;
    bool m_sessionStale = false;

    // Tasks and callbacks hold this weakly and do nothing once the pipeline is gone.
    std::shared_ptr<TurnPipeline*> m_self;
};
