/*
 * Turns stored key codes, modifier masks, mouse button numbers and triggers into display text.
 * keyName resolves a key through fixed tables, then the keyboard layout, then a numeric fallback.
 * keyModifierNames and mouseButtonName supply the other parts, and displayName and shortcutName
 * join them with " + ". locationHint and typingKeyWarning inspect a trigger and return localised
 * advice only when it applies.
 */
#include "Pelmor_Voice/KeyNames.h"

#include "Pelmor_Voice/Localization.h"
#include "Platform/KeyboardLayout.h"

#include <QHash>
#include <QStringList>

#include <limits>

namespace {

// Names that hold on every layout: the function keys, Space and Esc.
const QHash<quint32, QString>& specialKeyNames()
{
    // Looked up before the letters and the layout, so these names never depend on the layout.
    static const QHash<quint32, QString> names {
        { 122, QStringLiteral("F1") },  { 120, QStringLiteral("F2") },  { 99, QStringLiteral("F3") },
        { 118, QStringLiteral("F4") },  { 96, QStringLiteral("F5") },   { 97, QStringLiteral("F6") },
        { 98, QStringLiteral("F7") },   { 100, QStringLiteral("F8") },  { 101, QStringLiteral("F9") },
        { 109, QStringLiteral("F10") }, { 103, QStringLiteral("F11") }, { 111, QStringLiteral("F12") },
        { 105, QStringLiteral("F13") }, { 107, QStringLiteral("F14") }, { 113, QStringLiteral("F15") },
        { 106, QStringLiteral("F16") }, { 64, QStringLiteral("F17") },  { 79, QStringLiteral("F18") },
        { 80, QStringLiteral("F19") },  { 49, QStringLiteral("Space") }, { 53, QStringLiteral("Esc") },
    };
    return names;
}

// The letter keys by their place on an ANSI keyboard.
const QHash<quint32, QString>& letterKeyNames()
{
    static const QHash<quint32, QString> names {
        { 0, QStringLiteral("A") },  { 11, QStringLiteral("B") }, { 8, QStringLiteral("C") },  { 2, QStringLiteral("D") },
        { 14, QStringLiteral("E") }, { 3, QStringLiteral("F") },  { 5, QStringLiteral("G") },  { 4, QStringLiteral("H") },
        { 34, QStringLiteral("I") }, { 38, QStringLiteral("J") }, { 40, QStringLiteral("K") }, { 37, QStringLiteral("L") },
        { 46, QStringLiteral("M") }, { 45, QStringLiteral("N") }, { 31, QStringLiteral("O") }, { 35, QStringLiteral("P") },
        { 12, QStringLiteral("Q") }, { 15, QStringLiteral("R") }, { 1, QStringLiteral("S") },  { 17, QStringLiteral("T") },
        { 32, QStringLiteral("U") }, { 9, QStringLiteral("V") },  { 13, QStringLiteral("W") }, { 7, QStringLiteral("X") },
        { 16, QStringLiteral("Y") }, { 6, QStringLiteral("Z") },
    };
    return names;
}

// Maps each modifier to its localisation key; the return after the switch catches a value outside
// the enumerators and names it as Shift.
QString modifierKeyNameKey(ModifierKey key)
{
    switch (key) {
    case ModifierKey::fn:
        return QStringLiteral("keyname.fn");
    case ModifierKey::control:
        return QStringLiteral("keyname.control");
    case ModifierKey::option:
        return QStringLiteral("keyname.option");
    case ModifierKey::command:
        return QStringLiteral("keyname.command");
    case ModifierKey::shift:
        return QStringLiteral("keyname.shift");
    case ModifierKey::rightOption:
        return QStringLiteral("keyname.rightOption");
    case ModifierKey::rightCommand:
        return QStringLiteral("keyname.rightCommand");
    }
    return QStringLiteral("keyname.shift");
}

std::optional<QString> localizedHint(const char* key)
{
    return localized(QString::fromLatin1(key));
}

} // namespace

QString keyName(quint32 keyCode, KeyboardLayout* layout)
{
    // Checked first so the later narrowing to quint16 cannot wrap: code 65536 reads "?" instead of
    // being looked up as key 0.
    if (keyCode > std::numeric_limits<quint16>::max())
        return QStringLiteral("?");
    if (const auto special = specialKeyNames().constFind(keyCode); special != specialKeyNames().constEnd())
        return *special;
    if (const auto letter = letterKeyNames().constFind(keyCode); letter != letterKeyNames().constEnd())
        return *letter;
    if (layout) {
        // An empty label counts as none. With no usable label, code 50 reads "Key 50".
        if (const std::optional<QString> label = layout->keyName(quint16(keyCode)); label && !label->isEmpty())
            return *label;
    }
    return QStringLiteral("Key ") + QString::number(keyCode);
}

