#pragma once

#include "Platform/SyntheticKeyboard.h"

#include <QStringList>

#include <functional>

// A keyboard that records what it was asked to send: "paste:control-v",
// "paste:control-shift-v", "return" and "type:<text>". A hook stands in for the
// application that receives the paste.
class FakeSyntheticKeyboard final : public SyntheticKeyboard {
public:
    bool isAvailable() override { return true; }
    QCoro::Task<void> sendPaste(PasteChord chord) override;
    QCoro::Task<void> sendReturn() override;
    QCoro::Task<void> typeText(QString text) override;

    void setOnPaste(std::function<void(PasteChord)> hook) { m_onPaste = std::move(hook); }

    const QStringList& events() const { return m_events; }
    QStringList typedTexts() const;

private:
    QStringList m_events;
    std::function<void(PasteChord)> m_onPaste;
};
