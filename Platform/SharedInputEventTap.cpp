#include "Platform/SharedInputEventTap.h"

#include <QList>

#include <mutex>

// The tap underneath and its listeners. The listener list is read on the tap's thread
// under `m_lock`, so a listener that has left is never called again; starting and
// stopping the tap happen on the main thread outside that lock, since stopping waits
// for the tap's thread, which may be waiting for the lock.
class SharedInputEventTap::Hub final {
public:
    explicit Hub(Factory factory)
        : m_factory(std::move(factory))
    {
    }

    ~Hub()
    {
        if (m_tap)
            m_tap->stop();
    }

    bool add(Listener* listener);
    void remove(Listener* listener);
    void buttonsChanged();
    quint64 currentFlags() const { return m_tap ? m_tap->currentFlags() : 0; }
    bool isRunning() const { return bool(m_tap); }

private:
    void dispatch(const InputEvent& event);
    QSet<qint64> swallowedButtons() const;

    Factory m_factory;
    std::unique_ptr<InputEventTap> m_tap; // main thread
    QList<Listener*> m_installed; // main thread's copy
    mutable std::mutex m_lock;
    QList<Listener*> m_listeners; // guarded by m_lock; what the tap's thread calls
};

class SharedInputEventTap::Listener final : public InputEventTap {
public:
    explicit Listener(std::shared_ptr<Hub> hub)
        : m_hub(std::move(hub))
    {
    }
    ~Listener() override { stop(); }

    bool install(quint64 mask, Handler handler) override
    {
        if (m_installed || m_stopped || !handler)
            return false;
        m_mask = mask;
        m_handler = std::move(handler);
        m_installed = m_hub->add(this);
        if (!m_installed)
            m_handler = nullptr;
        return m_installed;
    }

    void setSwallowedButtons(const QSet<qint64>& buttons) override
    {
        m_buttons = buttons;
        m_hub->buttonsChanged();
    }

    void stop() override
    {
        if (m_installed)
            m_hub->remove(this);
        m_installed = false;
        m_stopped = true;
        m_handler = nullptr;
    }

    quint64 currentFlags() const override { return m_hub->currentFlags(); }

    // The tap's thread, under the hub's lock.
    void deliver(const InputEvent& event) const
    {
        // Notices that the tap was switched off concern every listener, whatever its mask.
        const bool notice = event.type == InputEvent::Type::tapDisabledByTimeout
            || event.type == InputEvent::Type::tapDisabledByUserInput;
        if (notice || (m_mask & InputEvent::maskBit(event.type)) != 0)
            m_handler(event);
    }

    const QSet<qint64>& buttons() const { return m_buttons; }
    bool installed() const { return m_installed; }

private:
    std::shared_ptr<Hub> m_hub;
    quint64 m_mask = 0;
    Handler m_handler;
    QSet<qint64> m_buttons;
    bool m_installed = false;
    bool m_stopped = false;
};

bool SharedInputEventTap::Hub::add(Listener* listener)
{
    m_installed.append(listener);
    {
        std::lock_guard guard(m_lock);
        m_listeners.append(listener);
    }
    if (m_tap) {
        m_tap->setSwallowedButtons(swallowedButtons());
        return true;
    }
    std::unique_ptr<InputEventTap> tap = m_factory ? m_factory() : nullptr;
    if (tap) {
        tap->setSwallowedButtons(swallowedButtons());
        // Every type: each listener filters by its own mask.
        if (tap->install(~quint64(0), [this](const InputEvent& event) { dispatch(event); })) {
            m_tap = std::move(tap);
            return true;
        }
    }
    m_installed.removeOne(listener);
    std::lock_guard guard(m_lock);
    m_listeners.removeOne(listener);
    return false;
}

void SharedInputEventTap::Hub::remove(Listener* listener)
{
    m_installed.removeOne(listener);
    {
        std::lock_guard guard(m_lock);
        m_listeners.removeOne(listener);
    }
    if (m_installed.isEmpty() && m_tap) {
        // The last listener left: the tap's thread ends here, and the next install starts afresh.
        std::unique_ptr<InputEventTap> tap = std::move(m_tap);
        tap->stop();
    } else if (m_tap) {
        m_tap->setSwallowedButtons(swallowedButtons());
    }
}

void SharedInputEventTap::Hub::buttonsChanged()
{
    if (m_tap)
        m_tap->setSwallowedButtons(swallowedButtons());
}

QSet<qint64> SharedInputEventTap::Hub::swallowedButtons() const
{
    QSet<qint64> buttons;
    for (const Listener* listener : m_installed)
        buttons.unite(listener->buttons());
    return buttons;
}

void SharedInputEventTap::Hub::dispatch(const InputEvent& event)
{
    std::lock_guard guard(m_lock);
    for (const Listener* listener : std::as_const(m_listeners))
        listener->deliver(event);
}

SharedInputEventTap::SharedInputEventTap(Factory makeSharedTap)
    : m_hub(std::make_shared<Hub>(std::move(makeSharedTap)))
{
}

SharedInputEventTap::~SharedInputEventTap() = default;

std::unique_ptr<InputEventTap> SharedInputEventTap::makeTap()
{
    return std::make_unique<Listener>(m_hub);
}

bool SharedInputEventTap::isRunning() const
{
    return m_hub->isRunning();
}
