/*
 * Runs one speech-to-text connection: connect mints a session grant, then either switches to a
 * bounded PCM transport or opens a websocket, configures it unless the grant names the relay, and
 * waits under a deadline for the server to accept. Once ready, a receive loop turns messages into
 * events for the handler, and a keep-alive loop pings; both hold the socket only weakly. A
 * generation counter, bumped by every close, tags each attempt, bounded transport and loop, so
 * work of a superseded connection throws CancellationError or goes silent. sendAudio, commit,
 * updatePrompt and announceTurn route to whichever transport is active. A lost connection only
 * clears readiness and emits a disconnected event; reconnecting is up to the caller.
 */
#include "DictationEngine/RealtimeSTTSocket.h"

#include "DictationEngine/AppVersion.h"
#include "DictationEngine/BackendURL.h"
#include "DictationEngine/RealtimeSTTMessages.h"
#include "DictationEngine/STTWebSocket.h"
#include "DictationEngine/ServerClient.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/Support/Milliseconds.h"
#include "DictationEngine/Support/WithDeadline.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/NetworkError.h"

namespace {

// Values from the grant become header lines; none may end the line and start another.
QByteArray headerValue(const QString& text)
{
    return Log::sanitize(text).toUtf8();
}

// Milliseconds with one decimal, halves away from zero.
QString millisecondsText(double seconds)
{
    return QString::number(roundedMilliseconds(seconds), 'f', 1);
}

} // namespace

std::shared_ptr<RealtimeSTTSocket> RealtimeSTTSocket::create(std::shared_ptr<ServerClient> server,
                                                             Scheduler& scheduler)
{
    // The lambdas hold the server client by shared_ptr, so it lives as long as the socket keeps
    // these functions.
    MintSession mintSession = [server](CancellationToken cancellation) {
        return server->sessionGrant(RequestContext(), std::move(cancellation));
    };
    BoundedSTTTransport::Transcribe transcribePCM = [server](QByteArray pcm,
                                                             std::function<void(const QString&)> onPartial,
                                                             RequestContext context, CancellationToken cancellation) {
        return server->transcribe(std::move(pcm), std::move(onPartial), std::move(context), std::move(cancellation));
    };
    return create(std::move(mintSession), std::move(transcribePCM), scheduler);
}

std::shared_ptr<RealtimeSTTSocket> RealtimeSTTSocket::create(MintSession mintSession,
                                                             BoundedSTTTransport::Transcribe transcribePCM,
                                                             Scheduler& scheduler)
{
    // Instances exist only behind shared_ptr, which shared_from_this in connect and weak_from_this
    // in the loops and callbacks rely on.
    return std::shared_ptr<RealtimeSTTSocket>(
        new RealtimeSTTSocket(std::move(mintSession), std::move(transcribePCM), scheduler));
}

RealtimeSTTSocket::RealtimeSTTSocket(MintSession mintSession, BoundedSTTTransport::Transcribe transcribePCM,
                                     Scheduler& scheduler)
    : m_mintSession(std::move(mintSession))
    , m_transcribePCM(std::move(transcribePCM))
    , m_scheduler(scheduler)
{
}

RealtimeSTTSocket::~RealtimeSTTSocket()
{
    // Bumps the generation and cancels every task, transport and websocket, so nothing outlives
    // the socket.
    close();
}

std::optional<QString> RealtimeSTTSocket::grantTransport() const
{
    if (!m_grant)
        return std::nullopt;
    return m_grant->transport;
}

bool RealtimeSTTSocket::awaitingKeepAlivePong() const
{
    return m_task && m_task->awaitingPong();
}

void RealtimeSTTSocket::emitEvent(const STTEvent& event) const
{
    // A copy: the handler may replace itself.
    const EventHandler handler = m_onEvent;
    if (handler)
        handler(event);
}

// --- connecting

QCoro::Task<void> RealtimeSTTSocket::connect()
{
    // Holding itself keeps the socket alive across the awaits, even if the caller drops its
    // reference meanwhile.
    const auto self = shared_from_this();
    if (m_ready)
        co_return;
    if (m_connecting) {
        // One attempt at a time: later callers share its outcome.
        const TaskHandle<void> running = *m_connecting;
        co_await running.result();
        co_return;
    }

    // Discards what a lost connection left behind and bumps the generation, so the value captured
    // next identifies this attempt alone.
    close();
    const quint64 generation = m_connectionGeneration;
    auto body = [self, generation](CancellationToken cancellation) {
        return self->attempt(generation, std::move(cancellation));
    };
    const TaskHandle<void> running = TaskHandle<void>::spawn(m_scheduler, std::move(body));
    m_connecting = running;
    try {
        co_await running.result();
    } catch (...) {
        // Only an attempt that is still current tears down state; after a newer close or connect,
        // closing here would destroy the newer connection.
        if (m_connectionGeneration == generation)
            close();
        throw;
    }
    // After a close, m_connecting is already empty or belongs to a later attempt, so it is left
    // alone.
    if (m_connectionGeneration == generation)
        m_connecting.reset();
}

