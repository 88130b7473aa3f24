#pragma once

#include <QObject>

// Keeps the scripted responses that carry it (ScriptedResponse::heldBy) from being sent
// until the test calls release(). Once released, later responses that carry it go at once.
class ResponseHold final : public QObject {
    Q_OBJECT
public:
    void release();
    bool isReleased() const { return m_released; }

Q_SIGNALS:
    void released();

private:
    bool m_released = false;
};
