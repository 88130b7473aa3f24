#pragma once

#include "DictationEngine/TriggerKind.h"

#include <QByteArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

class Defaults;
class KeyboardLayout;

// One global shortcut that starts the clipboard tidy: a key (stored key code) with an
// exact modifier mask (Command 0x100, Shift 0x200, Option 0x800, Control 0x1000).
// Stored as {"keyCode": n, "modifiers": n}; a list as a JSON array under `tidyShortcuts`.
struct TidyShortcut {
    quint32 keyCode = 0;
    quint32 modifiers = 0;

    // The same mask bits as a key trigger's.
    static constexpr quint32 modifierCommand = TriggerKind::modifierCommand;
    static constexpr quint32 modifierShift = TriggerKind::modifierShift;
    static constexpr quint32 modifierOption = TriggerKind::modifierOption;
    static constexpr quint32 modifierControl = TriggerKind::modifierControl;

    static QString listKey() { return QStringLiteral("tidyShortcuts"); }
    // Older forms, read only.
    static QString offKey() { return QStringLiteral("tidyShortcutOff"); }
    static QString singleKey() { return QStringLiteral("tidyShortcut"); }

    // Control-Option-V copies the latest transcript; a tidy shortcut may not take it.
    static TidyShortcut reserved() { return { 9, modifierControl | modifierOption }; }
    // Control-Option-T.
    static QList<TidyShortcut> defaultList() { return { { 17, modifierControl | modifierOption } }; }

    // The current list: `tidyShortcuts` when it decodes (even empty), else nothing when
    // `tidyShortcutOff` is true, else the older single `tidyShortcut`, else the default.
    // Settings that do not decode are passed over.
    static QList<TidyShortcut> loadAll(const Defaults& defaults);
    // Stores `shortcuts` under `tidyShortcuts`; the older keys are never written.
    static void saveAll(const QList<TidyShortcut>& shortcuts, Defaults& defaults);

    // Whether this shortcut cannot be a tidy shortcut: it is the reserved Control-Option-V,
    // or a dictation trigger uses the same key with the same modifiers (in any mode). A key
    // code beyond 16 bits names no key and counts as unusable.
    bool collides(const QList<TriggerKind>& triggers) const;

    // The key equivalent the status menu shows for this shortcut: the key as `keyName`
    // calls it, with Control, Option (Alt), Shift and Command (Meta); empty when the key
    // has no name Qt knows.
    QKeySequence menuKeySequence(KeyboardLayout* layout) const;

    QJsonObject toJson() const;
    // Both members present as whole numbers in 0..2^32-1; other members are ignored.
    static std::optional<TidyShortcut> fromJson(const QJsonValue& value);
    static QByteArray listToJsonBytes(const QList<TidyShortcut>& shortcuts);
    // The whole array or nothing.
    static std::optional<QList<TidyShortcut>> listFromJsonBytes(const QByteArray& bytes);
    static std::optional<TidyShortcut> fromJsonBytes(const QByteArray& bytes);

    bool operator==(const TidyShortcut&) const = default;
};

size_t qHash(const TidyShortcut& shortcut, size_t seed = 0);