// A close during any await bumps the generation, so the attempt stops even when its own token was
// never cancelled.
void RealtimeSTTSocket::throwIfStale(quint64 generation, const CancellationToken& cancellation) const
{
    cancellation.throwIfCancelled();
    if (m_connectionGeneration != generation)
        throw CancellationError();
}

QCoro::Task<void> RealtimeSTTSocket::attempt(quint64 generation, CancellationToken cancellation)
{
    throwIfStale(generation, cancellation);
    // The start time is used only for the "ms" field of the stt_ready log.
    const double start = m_scheduler.clock().uptime();

    const STTSessionGrant grant = co_await m_mintSession(cancellation);
    throwIfStale(generation, cancellation);

    // Any transport we do not speak fails here with "unsupported_transport".
    const STTSessionGrant::Transport transport = grant.transportKind();
    // A bounded grant opens no websocket and starts no loops.
    if (transport == STTSessionGrant::Transport::BoundedPCM) {
        becomeBounded(grant, generation);
        co_return;
    }

    const auto webSocket = STTWebSocket::open(m_scheduler, webSocketRequest(grant), maxMessageBytes,
                                              openTimeoutSeconds);
    // Stored before the handshake so that close can cancel the websocket mid-handshake.
    m_task = webSocket;

    const bool relay = transport == STTSessionGrant::Transport::Relay;
    if (!relay) {
        // Sent once the handshake is done: Qt drops messages sent before.
        co_await webSocket->opened(cancellation);
        throwIfStale(generation, cancellation);
        const QJsonObject configure = RealtimeSTTMessages::sessionUpdate(grant, grant.session.prompt, std::nullopt);
        if (!webSocket->sendText(RealtimeSTTMessages::serialized(configure)))
            throw NetworkError(NetworkError::ConnectionLost, QStringLiteral("the session update was not sent"));
    }
    // The relay configures the session itself; we only wait for its word.

    std::function<QCoro::Task<std::optional<QString>>(CancellationToken)> waitForAcceptance =
        [webSocket, relay](CancellationToken waiting) { return acceptance(webSocket, relay, std::move(waiting)); };
    const std::optional<QString> rejection = co_await withDeadline<std::optional<QString>>(
        m_scheduler, acceptanceDeadlineSeconds, 0, {}, std::move(waitForAcceptance), cancellation);
    throwIfStale(generation, cancellation);

    // Example: an error message with no usable code makes acceptance return "unknown", and connect
    // then fails with "stt_rejected_unknown".
    if (rejection) {
        webSocket->cancel(QWebSocketProtocol::CloseCodeGoingAway);
        throw FailureCode(QStringLiteral("stt_rejected_") + *rejection);
    }

    // Set before the loops start; connectionLost ignores a websocket unless the socket is ready.
    m_ready = true;
    m_connectedAt = m_scheduler.clock().uptime();
    adopt(grant);
    EngineLog::stt().info(QStringLiteral("stt_ready"), {{"ms", millisecondsText(m_connectedAt - start)}});

    // The loops hold the socket weakly so they never keep it alive, and hold their own websocket
    // strongly so a replaced websocket can be recognised.
    const std::weak_ptr<RealtimeSTTSocket> weak = weak_from_this();
    auto receiving = [weak, webSocket](CancellationToken loop) { return receiveLoop(weak, webSocket, std::move(loop)); };
    m_receiver = TaskHandle<void>::spawn(m_scheduler, std::move(receiving));
    auto keepingAlive = [weak, &scheduler = m_scheduler, webSocket](CancellationToken loop) {
        return keepAliveLoop(weak, scheduler, webSocket, std::move(loop));
    };
    m_pinger = TaskHandle<void>::spawn(m_scheduler, std::move(keepingAlive));
}

void RealtimeSTTSocket::becomeBounded(const STTSessionGrant& grant, quint64 generation)
{
    auto transport = BoundedSTTTransport::create(m_scheduler, m_transcribePCM);
    // Events of a transport that belongs to an earlier connection go nowhere.
    transport->setOnEvent([weak = weak_from_this(), generation](const STTEvent& event) {
        const auto self = weak.lock();
        // After a close or a newer connection the generation differs, and the event is dropped.
        if (self && self->m_connectionGeneration == generation)
            self->emitEvent(event);
    });
    m_bounded = std::move(transport);
    adopt(grant);
    m_ready = true;
    m_connectedAt = m_scheduler.clock().uptime();
}

