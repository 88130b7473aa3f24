/*
 * A harness that builds a full dictation engine with its real backend objects. The constructor
 * scripts the session grant for the chosen transport and points the fake workspace and paster at
 * one fixed editor field. The factory callbacks it gives DictationEngine build the real
 * ServerClient, speech socket and TurnPipeline and also keep them in the rig's members. Tests call
 * script, start, press, speak and release, then settle on deliveries or failures. pump and settle
 * alternate the FakeScheduler's pending work with the Qt event loop, so virtual timers and real
 * sockets both move forward.
 */
#include "DictationEngine/EndToEnd/EndToEndRig.h"

#include "DictationEngine/Engine/DictationEngineTestAccess.h"
#include "DictationEngine/EngineConfiguration.h"
#include "DictationEngine/RecentContext.h"
#include "Platform/fake/FakeInputEventTap.h"
#include "Platform/fake/WavFile.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

// Transport names written into the grant; the direct transport gets none.
const QString relayTransport = QStringLiteral("relay-v1");
const QString boundedTransport = QStringLiteral("bounded-pcm-v1");
// The secret every grant of EngineBackendRoutes carries.
const QString grantSecret = QStringLiteral("ek_test_secret");

// 4,800 bytes are 2,400 16-bit samples, which is 0.1 s at 24 kHz mono.
constexpr qsizetype chunkBytes = 4'800; // 0.1 s

} // namespace

// A function-local static, so every call returns the same object and the workspace and paster
// target compare equal.
const RunningApplication& EndToEndRig::targetApplication()
{
    static const RunningApplication application { 5151, QStringLiteral("org.gnome.TextEditor"),
                                                  QStringLiteral("Text Editor") };
    return application;
}

