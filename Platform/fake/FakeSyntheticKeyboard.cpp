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

QStringList FakeSyntheticKeyboard::typedTexts() const
{
    QStringList texts;
    for (const QString& event : m_events) {
        if (event.startsWith(QStringLiteral("type:")))
            texts.append(event.mid(5));
    }
    return texts;
}
