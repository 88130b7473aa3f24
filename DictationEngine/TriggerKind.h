#pragma once

#include "DictationEngine/EngineTypes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <variant>

// Why a trigger, or a list of them, could not be read from JSON.
class TriggerDecodingError final : public std::exception {
public:
    TriggerDecodingError(QStringList codingPath, QString description);

    // Where the fault is: array indices as "[n]" and member names, outermost first.
    const QStringList& codingPath() const { return m_codingPath; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QStringList m_codingPath;
    QString m_description;
    QByteArray m_utf8;
};

// One physical gesture bound to a dictation mode. Key codes and modifier masks keep
// the stored form of the settings (Mac virtual key codes and Carbon masks); the input
// layer translates X11 keys to and from them.
class TriggerKind {
public:
    // Holding Control for the hold time.
    struct ControlHold {
        DictationMode mode = DictationMode::bilingual;
        qint64 holdMilliseconds = 0;
        bool operator==(const ControlHold&) const = default;
    };
    // Holding the listed modifier keys together for the hold time; the order counts.
    struct ModifierHold {
        QList<ModifierKey> keys;
        DictationMode mode = DictationMode::bilingual;
        qint64 holdMilliseconds = 0;
        bool operator==(const ModifierHold&) const = default;
    };
    // Pressing the mouse button with this button number.
    struct MouseButton {
        qint64 number = 0;
        DictationMode mode = DictationMode::bilingual;
        bool operator==(const MouseButton&) const = default;
    };
    // Pressing the key with this virtual key code together with exactly these modifiers.
    struct Key {
        quint16 keyCode = 0;
        quint32 modifiers = 0; // modifierCommand | modifierShift | modifierOption | modifierControl
        DictationMode mode = DictationMode::bilingual;
        bool operator==(const Key&) const = default;
    };
    using Value = std::variant<ControlHold, ModifierHold, MouseButton, Key>;

    // Modifier mask bits of `Key::modifiers`.
    static constexpr quint32 modifierCommand = 0x100;
    static constexpr quint32 modifierShift = 0x200;
    static constexpr quint32 modifierOption = 0x800;
    static constexpr quint32 modifierControl = 0x1000;
    // What a capture answers for a key that has no stored key code (a key without a
    // place on the stored keyboard); never a trigger of its own.
    static constexpr quint16 unusableKeyCode = 0xFFFF;

    TriggerKind(Value value)
        : m_value(std::move(value))
    {
    }

    static TriggerKind controlHold(DictationMode mode, qint64 holdMilliseconds)
    {
        return Value(ControlHold { mode, holdMilliseconds });
    }
    static TriggerKind modifierHold(QList<ModifierKey> keys, DictationMode mode, qint64 holdMilliseconds)
    {
        return Value(ModifierHold { std::move(keys), mode, holdMilliseconds });
    }
    static TriggerKind mouseButton(qint64 number, DictationMode mode) { return Value(MouseButton { number, mode }); }
    static TriggerKind key(quint16 keyCode, quint32 modifiers, DictationMode mode)
    {
        return Value(Key { keyCode, modifiers, mode });
    }

    const Value& value() const { return m_value; }
    template<typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(m_value);
    }
    template<typename Case>
    const Case* as() const
    {
        return std::get_if<Case>(&m_value);
    }

    DictationMode mode() const;
    // The same gesture for another mode.
    TriggerKind withMode(DictationMode mode) const;
    // Names the physical gesture, ignoring mode and hold time: "mod:control",
    // "mod:command+shift", "mouse:3", "key:9:4352". Two triggers with the same
    // identity are the same gesture.
    QString gestureID() const;

    // An object with exactly one member, named after the case, holding the payload.
    QJsonObject toJson() const;
    // Strict: exactly one case member; every payload member present, of its type and
    // in range; unknown members ignored. Throws TriggerDecodingError.
    static TriggerKind fromJson(const QJsonValue& value);

    // A list in the user's order, as stored under the setting "triggers".
    static QJsonArray listToJson(const QList<TriggerKind>& triggers);
    static QByteArray listToJsonBytes(const QList<TriggerKind>& triggers);
    // The whole list or nothing: one bad element fails it. Throws TriggerDecodingError.
    static QList<TriggerKind> listFromJson(const QJsonValue& value);
    static QList<TriggerKind> listFromJsonBytes(const QByteArray& bytes);

    // The triggers used while the setting is absent or unreadable. Fn never reaches an
    // X11 client, so Control stands in for it: Control held for bilingual dictation,
    // Control and Shift held for English, each after 180 ms.
    static const QList<TriggerKind>& defaultTriggers();

    bool operator==(const TriggerKind&) const = default;

private:
    Value m_value;
};

size_t qHash(const TriggerKind& trigger, size_t seed = 0);