void RealtimeSTTSocket::adopt(const STTSessionGrant& grant)
{
    // The prompt state starts from the grant; a grant without replacements leaves the list empty.
    m_grant = grant;
    m_basePrompt = grant.session.prompt;
    m_prompt = grant.session.prompt;
    m_keywords = grant.session.keywords;
    m_replacements.clear();
    for (const STTSessionGrant::Replacement& replacement : grant.replacements.value_or(QList<STTSessionGrant::Replacement>()))
        m_replacements.append({replacement.from, replacement.to});
}

QNetworkRequest RealtimeSTTSocket::webSocketRequest(const STTSessionGrant& grant) const
{
    QUrl url = grant.url;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (scheme == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));

    const QString webScheme = url.scheme().toLower();
    const bool isWebSocket = webScheme == QLatin1String("wss") || webScheme == QLatin1String("ws");
    // The client secret goes into the Authorization header, so the URL must pass this check before
    // any request is built.
    if (!isWebSocket || !BackendURL::mayCarryCredentials(url)) {
        EngineLog::stt().error(QStringLiteral("stt_insecure_url_refused"), {{"url", Log::safeUrl(url)}});
        throw NetworkError(NetworkError::InsecureConnectionRefused,
                           QStringLiteral("a session secret goes only to wss or to a loopback host"));
    }

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + headerValue(grant.clientSecret));
    request.setRawHeader(AppVersion::headerName(), headerValue(AppVersion::headerValue()));
    return request;
}

QCoro::Task<std::optional<QString>> RealtimeSTTSocket::acceptance(std::shared_ptr<STTWebSocket> webSocket,
                                                                  bool waitForOpen, CancellationToken cancellation)
{
    // Only the relay path waits for the open here; the other path has already waited for it before
    // sending the session update.
    if (waitForOpen)
        co_await webSocket->opened(cancellation);
    for (;;) {
        // Unreadable messages and every type other than error or session.updated are skipped until
        // one of those two arrives.
        const QString text = co_await webSocket->receive(cancellation);
        const auto message = RealtimeSTTMessages::read(text);
        if (!message)
            continue;
        if (RealtimeSTTMessages::isError(*message)) {
            const QString code = RealtimeSTTMessages::errorCode(*message).value_or(QStringLiteral("unknown"));
            co_return code;
        }
        if (RealtimeSTTMessages::isSessionUpdated(*message))
            co_return std::nullopt;
    }
}

// --- the ready connection

QCoro::Task<void> RealtimeSTTSocket::receiveLoop(std::weak_ptr<RealtimeSTTSocket> weak,
                                                 std::shared_ptr<STTWebSocket> webSocket,
                                                 CancellationToken cancellation)
{
    for (;;) {
        if (cancellation.isCancelled())
            co_return;
        QString text;
        bool received = true;
        try {
            // Any failure counts as a lost receive. After close, connectionLost does nothing,
            // because close has already cleared m_task.
            text = co_await webSocket->receive(cancellation);
        } catch (...) {
            received = false;
        }
        // The socket is locked only after the wait, so an idle connection does not keep it alive.
        const auto self = weak.lock();
        if (!self)
            co_return;
        if (!received) {
            self->connectionLost(webSocket);
            co_return;
        }
        // A message that arrived just before `close()` belongs to nobody.
        if (cancellation.isCancelled())
            co_return;
        self->handleMessage(text);
    }
}

void RealtimeSTTSocket::handleMessage(const QString& text)
{
    const auto message = RealtimeSTTMessages::read(text);
    if (!message)
        return;
    if (RealtimeSTTMessages::isError(*message)) {
        const std::optional<QString> code = RealtimeSTTMessages::errorCode(*message);
        // A rejected prompt update is only logged; it does not reach the handler as an error
        // event.
        if (RealtimeSTTMessages::rejectsPromptUpdate(*message)) {
            EngineLog::stt().error(QStringLiteral("stt_context_rejected"),
                                   {{"code", code.value_or(QStringLiteral("unknown"))}});
            // Forgotten, so the next update is sent even with the same text.
            m_prompt.clear();
            return;
        }
        // An error without a code is reported as "error" here, while acceptance uses "unknown".
        emitEvent(STTEvent::error(code.value_or(QStringLiteral("error"))));
        return;
    }
    if (const auto event = RealtimeSTTMessages::event(*message))
        emitEvent(*event);
}

QCoro::Task<void> RealtimeSTTSocket::keepAliveLoop(std::weak_ptr<RealtimeSTTSocket> weak, Scheduler& scheduler,
                                                   std::shared_ptr<STTWebSocket> webSocket,
                                                   CancellationToken cancellation)
{
    for (;;) {
        if (cancellation.isCancelled())
            co_return;
        try {
            co_await sleepFor(scheduler, keepAliveIntervalSeconds, cancellation);
        } catch (const CancellationError&) {
            // Whether to go on is decided below.
        }
        const auto self = weak.lock();
        // Stops once close has cleared m_task or a newer connection has replaced it.
        if (!self || self->m_task != webSocket)
            co_return;
        // The last ping's pong did not come back within a whole interval.
        if (webSocket->awaitingPong())
            self->connectionLost(webSocket);
        // A failed ping is reported through the scheduler instead of directly.
        if (webSocket->ping())
            ++self->m_keepAlivePings;
        else
            self->connectionLostLater(webSocket);
    }
}

