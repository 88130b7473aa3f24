#pragma once

#include "Platform/PanelWindowSystem.h"

#include <QList>

// A window system whose compositing answer the test sets; records the windows marked.
class FakePanelWindowSystem final : public PanelWindowSystem {
public:
    explicit FakePanelWindowSystem(bool compositing = true) : m_compositing(compositing) {}

    bool isCompositing() const override { return m_compositing; }
    void refreshCompositing() override { ++m_refreshes; }
    bool markFloatingPanel(QWindow& window) override
    {
        m_marked.append(&window);
        return true;
    }

    // A new answer, announced as the real one would be.
    void setCompositing(bool compositing)
    {
        if (m_compositing == compositing)
            return;
        m_compositing = compositing;
        Q_EMIT compositingChanged(compositing);
    }
    int refreshes() const { return m_refreshes; }
    const QList<QWindow*>& marked() const { return m_marked; }

private:
    bool m_compositing;
    int m_refreshes = 0;
    QList<QWindow*> m_marked;
};
