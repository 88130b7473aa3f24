#pragma once

#include "Platform/GlobalHotKeys.h"

#include <QHash>
#include <QList>

// Hot keys the test presses: registrations are recorded, a test can make a key
// combination answer a refusal status, and `press`/`release` call the handler as the
// system would.
class FakeGlobalHotKeys final : public GlobalHotKeys {
public:
    struct Registration {
        quint16 keyCode = 0;
        quint32 modifiers = 0;
        bool operator==(const Registration&) const = default;
    };

    void setHandler(Handler handler) override;
    int registerHotKey(quint32 id, quint16 keyCode, quint32 modifiers) override;
    void unregisterHotKey(quint32 id) override;

    // Later registrations of this combination answer `status`.
    void refuse(quint16 keyCode, quint32 modifiers, int status);
    // Calls the handler when `id` is registered; answers whether it did.
    bool press(quint32 id, double time);
    bool release(quint32 id, double time);

    bool hasHandler() const { return bool(m_handler); }
    const QHash<quint32, Registration>& registered() const { return m_registered; }
    int unregisterCount() const { return m_unregisterCount; }
    int setHandlerCount() const { return m_setHandlerCount; }

private:
    bool deliver(quint32 id, bool pressed, double time);

    Handler m_handler;
    QHash<quint32, Registration> m_registered;
    QList<std::pair<Registration, int>> m_refusals;
    int m_unregisterCount = 0;
    int m_setHandlerCount = 0;
};