const AccessibleElement& EndToEndRig::targetField()
{
    static const AccessibleElement field { QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/7") };
    return field;
}

EndToEndRig::EndToEndRig(Scheduler& scheduler, FakeScheduler* virtualTime, Transport transport,
                         std::shared_ptr<RecoveryStore> store)
    : scheduler(scheduler)
    , virtualTime(virtualTime)
    , recovery(std::make_shared<InMemoryRecoveryStore>(scheduler.clock()))
    , m_transport(transport)
{
    // The speech service will then require the same secret that the scripted grant hands to the
    // engine.
    speech.requireSecret(grantSecret);
    std::optional<QString> grantTransport;
    if (transport == Transport::relay)
        grantTransport = relayTransport;
    else if (transport == Transport::bounded)
        grantTransport = boundedTransport;
    backend.answerSessionGrant(
        { ScriptedResponse::json(200, EngineBackendRoutes::grantFor(speech.url(), grantTransport)) });
    // Relay transport uses relay mode on the speech service; every other transport uses direct
    // mode, and bounded gets its transcript from the backend through script.
    speech.setMode(transport == Transport::relay ? RealtimeSTTService::Mode::relay : RealtimeSTTService::Mode::direct);

    // The frontmost application and the paster's target are the same, so a finished turn has a
    // field to deliver to.
    workspace->setFrontmostApplication(targetApplication());
    paster->setTarget(EnginePaster::Target { targetApplication(), targetField() });

    EngineServices services;
    // Always hands back the rig's one microphone, so speak feeds whatever the engine opened.
    services.makeMicrophone = [this]() -> std::shared_ptr<EngineMicrophone> { return microphone; };
    // As the application builds them.
    services.makeBackend = [this](const QUrl& baseURL, std::shared_ptr<AccessTokenProvider> tokens,
                                  std::shared_ptr<RecentContext> context) {
        // Kept in members so press, settle and the destructor can reach them. The callback
        // captures this, so the engine must not outlive the rig.
        client = ServerClient::create(baseURL, std::move(tokens));
        socket = RealtimeSTTSocket::create(client, this->scheduler);
        pipeline = std::make_shared<TurnPipeline>(this->scheduler, socket, client, std::move(context));
        return EngineBackendObjects { client, socket, pipeline };
    };
    services.makeInputTap = [] { return std::make_unique<FakeInputEventTap>(); };
    services.hotKeys = hotKeys;
    services.sounds = sounds;
    services.permissions = permissions;
    services.workspace = workspace;
    services.paster = paster;
    services.pasteboard = pasteboard;
    // A store passed by the caller wins; otherwise turns go to the in-memory recovery member.
    services.recovery = store ? std::move(store) : recovery;
    services.defaults = &defaults;
    engine = std::make_unique<DictationEngine>(scheduler, std::move(services));
    // Records every delivery in order and returns false each time.
    engine->setOnDelivery([this](const DeliveryRecord& record) {
        deliveries.append(record);
        return false;
    });
    engine->setOnDiagnostic([this](const DiagnosticEvent& event) {
        // A success adds a latency only when the event carries one. A failure without an error
        // code is kept as an empty string, so failures.size() still counts every failure.
        if (event.name == QLatin1String("dictation_success") && event.latencyMS)
            releaseToReadyMs.append(*event.latencyMS);
        if (event.name == QLatin1String("dictation_fail"))
            failures.append(event.errorCode.value_or(QString()));
    });
}

// Releases the engine first, then the pipeline, socket and client it was built from.
EndToEndRig::~EndToEndRig()
{
    if (engine)
        engine->stop();
    // Let the connection's loops see the close and end before the server goes.
    if (socket)
        socket->close();
    // The predicate is never true, so this always runs the loop and virtual time for the full 50
    // ms so closing can finish.
    settle([] { return false; }, 50);
    engine.reset();
    pipeline.reset();
    socket.reset();
    client.reset();
    // With a virtual clock, time is moved on 120 units after everything is released.
    if (virtualTime)
        virtualTime->advance(120);
}

// Bounded transport gets its transcript as a backend transcription stream of the pieces plus their
// joined text. The other transports get it from the speech service. The rewrite is always scripted
// on the backend.
void EndToEndRig::script(const QStringList& pieces, const QStringList& rewrite, int delayMs)
{
    if (m_transport == Transport::bounded) {
        backend.answerTranscription({ EngineBackendRoutes::transcriptionStream(pieces, pieces.join(QString()), delayMs) });
    } else {
        speech.setTranscripts({ pieces });
    }
    backend.answerRewrite({ EngineBackendRoutes::rewriteStream(rewrite, QStringLiteral("stop"), QByteArray(), delayMs) });
}

// One control-hold trigger in bilingual mode, with sounds off. The engine starts with the rig's
// token provider.
bool EndToEndRig::start()
{
    EngineConfiguration configuration;
    configuration.apiBaseURL = backend.baseURL();
    configuration.triggers = { TriggerKind::controlHold(DictationMode::bilingual, 180) };
    configuration.soundsEnabled = false;
    engine->start(configuration, tokens);
    // The engine warms its connection up at start; a turn may begin once that settled.
    settle([this] { return socket && socket->isReady(); }, 5'000);
    return engine->lifecycle().isRunning;
}

// Returns no chunks when the file cannot be read or is not 24 kHz mono.
QList<QByteArray> EndToEndRig::fixtureChunks()
{
    const QString path
        = QStringLiteral(PV_TESTS_SOURCE_DIR "/DictationEngine/EndToEnd/fixtures/spoken-turn.wav");
    QString error;
    const std::optional<WavFile> wav = WavFile::read(path, &error);
    if (!wav || wav->sampleRate != 24'000 || wav->channelCount != 1)
        return {};
    QByteArray pcm(qsizetype(wav->samples.size()) * 2, '\0');
    for (size_t index = 0; index < wav->samples.size(); ++index) {
        // Samples are clamped to [-1, 1] and scaled by 32767, then written as little-endian 16-bit
        // values; for example 0.5 becomes lround(16383.5) = 16384.
        const double sample = std::clamp(double(wav->samples[index]), -1.0, 1.0);
        qToLittleEndian(qint16(std::lround(sample * 32767.0)), pcm.data() + 2 * qsizetype(index));
    }
    QList<QByteArray> chunks;
    // Cuts the audio into 4,800-byte chunks; the last chunk holds whatever is left and can be
    // shorter.
    for (qsizetype offset = 0; offset < pcm.size(); offset += chunkBytes)
        chunks.append(pcm.mid(offset, chunkBytes));
    return chunks;
}

std::optional<QString> EndToEndRig::press(DictationMode mode)
{
    QElapsedTimer pressing;
    pressing.start();
    // Measures only the call to beginTurn. pressToListeningMs stays -1 when the engine is not
    // listening right after it.
    DictationEngineTestAccess::beginTurn(*engine, mode, TurnOrigin::modifier(0), scheduler.clock().uptime());
    if (engine->state().is<EngineState::Listening>())
        pressToListeningMs = double(pressing.nsecsElapsed()) / 1e6;
    const auto& active = DictationEngineTestAccess::active(*engine);
    if (!active)
        return std::nullopt;
    // The id is copied before waiting, so the result does not depend on the active turn
    // afterwards.
    const QString id = active->id;
    // Returns no id unless the pipeline's current turn accepts audio within settle's default 10 s.
    if (!settle([this, id] { return pipeline && pipeline->currentTurn() && pipeline->currentTurn()->acceptingAudio; }))
        return std::nullopt;
    return id;
}

void EndToEndRig::speak()
{
    // pump runs after each chunk, so the engine sends the audio as it arrives rather than all at
    // the end; each chunk carries the scheduler clock's current uptime.
    for (const QByteArray& chunk : fixtureChunks()) {
        microphone->deliver(scheduler.clock().uptime(), chunk);
        pump();
    }
}

void EndToEndRig::release()
{
    DictationEngineTestAccess::releaseTurn(*engine);
    pump();
}

// Virtual work runs before and after the event loop, so work that either side queues during the
// same pass is handled too.
void EndToEndRig::pump()
{
    if (virtualTime)
        virtualTime->runPending();
    QCoreApplication::processEvents();
    if (virtualTime)
        virtualTime->runPending();
}

// Each poll runs pending virtual work before it asks done. done is captured by reference, which
// works because waitUntil returns before settle does.
bool EndToEndRig::settle(const std::function<bool()>& done, int timeoutMs)
{
    return TestEnvironment::waitUntil(
        [this, &done] {
            if (virtualTime)
                virtualTime->runPending();
            return done();
        },
        timeoutMs);
}
