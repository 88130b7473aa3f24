#pragma once

#include "Platform/SyntheticKeyboard.h"

#include <QStringList>

#include <functional>

// A keyboard that records what it was asked to send: "paste:control-v",
// "paste:control-shift-v", "return", "type:<text>", "copy" and "key:select-all", "key:delete", "key:end". Hooks stand in for the
// application that receives the paste or the copy. Modifiers read as held for as many
// questions as the test sets.
class FakeSyntheticKeyboard final : public SyntheticKeyboard {
public:
    bool isAvailable() override { return true; }
    QCoro::Task<void> sendPaste(PasteChord chord) override;
    QCoro::Task<void> sendReturn() override;
    QCoro::Task<void> typeText(QString text) override;
    QCoro::Task<bool> sendEditingKey(EditingKey key) override;
    // Stands in for the focused field receiving an editing key.
    void setOnEditingKey(std::function<void(EditingKey)> hook) { m_onEditingKey = std::move(hook); }
    QCoro::Task<bool> modifiersHeld() override;
    QCoro::Task<bool> sendCopy() override;

    void setOnPaste(std::function<void(PasteChord)> hook) { m_onPaste = std::move(hook); }
    void setOnCopy(std::function<void()> hook) { m_onCopy = std::move(hook); }
    // The next `questions` answers of `modifiersHeld` are true; negative: always.
    void holdModifiersFor(int questions) { m_heldQuestions = questions; }
    void setCopyFails(bool fails) { m_copyFails = fails; }
    int modifierQuestions() const { return m_modifierQuestions; }

    const QStringList& events() const { return m_events; }
    QStringList typedTexts() const;

private:
    QStringList m_events;
    std::function<void(PasteChord)> m_onPaste;
    std::function<void()> m_onCopy;
    std::function<void(EditingKey)> m_onEditingKey;
    int m_heldQuestions = 0;
    int m_modifierQuestions = 0;
    bool m_copyFails = false;
};
