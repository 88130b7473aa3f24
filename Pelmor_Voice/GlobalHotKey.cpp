/*
 * Registers a list of shortcuts as system-wide hot keys and runs one shared action when any of
 * them is pressed. registerShortcuts first lets go of the keys held, installs the single platform
 * handler on first use, and records in m_refs the numbers that registered. The handler drops
 * releases and presses of numbers not in m_refs, then posts the rest to the scheduler. The posted
 * step reaches the action through a weak pointer to m_shared, so a step that runs after
 * destruction does nothing.
 */
#include "Pelmor_Voice/GlobalHotKey.h"

#include "Pelmor_Voice/TidyLog.h"
#include "Platform/GlobalHotKeys.h"
#include "Platform/Scheduler.h"

#include <limits>

GlobalHotKey::GlobalHotKey(std::shared_ptr<GlobalHotKeys> hotKeys, Scheduler& scheduler)
    : m_hotKeys(std::move(hotKeys))
    , m_scheduler(scheduler)
{
}

GlobalHotKey::~GlobalHotKey()
{
    unregisterAll();
    if (m_handlerInstalled)
        m_hotKeys->setHandler({});
}

QList<TidyShortcut> GlobalHotKey::registerShortcuts(const QList<TidyShortcut>& shortcuts, std::function<void()> action)
{
    unregisterAll();
    m_shared->action = std::move(action);
    if (shortcuts.isEmpty())
        return {};
    if (!m_handlerInstalled)
        installHandler();

    QList<TidyShortcut> failures;
    for (qsizetype index = 0; index < shortcuts.size(); ++index) {
        const TidyShortcut& shortcut = shortcuts[index];
        // Numbers start at 1, so the third shortcut registers as 3; each call reuses the same
        // numbers, which is why the held set is unregistered first.
        const quint32 number = quint32(index + 1);
        // Stored codes beyond 16 bits name no key anywhere.
        const int status = shortcut.keyCode > std::numeric_limits<quint16>::max()
            ? GlobalHotKeys::statusNoSuchKey
            : m_hotKeys->registerHotKey(number, quint16(shortcut.keyCode), shortcut.modifiers);
        // Status 0 is success; any other value leaves the shortcut out of m_refs and returns it
        // among the failures.
        if (status == 0)
            m_refs.append(number);
        else
            failures.append(shortcut);
        tidyLog().notice(QStringLiteral("tidy_hotkey_register"),
                         { { QStringLiteral("key"), shortcut.keyCode },
                           { QStringLiteral("mods"), shortcut.modifiers },
                           { QStringLiteral("status"), status } });
    }
    return failures;
}

void GlobalHotKey::unregisterAll()
{
    for (quint32 number : std::as_const(m_refs))
        m_hotKeys->unregisterHotKey(number);
    m_refs.clear();
}

void GlobalHotKey::installHandler()
{
    std::weak_ptr<Shared> weakShared = m_shared;
    Scheduler* scheduler = &m_scheduler;
    const QList<quint32>* refs = &m_refs;
    m_hotKeys->setHandler([weakShared, scheduler, refs](quint32 number, bool pressed, double) {
        // Releases, and numbers that are not ours any more, are not handled here.
        if (!pressed || weakShared.expired() || !refs->contains(number))
            return;
        scheduler->post([weakShared, number] {
            const std::shared_ptr<Shared> shared = weakShared.lock();
            if (!shared)
                return;
            tidyLog().notice(QStringLiteral("tidy_hotkey_pressed"), { { QStringLiteral("id"), number } });
            if (shared->action) {
                // The action is copied before the call, so an action that registers again and
                // replaces shared->action keeps running on its own copy.
                const std::function<void()> action = shared->action;
                action();
            }
        });
    });
    m_handlerInstalled = true;
    tidyLog().notice(QStringLiteral("tidy_hotkey_handler"), { { QStringLiteral("status"), 0 } });
}