QString keyModifierNames(quint32 modifiers)
{
    QStringList names;
    // The order is fixed whatever the bit order: a mask with Shift and Control gives the Control
    // name first, then the Shift name.
    if (modifiers & TriggerKind::modifierControl)
        names.append(localized(QStringLiteral("keyname.control")));
    if (modifiers & TriggerKind::modifierOption)
        names.append(localized(QStringLiteral("keyname.option")));
    if (modifiers & TriggerKind::modifierShift)
        names.append(localized(QStringLiteral("keyname.shift")));
    if (modifiers & TriggerKind::modifierCommand)
        names.append(localized(QStringLiteral("keyname.command")));
    return names.join(QStringLiteral(" + "));
}

QString mouseButtonName(qint64 number)
{
    switch (number) {
    case 2:
        return localized(QStringLiteral("keyname.mouseMiddle"));
    case 3:
        return localized(QStringLiteral("keyname.mouseSide1"));
    case 4:
        return localized(QStringLiteral("keyname.mouseSide2"));
    default:
        // Other numbers are shown one higher: number 5 reads as button 6, and number 0 as button
        // 1.
        return localized(QStringLiteral("keys.mouseButton"), QString::number(number + 1));
    }
}

QString displayName(const TriggerKind& trigger, KeyboardLayout* layout)
{
    // A ControlHold names only Control; a ModifierHold names its keys in their stored order.
    if (trigger.is<TriggerKind::ControlHold>())
        return localized(QStringLiteral("keyname.control"));
    if (const auto* hold = trigger.as<TriggerKind::ModifierHold>()) {
        QStringList names;
        for (ModifierKey key : hold->keys)
            names.append(localized(modifierKeyNameKey(key)));
        return names.join(QStringLiteral(" + "));
    }
    if (const auto* button = trigger.as<TriggerKind::MouseButton>())
        return mouseButtonName(button->number);
    // Any trigger that is none of the three kinds above is read as a Key trigger.
    const auto* key = trigger.as<TriggerKind::Key>();
    const QString modifiers = keyModifierNames(key->modifiers);
    const QString name = keyName(key->keyCode, layout);
    // A key without modifiers is just its name; otherwise the result is the modifier names, " + "
    // and the key name.
    return modifiers.isEmpty() ? name : modifiers + QStringLiteral(" + ") + name;
}

QString shortcutName(quint32 keyCode, quint32 modifiers, KeyboardLayout* layout)
{
    const QString names = keyModifierNames(modifiers);
    const QString name = keyName(keyCode, layout);
    return names.isEmpty() ? name : names + QStringLiteral(" + ") + name;
}

std::optional<QString> locationHint(const TriggerKind& trigger)
{
    if (trigger.is<TriggerKind::ControlHold>())
        return localizedHint("keyname.control.where");
    if (const auto* hold = trigger.as<TriggerKind::ModifierHold>()) {
        // The most particular key decides: a right-hand key before its plain form.
        static const std::pair<ModifierKey, const char*> order[] = {
            { ModifierKey::rightOption, "keyname.rightOption.where" },
            { ModifierKey::option, "keyname.option.where" },
            { ModifierKey::rightCommand, "keyname.rightCommand.where" },
            { ModifierKey::command, "keyname.command.where" },
            { ModifierKey::fn, "keyname.fn.where" },
            { ModifierKey::control, "keyname.control.where" },
        };
        // The first table entry the hold contains wins: a hold of Command and Right Option gets
        // the Right Option hint. Shift has no entry, so a hold of Shift alone yields no hint.
        for (const auto& [key, hint] : order) {
            if (hold->keys.contains(key))
                return localizedHint(hint);
        }
        return std::nullopt;
    }
    if (const auto* key = trigger.as<TriggerKind::Key>()) {
        // For key triggers the checks run Option, then Command, then Control; a key with Shift
        // alone or with no modifier gets no hint.
        if (key->modifiers & TriggerKind::modifierOption)
            return localizedHint("keyname.option.where");
        if (key->modifiers & TriggerKind::modifierCommand)
            return localizedHint("keyname.command.where");
        if (key->modifiers & TriggerKind::modifierControl)
            return localizedHint("keyname.control.where");
    }
    return std::nullopt;
}

std::optional<QString> typingKeyWarning(const TriggerKind& trigger)
{
    bool warns = false;
    if (const auto* hold = trigger.as<TriggerKind::ModifierHold>()) {
        // List equality means only a hold of exactly one Shift, or of exactly one Command, warns;
        // Shift together with Control does not.
        warns = hold->keys == QList<ModifierKey> { ModifierKey::shift }
            || hold->keys == QList<ModifierKey> { ModifierKey::command };
    } else if (const auto* key = trigger.as<TriggerKind::Key>()) {
        // Any modifier on a key trigger suppresses the warning, even when the key is a typing key.
        warns = key->modifiers == 0 && isTypingKey(key->keyCode);
    }
    if (!warns)
        return std::nullopt;
    return localized(QStringLiteral("keys.typingKey"));
}

bool isTypingKey(quint32 keyCode)
{
    static const QList<quint32> keypad { 65, 67, 69, 75, 78, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92 };
    // Example: 49 (Space) is a typing key, 52 is not, and 53 is.
    return keyCode <= 51 || keyCode == 53 || keypad.contains(keyCode);
}
