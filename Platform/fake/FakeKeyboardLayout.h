#pragma once

#include "Platform/KeyboardLayout.h"

#include <QHash>

// A keyboard layout with the key names the test gives it.
class FakeKeyboardLayout final : public KeyboardLayout {
public:
    void setKeyName(quint16 keyCode, const QString& name) { m_names.insert(keyCode, name); }
    void setTypedText(quint16 keyCode, const QString& text) { m_typed.insert(keyCode, text); }
    void setLayoutCount(int count) { m_layoutCount = count; }

    std::optional<QString> keyName(quint16 keyCode) override
    {
        const auto found = m_names.constFind(keyCode);
        if (found == m_names.constEnd())
            return std::nullopt;
        return *found;
    }

    std::optional<QString> typedText(quint16 keyCode, int maxUnits = 4) override
    {
        const auto found = m_typed.constFind(keyCode);
        if (found == m_typed.constEnd())
            return std::nullopt;
        return found->left(maxUnits);
    }

    int layoutCount() override { return m_layoutCount; }

private:
    int m_layoutCount = 1;
    QHash<quint16, QString> m_names;
    QHash<quint16, QString> m_typed;
};
