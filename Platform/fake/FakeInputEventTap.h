#pragma once

#include "Platform/InputEventTap.h"

#include <QList>

#include <memory>

// An input tap the test drives: `emit` hands an event to the installed handler on the
// calling thread (the real tap's thread, as far as the router can tell). A tap can be
// told to refuse its install. Shared state lets a test keep watching a tap that the
// code under test has already dropped.
class FakeInputEventTap final : public InputEventTap {
public:
    struct Record {
        bool refuseInstall = false;
        int installCount = 0;
        int stopCount = 0;
        quint64 mask = 0;
        QSet<qint64> swallowedButtons;
        quint64 flags = 0;
        Handler handler;
        bool running() const { return installCount > stopCount && bool(handler); }
    };

    explicit FakeInputEventTap(std::shared_ptr<Record> record = std::make_shared<Record>());

    bool install(quint64 mask, Handler handler) override;
    void setSwallowedButtons(const QSet<qint64>& buttons) override;
    void stop() override;
    quint64 currentFlags() const override { return m_record->flags; }

    // Hands `event` to the handler when the tap is installed and not stopped, and only
    // when its type is in the installed mask; answers whether it was handed on.
    bool emit(const InputEvent& event);

    const std::shared_ptr<Record>& record() const { return m_record; }

private:
    std::shared_ptr<Record> m_record;
};
