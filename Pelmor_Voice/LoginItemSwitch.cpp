/*
 * Each login-item change runs as a job on a one-thread pool owned by the switch, so jobs start one
 * at a time in the order `apply` was called. `apply` numbers each request from a shared atomic
 * counter. A queued job that finds the counter has moved on returns without touching the item.
 * `sync` reads the status, changes only what the build allows, and turns a LoginItem::Error into a
 * log line.
 */
#include "Pelmor_Voice/LoginItemSwitch.h"

#include "Platform/Log.h"
#include "Platform/LoginItem.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

const Logger& logger()
{
    // The start-up's login-item lines are in the application's category: these join them.
    static const Logger log(QStringLiteral("app"));
    return log;
}

} // namespace

LoginItemSwitch::LoginItemSwitch(std::shared_ptr<LoginItem> item, Build build)
    : m_item(std::move(item))
    , m_build(std::move(build))
{
    m_worker.setMaxThreadCount(1);
}

LoginItemSwitch::~LoginItemSwitch()
{
    // Queued jobs still run before the pool goes away, but any job older than the latest request
    // returns at once.
    m_worker.waitForDone();
}

void LoginItemSwitch::apply(bool wanted)
{
    if (!m_item)
        return;
    // Three calls in a row take generations 1, 2 and 3. Jobs 1 and 2 then find the counter at 3
    // and skip, so only job 3 decides.
    const quint64 generation = ++*m_latest;
    std::shared_ptr<LoginItem> item = m_item;
    std::shared_ptr<std::atomic<quint64>> latest = m_latest;
    Build build = m_build;
    m_last = QtConcurrent::run(&m_worker, [item, latest, generation, wanted, build] {
        // A newer choice is queued behind this one: it decides.
        if (latest->load() != generation)
            return;
        // A build with no eligibility check counts as ineligible, which can only remove an
        // existing registration.
        const bool eligible = build.eligible ? build.eligible() : false;
        sync(*item, wanted, eligible, build.identifier, build.path, logger());
    });
}

void LoginItemSwitch::sync(LoginItem& item, bool wanted, bool eligible, const QString& identifier,
                           const QString& path, const Logger& log)
{
    try {
        const LoginItem::Status status = item.status();
        if (eligible) {
            if (wanted && status != LoginItem::Status::enabled)
                item.registerItem();
            else if (!wanted && status == LoginItem::Status::enabled)
                item.unregisterItem();
            // The status is read again after the change, so the log shows the outcome: 1 for
            // enabled, 0 otherwise.
            log.notice("login item", { { "status", item.status() == LoginItem::Status::enabled ? 1 : 0 } });
        } else if (status == LoginItem::Status::enabled) {
            item.unregisterItem();
            log.notice("login item: unregistered ineligible build", { { "identifier", identifier }, { "path", path } });
        }
    } catch (const LoginItem::Error& error) {
        log.error("login item:", { { "error", QString::fromStdString(error.what()) } });
    }
}
