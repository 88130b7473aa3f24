/*
 * Harness builds a TurnPipeline on a fake transcription socket, a fake scheduler that runs virtual
 * time, and either a scripted rewriter or one that always fails. It routes the socket's events
 * into the pipeline and records every event the pipeline emits. Tests drive it through begin,
 * append and receive, most of which run the pending work before returning, and then read the
 * record as text lines made by describe. TurnPipelineTestAccess reaches the pipeline's inner state
 * (its current turn and its rewrite slot pool), and pcm builds the synthetic audio that turns
 * stream.
 */
#pragma once

#include "DictationEngine/RecentContext.h"
#include "DictationEngine/Rewriter.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/TurnPipeline.h"
#include "DictationEngine/fake/FakeTranscriptionSocket.h"
#include "DictationEngine/Pipeline/ScriptedRewriter.h"
#include "LocalMeetingEngine/support/QStringPrinter.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"

#include <QtEndian>

#include <memory>
#include <string>
#include <vector>

// Reaches the pipeline's inner steps: the failure end, the rewrite tasks and the slots.
class TurnPipelineTestAccess {
public:
    // Each helper acts on m_turn, the pipeline's current turn, or on its rewrite slot pool, so
    // tests can check these steps directly.
    static void fail(TurnPipeline& pipeline, const QString& code) { pipeline.fail(pipeline.m_turn, code); }
    static TaskHandle<QString> translation(TurnPipeline& pipeline, const QString& text, bool needed)
    {
        return pipeline.translation(text, pipeline.m_turn, needed);
    }
    static void cancelTasks(TurnPipeline& pipeline, const std::shared_ptr<TurnPipeline::Turn>& turn)
    {
        pipeline.cancelTasks(*turn);
    }
    static std::shared_ptr<TurnPipeline::Turn> turn(TurnPipeline& pipeline) { return pipeline.m_turn; }
    // These are counts from the rewrite slot pool: the slots free now and the tasks queued for
    // one.
    static qint64 freeSlots(const TurnPipeline& pipeline) { return pipeline.m_rewriteSlots->available(); }
    static int slotWaiters(const TurnPipeline& pipeline) { return pipeline.m_rewriteSlots->waiting(); }
};

namespace pipeline_test {

// A backend that is never asked here: these tests run no rewrites.
class NoRewriter final : public Rewriter {
public:
    // The co_return makes this a coroutine, so the exception is held by the task and raised
    // wherever the task is awaited. With this backend every rewrite tier fails and the raw text is
    // delivered.
    QCoro::Task<QString> rewrite(QString, bool, bool, std::optional<QString>, QStringList, QStringList,
                                 RequestContext, CancellationToken) override
    {
        throw FailureCode(QStringLiteral("rewrite_unavailable"));
        co_return QString();
    }
};

// PCM whose samples alternate between +amplitude and -amplitude (mean absolute value = amplitude).
inline QByteArray pcm(qsizetype bytes, qint16 amplitude)
{
    // The buffer starts zeroed, and the loop needs index + 1 < bytes, so an odd last byte stays
    // zero.
    QByteArray data(bytes, '\0');
    for (qsizetype index = 0; index + 1 < bytes; index += 2) {
        // Sample n is +amplitude for even n and -amplitude for odd n, so pcm(8, 2000) holds +2000,
        // -2000, +2000, -2000 as little-endian 16-bit values.
        const qint16 sample = (index / 2) % 2 == 0 ? amplitude : qint16(-amplitude);
        qToLittleEndian(sample, data.data() + index);
    }
    return data;
}
// loud uses amplitude 2000, while quiet is all-zero silence.
inline QByteArray loud(qsizetype bytes) { return pcm(bytes, 2000); }
inline QByteArray quiet(qsizetype bytes) { return pcm(bytes, 0); }

// One line per event, for readable comparisons: "started T1", "checkpoint T1: text", ...
inline std::string describe(const EnginePipeline::Event& event)
{
    using Event = EnginePipeline::Event;
    const std::string id = event.id().toStdString();
    if (event.is<Event::Started>())
        return "started " + id;
    if (const auto* checkpoint = event.as<Event::Checkpoint>())
        return "checkpoint " + id + ": " + checkpoint->text.toStdString();
    if (const auto* degraded = event.as<Event::Degraded>())
        return "degraded " + id + " " + degraded->code.toStdString();
    if (const auto* retrying = event.as<Event::Retrying>())
        return "retrying " + id + " " + retrying->code.toStdString();
    if (const auto* result = event.as<Event::Result>())
        return "result " + id + ": " + result->text.toStdString();
    // Any event that is none of the kinds above is read as an Error.
    return "error " + id + " " + event.as<Event::Error>()->code.toStdString();
}

// A pipeline over the fake connection, in virtual time, recording its events.
class Harness {
public:
    // Which rewrite service the pipeline gets: one that always fails (the raw text is
    // delivered), or `rewriter`, answered by the test.
    enum class Rewrites { failing, scripted };