void RealtimeSTTSocket::connectionLost(const std::shared_ptr<STTWebSocket>& webSocket)
{
    // Losses of an older websocket, or losses while not ready (for example during connecting), are
    // ignored.
    if (!m_task || m_task != webSocket || !m_ready)
        return;
    // The websocket stays: the pipeline decides whether to reconnect.
    m_ready = false;
    emitEvent(STTEvent::disconnected());
}

void RealtimeSTTSocket::connectionLostLater(const std::shared_ptr<STTWebSocket>& webSocket)
{
    // Runs later on the scheduler, not inside the failing call; if the socket or the websocket is
    // gone by then, nothing happens.
    m_scheduler.post([weak = weak_from_this(), lost = std::weak_ptr<STTWebSocket>(webSocket)] {
        const auto self = weak.lock();
        const auto webSocket = lost.lock();
        if (self && webSocket)
            self->connectionLost(webSocket);
    });
}

void RealtimeSTTSocket::send(const QJsonObject& message)
{
    // With no websocket (bounded transport or closed socket) the message is dropped.
    if (!m_task)
        return;
    const std::shared_ptr<STTWebSocket> webSocket = m_task;
    if (!webSocket->sendText(RealtimeSTTMessages::serialized(message)))
        connectionLostLater(webSocket);
}

// --- turns

void RealtimeSTTSocket::sendAudio(const QByteArray& pcm)
{
    if (m_bounded) {
        m_bounded->append(pcm);
        return;
    }
    // Example: 100000 bytes go out as three appends of 48000, 48000 and 4000 bytes; empty PCM
    // sends nothing.
    for (qsizetype offset = 0; offset < pcm.size(); offset += RealtimeSTTMessages::maxAudioPieceBytes)
        send(RealtimeSTTMessages::audioAppend(pcm.mid(offset, RealtimeSTTMessages::maxAudioPieceBytes)));
}

void RealtimeSTTSocket::commit()
{
    if (m_bounded) {
        m_bounded->commit();
        return;
    }
    send(RealtimeSTTMessages::commit());
}

void RealtimeSTTSocket::updatePrompt(const QString& prompt)
{
    // Before readiness the prompt is not recorded, so the same prompt sent later still counts as a
    // change.
    if (!m_ready || !m_grant)
        return;
    if (prompt == m_prompt)
        return;
    // The relay hears the context with the turn; the bounded transport sends no prompt.
    if (m_bounded || m_grant->transport == STTSessionGrant::relayTransportName()) {
        m_prompt = prompt;
        return;
    }
    // Ids run pv_prompt_1, pv_prompt_2 and so on, keeping every update distinct for
    // rejectsPromptUpdate.
    ++m_promptUpdates;
    const QString eventID = RealtimeSTTMessages::promptEventPrefix() + QString::number(m_promptUpdates);
    send(RealtimeSTTMessages::sessionUpdate(*m_grant, prompt, eventID));
    m_prompt = prompt;
}

void RealtimeSTTSocket::announceTurn(const QString& id, const std::optional<QString>& app)
{
    if (m_bounded)
        m_bounded->setContext(DiagnosticContext::Turn{id, app});
    if (m_grant && m_grant->transport == STTSessionGrant::relayTransportName()) {
        // The context is the current prompt minus the grant's base prompt, cut to 400 UTF-16
        // units.
        const QString context = RealtimeSTTMessages::turnContext(m_prompt, m_basePrompt);
        send(RealtimeSTTMessages::turnAnnouncement(id, context, app));
    }
}

void RealtimeSTTSocket::close()
{
    // The generation is bumped before anything is cancelled, so an in-flight attempt and
    // bounded-transport callbacks are already stale. Each member is exchanged to empty before it
    // is cancelled, so a second close cancels nothing again.
    ++m_connectionGeneration;
    if (const auto bounded = std::exchange(m_bounded, nullptr))
        bounded->cancel();
    if (const auto connecting = std::exchange(m_connecting, std::nullopt))
        connecting->cancel();
    if (const auto receiver = std::exchange(m_receiver, std::nullopt))
        receiver->cancel();
    if (const auto pinger = std::exchange(m_pinger, std::nullopt))
        pinger->cancel();
    if (const auto webSocket = std::exchange(m_task, nullptr))
        webSocket->cancel(QWebSocketProtocol::CloseCodeGoingAway);
    m_ready = false;
}
