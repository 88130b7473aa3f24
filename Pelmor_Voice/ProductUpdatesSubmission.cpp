/*
 * Runs one subscription as a coroutine that outlives its caller. `start` launches it at most once
 * and counts it in a process-wide counter. `run` awaits the client and reduces any failure to a
 * short reason. It then ends the count, stores the flag on success if the store still exists, logs
 * the source and outcome, emits exactly one signal and schedules its own deletion.
 */
#include "Pelmor_Voice/ProductUpdatesSubmission.h"

#include "Pelmor_Voice/ProductUpdatesError.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/NetworkError.h"

#include <exception>

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("updates"));
    return log;
}

int& running()
{
    // The counter is a plain int, read and written only on the main thread.
    static int count = 0;
    return count;
}

} // namespace

bool ProductUpdatesSubmission::storedSubscribed(const Defaults& defaults)
{
    // The flag is false when the key has never been stored.
    return defaults.boolValue(subscribedKey(), false);
}

ProductUpdatesSubmission::ProductUpdatesSubmission(const ProductUpdatesClient& client, Defaults& defaults,
                                                   Request request)
    : m_client(client)
    , m_defaults(&defaults)
    , m_request(std::move(request))
{
}

ProductUpdatesSubmission::~ProductUpdatesSubmission() = default;

int ProductUpdatesSubmission::runningCount()
{
    return running();
}

void ProductUpdatesSubmission::start()
{
    // A repeated `start` does nothing, so the count goes up once and the request runs once.
    if (m_started)
        return;
    m_started = true;
    ++running();
    // The coroutine keeps running once its task object is gone, and ends by deleting this.
    QCoro::Task<void> task = run();
    Q_UNUSED(task);
}

QCoro::Task<void> ProductUpdatesSubmission::run()
{
    QString failure;
    try {
        QCoro::Task<void> subscription
            = m_client.subscribe(m_request.email, m_request.consent, m_request.source, m_request.locale);
        co_await std::move(subscription);
    } catch (const ProductUpdatesError& error) {
        // The reason is the kind's name, such as "invalidEmail". Network errors give "network" and
        // anything else gives "other". Every catch sets a non-empty reason, so an empty one means
        // success.
        failure = QString::fromLatin1(error.what());
    } catch (const NetworkError&) {
        failure = QStringLiteral("network");
    } catch (...) {
        failure = QStringLiteral("other");
    }
    // The count drops before either signal, so a slot reading `runningCount` already sees this
    // submission as ended.
    --running();
    if (failure.isEmpty()) {
        // The `QPointer` is null if the store was destroyed meanwhile. Nothing is stored then, but
        // `succeeded` is still emitted.
        if (m_defaults)
            m_defaults->setBool(subscribedKey(), true);
        logger().info("product_updates_subscribed", { { "source", ProductUpdatesClient::sourceValue(m_request.source) } });
        Q_EMIT succeeded();
    } else {
        logger().info("product_updates_failed", { { "source", ProductUpdatesClient::sourceValue(m_request.source) },
                                                  { "reason", failure } });
        Q_EMIT failed();
    }
    // `deleteLater` is used instead of `delete` because the coroutine is still running inside this
    // object.
    deleteLater();
}
