// A streamed backend answer from the fuzzer, read by the transcript and rewrite readers
// as it arrives in pieces. The readers end with a result or one of their documented
// failures; anything else (another exception, a crash, an answer past its bound) is a fault.
#include "FuzzSupport.h"
#include "ScriptedNetworkReply.h"

#include "DictationEngine/BackendReply.h"
#include "DictationEngine/DecodingError.h"
#include "DictationEngine/ServerClient.h"
#include "DictationEngine/Support/FailureCode.h"
#include "Platform/CancellationError.h"
#include "Platform/NetworkError.h"

#include <QCoro/QCoroTask>
#include <QUrl>

namespace {

constexpr int statuses[] = {200, 200, 200, 200, 401, 429, 500, 302};

QCoro::Task<void> readOnce(ScriptedNetworkAccessManager& network, bool rewrite, bool& done)
{
    try {
        BackendReply reply(network, QNetworkRequest(QUrl(QStringLiteral("http://backend.invalid/api"))), "POST",
                           QByteArray(), CancellationToken());
        co_await reply.waitForHead();
        if (rewrite) {
            const qsizetype maxLength = ServerClient::maxRewriteLength(64);
            const QString text = co_await ServerClient::readRewrite(reply, maxLength, nullptr, CancellationToken());
            if (text.size() > maxLength)
                __builtin_trap();
        } else {
            qsizetype delivered = 0;
            co_await ServerClient::readTranscription(
                reply, [&](const QString& piece) { delivered += piece.size(); }, CancellationToken());
            if (delivered > 2 * ServerClient::maxTranscriptCharacters)
                __builtin_trap();
        }
    } catch (const FailureCode&) {
    } catch (const DecodingError&) {
    } catch (const NetworkError&) {
    } catch (const CancellationError&) {
    }
    done = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    FuzzSupport::ensureApplication();
    static ScriptedNetworkAccessManager* const network = new ScriptedNetworkAccessManager;
    // The first byte picks the reader, the status and how the body is cut into pieces.
    const uint8_t control = data[0];
    network->status = statuses[control & 7];
    network->contentType = control & 8 ? QByteArrayLiteral("text/event-stream") : QByteArrayLiteral("application/json");
    network->pieceBytes = qsizetype(1) << ((control >> 4) & 7) * 2;
    network->body = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    bool done = false;
    QCoro::Task<void> reading = readOnce(*network, control & 0x80, done);
    FuzzSupport::runEventsUntil([&] { return done; });
    FuzzSupport::processEventsOnce(); // lets the finished reply be deleted
    return 0;
}
