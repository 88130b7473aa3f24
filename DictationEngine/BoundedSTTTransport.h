#pragma once

#include "DictationEngine/DiagnosticContext.h"
#include "DictationEngine/RequestContext.h"
#include "DictationEngine/STTEvent.h"
#include "Platform/CancellationToken.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The speech connection without a websocket: each segment's audio is collected and,
// when committed, uploaded whole as one streamed transcription request. Reports through
// the same events as the realtime service: committed, deltas, then completed or error.
//
// A segment holds at most maxSegmentBytes; at most maxUploadsInFlight uploads run at
// once. Either limit broken drops the segment, reports "audio_too_long" or "stt_busy"
// and stops the transport taking audio until `cancel()`. Uploads in flight still report.
//
// Create with `create`; main thread only. Uploads hold the transport weakly.
class BoundedSTTTransport final : public std::enable_shared_from_this<BoundedSTTTransport> {
public:
    // Uploads one segment of PCM; partial texts go to the callback as they arrive;
    // the result is the segment's transcript.
    using Transcribe = std::function<QCoro::Task<QString>(QByteArray pcm, std::function<void(const QString&)> onPartial,
                                                          RequestContext context, CancellationToken cancellation)>;
    using EventHandler = std::function<void(const STTEvent&)>;

    // 30 s of 24 kHz 16-bit mono audio.
    static constexpr qsizetype maxSegmentBytes = 1'440'000;
    static constexpr int maxUploadsInFlight = 2;

    static std::shared_ptr<BoundedSTTTransport> create(Scheduler& scheduler, Transcribe transcribe);
    ~BoundedSTTTransport();

    BoundedSTTTransport(const BoundedSTTTransport&) = delete;
    BoundedSTTTransport& operator=(const BoundedSTTTransport&) = delete;

    // Adds PCM to the segment being collected.
    void append(const QByteArray& pcm);
    // Ends the segment and starts its upload; nothing for an empty segment.
    void commit();
    // Abandons every upload in flight (they report nothing more) and starts afresh;
    // removes the event handler. The turn context stays.
    void cancel();

    // The running turn; uploads carry it as their request context.
    void setContext(std::optional<DiagnosticContext::Turn> context) { m_context = std::move(context); }
    const std::optional<DiagnosticContext::Turn>& context() const { return m_context; }
    void setOnEvent(EventHandler handler) { m_onEvent = std::move(handler); }

    int uploadsInFlight() const { return int(m_pending.size()); }
    bool hasFailed() const { return m_failed; }
    qsizetype bufferedBytes() const { return m_buffer.size(); }

private:
    BoundedSTTTransport(Scheduler& scheduler, Transcribe transcribe);

    void emitEvent(const STTEvent& event) const;
    // Drops the segment and refuses audio until `cancel()`.
    void fail(const QString& code);
    void startUpload(QByteArray audio, const QString& item);
    static QCoro::Task<void> upload(std::weak_ptr<BoundedSTTTransport> weak, Scheduler& scheduler,
                                    Transcribe transcribe, QByteArray audio, QString item, quint64 generation,
                                    std::optional<DiagnosticContext::Turn> context, CancellationToken cancellation);

    Scheduler& m_scheduler;
    Transcribe m_transcribe;
    QByteArray m_buffer;
    std::map<QString, TaskHandle<void>> m_pending; // uploads in flight, by item
    std::optional<QString> m_previous;
    quint64 m_generation = 0;
    bool m_failed = false;
    std::optional<DiagnosticContext::Turn> m_context;
    EventHandler m_onEvent;
};
