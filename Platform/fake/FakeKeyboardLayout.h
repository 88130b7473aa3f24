/*
 * Answers key names, typed text, layout count and hold claims from tables a test fills. Any
 * claimed set that is a subset of the held keys makes claimsHold true.
 */
#pragma once

#include "Platform/KeyboardLayout.h"

#include <QHash>
#include <QList>
#include <QSet>

// A keyboard layout with the key names the test gives it.
class FakeKeyboardLayout final : public KeyboardLayout {
public:
    void setKeyName(quint16 keyCode, const QString& name) { m_names.insert(keyCode, name); }
    void setTypedText(quint16 keyCode, const QString& text) { m_typed.insert(keyCode, text); }
    void setLayoutCount(int count) { m_layoutCount = count; }
    // A hold that contains all of `keyCodes` is claimed by the layout.
    void addClaimedHold(const QList<quint16>& keyCodes) { m_claimed.append(QSet<quint16>(keyCodes.begin(), keyCodes.end())); }
    void clearClaimedHolds() { m_claimed.clear(); }
    // Unreadable: `claimsHold` answers absent.
    void setReadable(bool readable) { m_readable = readable; }
    int claimQueries() const { return m_claimQueries; }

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
        // Text longer than maxUnits is cut to its first maxUnits UTF-16 units; with maxUnits 4,
        // "hello" gives "hell".
        return found->left(maxUnits);
    }

    int layoutCount() override { return m_layoutCount; }

    std::optional<bool> claimsHold(const QList<quint16>& keyCodes) override
    {
        // Counted before the readable check, so unreadable queries show in claimQueries too.
        ++m_claimQueries;
        if (!m_readable)
            return std::nullopt;
        const QSet<quint16> held(keyCodes.begin(), keyCodes.end());
        for (const QSet<quint16>& claimed : m_claimed) {
            // Subset test: claimed {1,2} matches a hold of {1,2,3} but not {1}; an empty claimed
            // set matches every hold.
            if (held.contains(claimed))
                return true;
        }
        return false;
    }

private:
    QList<QSet<quint16>> m_claimed;
    bool m_readable = true;
    int m_claimQueries = 0;
    int m_layoutCount = 1;
    QHash<quint16, QString> m_names;
    QHash<quint16, QString> m_typed;
};
