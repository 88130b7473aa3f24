/*
 * Records each requested key action as a text event, then runs the matching test hook, so a hook
 * already finds its own event in the log.
 */
#include "Platform/fake/FakeSyntheticKeyboard.h"

QCoro::Task<void> FakeSyntheticKeyboard::sendPaste(PasteChord chord)
{
    m_events.append(chord == PasteChord::controlShiftV ? QStringLiteral("paste:control-shift-v")
                                                       : QStringLiteral("paste:control-v"));
    if (m_onPaste)
        m_onPaste(chord);
    co_return;
}

QCoro::Task<void> FakeSyntheticKeyboard::sendReturn()
{
    m_events.append(QStringLiteral("return"));
    co_return;
}

QCoro::Task<void> FakeSyntheticKeyboard::typeText(QString text)
{
    m_events.append(QStringLiteral("type:") + text);
    co_return;
}

QCoro::Task<bool> FakeSyntheticKeyboard::modifiersHeld()
{
    ++m_modifierQuestions;
    // Nonzero means held. A positive count drops by one per question, and a negative one never
    // changes; holdModifiersFor(2) answers true, true, then false.
    const bool held = m_heldQuestions != 0;
    if (m_heldQuestions > 0)
        --m_heldQuestions;
    co_return held;
}

QCoro::Task<bool> FakeSyntheticKeyboard::sendCopy()
{
    // A failing copy records nothing and skips the copy hook.
    if (m_copyFails)
        co_return false;
    m_events.append(QStringLiteral("copy"));
    if (m_onCopy)
        m_onCopy();
    co_return true;
}

QStringList FakeSyntheticKeyboard::typedTexts() const
{
    QStringList texts;
    for (const QString& event : m_events) {
        if (event.startsWith(QStringLiteral("type:")))
            texts.append(event.mid(5));
    }
    return texts;
}

QCoro::Task<bool> FakeSyntheticKeyboard::sendEditingKey(EditingKey key)
{
    switch (key) {
    case EditingKey::selectAll:
        m_events.append(QStringLiteral("key:select-all"));
        break;
    case EditingKey::deleteBackward:
        m_events.append(QStringLiteral("key:delete"));
        break;
    case EditingKey::moveToEnd:
        m_events.append(QStringLiteral("key:end"));
        break;
    }
    if (m_onEditingKey)
        m_onEditingKey(key);
    // Reports success for every key.
    co_return true;
}