    // Members are built in declaration order, so scheduler exists before rewriter, socket and
    // pipeline take it. The pipeline gets this->context because the parameter has already been
    // moved from. The scripted rewriter is built either way but is only wired in for
    // Rewrites::scripted.
    explicit Harness(EnginePipeline::Tuning tuning = EnginePipeline::Tuning(),
                     std::shared_ptr<RecentContext> context = nullptr, Rewrites rewrites = Rewrites::failing)
        : rewriter(std::make_shared<ScriptedRewriter>(scheduler))
        , socket(std::make_shared<FakeTranscriptionSocket>(scheduler))
        , context(std::move(context))
        , pipeline(std::make_shared<TurnPipeline>(
              scheduler, socket,
              rewrites == Rewrites::scripted ? std::shared_ptr<Rewriter>(rewriter) : std::make_shared<NoRewriter>(),
              this->context, QualityChecks::engineDefault(), tuning))
    {
        // The fake socket reports its connection time as the moment the harness was built.
        socket->setConnectedAtOnConnect(scheduler.now());
        // Socket events reach the pipeline only through this handler, which is how receive() and
        // emitEvent() drive it.
        socket->setOnEvent(pipeline->socketEventHandler());
        // Captures this, so events land in this harness's list in the order they are emitted.
        pipeline->setOnEvent([this](const EnginePipeline::Event& event) { events.push_back(event); });
    }

    // Ends every task the test left waiting, so none outlives the scheduler.
    ~Harness()
    {
        // Shuts down first, then runs 60 s of virtual time so that timers and waiting tasks run to
        // their end while the members still exist.
        pipeline->shutdown();
        scheduler.advance(60);
    }

    double now() const { return scheduler.now(); }

    // Begins (or joins) turn `id` and runs whatever can run now.
    TaskHandle<void> begin(const QString& id, QStringList screenTerms = {},
                           std::optional<QString> app = QStringLiteral("org.gnome.TextEditor"),
                           DictationMode mode = DictationMode::bilingual)
    {
        // The lambda holds its own shared_ptr, so the pipeline lives as long as the task does.
        std::shared_ptr<TurnPipeline> target = pipeline;
        auto task = TaskHandle<void>::spawn(scheduler, [target, id, app, screenTerms, mode](CancellationToken) {
            return target->beginTurn(id, mode, app, screenTerms);
        });
        scheduler.runPending();
        return task;
    }

    // A turn set up on a ready connection, with `chunks` streamed.
    void streamingTurn(const QString& id, const QList<QByteArray>& chunks = {})
    {
        // Uses begin's defaults: no screen terms, the editor app and bilingual mode.
        begin(id);
        for (const QByteArray& chunk : chunks)
            pipeline->appendAudio(chunk);
    }

    void append(const QByteArray& chunk, int times = 1)
    {
        for (int index = 0; index < times; ++index)
            pipeline->appendAudio(chunk);
    }

    void receive(const STTEvent& event)
    {
        socket->emitEvent(event);
        // Runs the reactions at once, so assertions made right after see their events.
        scheduler.runPending();
    }

    void runTask(std::function<QCoro::Task<void>()> body)
    {
        auto task = TaskHandle<void>::spawn(scheduler, [body](CancellationToken) { return body(); });
        scheduler.runPending();
    }

    std::vector<std::string> described() const
    {
        std::vector<std::string> lines;
        for (const EnginePipeline::Event& event : events)
            lines.push_back(describe(event));
        return lines;
    }

    std::vector<std::string> describedSince(size_t first) const
    {
        const std::vector<std::string> all = described();
        // first is clamped to the size, so a start past the end gives an empty list instead of an
        // iterator beyond the end.
        return std::vector<std::string>(all.begin() + qsizetype(std::min(first, all.size())), all.end());
    }

    std::vector<qsizetype> sentSizes() const
    {
        std::vector<qsizetype> sizes;
        for (const QByteArray& piece : socket->sentAudio())
            sizes.push_back(piece.size());
        return sizes;
    }

    std::shared_ptr<const TurnPipeline::Turn> turn() const { return pipeline->currentTurn(); }

    // Declared first, so it is built before, and destroyed after, every member that holds it.
    FakeScheduler scheduler;
    std::shared_ptr<ScriptedRewriter> rewriter;
    std::shared_ptr<FakeTranscriptionSocket> socket;
    std::shared_ptr<RecentContext> context;
    std::shared_ptr<TurnPipeline> pipeline;
    std::vector<EnginePipeline::Event> events;
};

} // namespace pipeline_test
