#pragma once

#include "Pelmor_Voice/ModeBadge.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class MiniSwitch;
class WrappingText;

// One on/off row of the settings window: a title, an optional line of explanation under
// it, an optional badge after the title and a switch at the trailing edge. The row keeps
// no value of its own: it shows the Boolean its owner binds it to. `onChange` is told
// once per change of that value, whether the user flipped the switch or the owner changed
// the value (and said so with `refresh`), never when the row is made.
//
// Main thread only.
class SettingsToggleRow final : public QWidget {
    Q_OBJECT

public:
    // A Boolean the owner holds: read with `get`, written with `set`.
    struct Binding {
        std::function<bool()> get;
        std::function<void(bool)> set;

        // A value nobody can change: the switch shows it and a click does nothing.
        static Binding constant(bool value);
        // A field that outlives the row.
        static Binding to(bool& field);
    };
    using ChangeHandler = std::function<void(bool)>;

    SettingsToggleRow(const QString& title, const std::optional<QString>& detail, std::optional<ModeBadge::Kind> badge,
                      Binding isOn, ChangeHandler onChange = {}, QWidget* parent = nullptr);

    // The owner changed the bound value: the switch follows, and `onChange` hears of it
    // when it differs from what the row showed.
    void refresh();
    // Binds the row to another value with another handler. The switch shows the new
    // value at once without telling anyone: a new binding is not a change of the value.
    void rebind(Binding isOn, ChangeHandler onChange = {});

    // Texts in a new interface language.
    void setTitle(const QString& title);
    void setDetail(const QString& detail);

    // What the switch shows.
    bool isOn() const { return m_shown; }
    QString title() const;
    MiniSwitch* toggle() const { return m_switch; }
    WrappingText* titleLabel() const { return m_title; }
    // Null without a detail or a badge.
    WrappingText* detailLabel() const { return m_detail; }
    ModeBadge* badge() const { return m_badge; }

private:
    void flip();
    // Shows `checked` on the switch without taking it for a flip.
    void setSwitch(bool checked);

    Binding m_binding;
    ChangeHandler m_onChange;
    bool m_shown = false;
    bool m_settingSwitch = false;
    WrappingText* m_title = nullptr;
    WrappingText* m_detail = nullptr;
    ModeBadge* m_badge = nullptr;
    MiniSwitch* m_switch = nullptr;
};
