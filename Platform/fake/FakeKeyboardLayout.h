#pragma once

#include "Platform/KeyboardLayout.h"

#include <QHash>

// A keyboard layout with the key names the test gives it.
class FakeKeyboardLayout final : public KeyboardLayout {
public:
    void setKeyName(quint16 keyCode, const QString& name) { m_names.insert(keyCode, name); }

    std::optional<QString> keyName(quint16 keyCode) override
    {
        const auto found = m_names.constFind(keyCode);
        if (found == m_names.constEnd())
            return std::nullopt;
        return *found;
    }

private:
    QHash<quint16, QString> m_names;
};
