/*
 * Polls the launcher listing, writes the answer into the bridge's installed flag and schedules the
 * next poll after the interval. Every start and stop bumps a generation counter that tags each
 * listing and pause. A stale listing can still set the flag but cannot continue the loop.
 */
#include "Pelmor_Voice/HandsFreeInstallCheck.h"

#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Platform/TaskHandle.h"

#include <QPointer>

HandsFreeInstallCheck::HandsFreeInstallCheck(HandsFreeCursorBridge& bridge, Scheduler& scheduler,
                                             double intervalSeconds, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
    , m_scheduler(scheduler)
    , m_interval(intervalSeconds)
{
}

HandsFreeInstallCheck::~HandsFreeInstallCheck()
{
    stop();
}

void HandsFreeInstallCheck::start()
{
    if (m_running)
        return;
    m_running = true;
    ++m_generation;
    read();
}

void HandsFreeInstallCheck::stop()
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    if (m_pause) {
        m_scheduler.cancel(*m_pause);
        m_pause.reset();
    }
}

void HandsFreeInstallCheck::read()
{
    // These are guarded pointers because the spawned listing may finish after this object or the
    // bridge is gone.
    QPointer<HandsFreeInstallCheck> self(this);
    QPointer<HandsFreeCursorBridge> bridge(&m_bridge);
    const quint64 generation = m_generation;
    auto listing = [self, bridge, generation](CancellationToken) -> QCoro::Task<void> {
        if (!bridge)
            co_return;
        QCoro::Task<QStringList> names = bridge->listShortcuts();
        const QStringList listed = co_await names;
        const bool installed = HandsFreeCursorBridge::isStartShortcutInstalled(listed.join(u'\n'));
        if (self)
            self->apply(installed, generation);
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(listing));
}

void HandsFreeInstallCheck::apply(bool installed, quint64 generation)
{
    // The bridge's setter announces only a change.
    m_bridge.setShortcutInstalled(installed);
    // For example, take start (gen 1), stop (gen 2), then start (gen 3) while the gen-1 listing
    // runs. Its answer still sets the flag, but since 1 ≠ 3 only the gen-3 loop goes on.
    if (!m_running || generation != m_generation)
        return;
    QPointer<HandsFreeInstallCheck> self(this);
    m_pause = m_scheduler.after(m_interval, [self, generation] {
        if (!self || !self->m_running || generation != self->m_generation)
            return;
        self->m_pause.reset();
        self->read();
    });
}
