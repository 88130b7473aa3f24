/*
 * Lays out one settings row: the title with an optional badge, a stretch, the switch, and an
 * optional detail line below. A click on the switch runs `flip`, which writes the opposite of
 * `m_shown` through the binding and calls `refresh`. `refresh` reads the binding back, sets the
 * switch to it, and calls `onChange` only when the value differs from `m_shown`, the value last
 * shown. `m_settingSwitch` marks the row's own `setChecked` calls, so the `toggled` signal they
 * cause is not taken for a flip.
 */
#include "Pelmor_Voice/SettingsToggleRow.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// A regular switch beside a 13.5-unit title (the mini one sits in cards' corners).
constexpr QSize kSwitchSize(36, 21);

} // namespace

SettingsToggleRow::Binding SettingsToggleRow::Binding::constant(bool value)
{
    // `set` ignores every write, so `refresh` after a click reads the same value back and returns
    // the switch to it.
    return Binding { [value] { return value; }, [](bool) {} };
}

SettingsToggleRow::Binding SettingsToggleRow::Binding::to(bool& field)
{
    bool* target = &field;
    // Both closures share the field's address, so what `set` writes is what `get` reads.
    return Binding { [target] { return *target; }, [target](bool value) { *target = value; } };
}

SettingsToggleRow::SettingsToggleRow(const QString& title, const std::optional<QString>& detail,
                                     std::optional<ModeBadge::Kind> badge, Binding isOn, ChangeHandler onChange,
                                     QWidget* parent)
    : QWidget(parent)
    , m_binding(std::move(isOn))
    , m_onChange(std::move(onChange))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* titleGroup = new QHBoxLayout;
    titleGroup->setContentsMargins(0, 0, 0, 0);
    titleGroup->setSpacing(8);
    m_title = new WrappingText(title, BrandFont::font(BrandFontFace::figtreeMedium, 13.5),
                               [](ColorScheme scheme) { return BrandPalette::ink(scheme); }, 1);
    titleGroup->addWidget(m_title, 1, Qt::AlignVCenter);
    if (badge) {
        m_badge = new ModeBadge(*badge);
        titleGroup->addWidget(m_badge, 0, Qt::AlignVCenter);
    }
    row->addLayout(titleGroup, 0);
    row->addStretch(1);
    row->addSpacing(12);
    m_switch = new MiniSwitch;
    m_switch->setFixedSize(kSwitchSize);
    m_switch->setAccessibleName(title);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(row);

    if (detail) {
        m_detail = new WrappingText(*detail, BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                    [](ColorScheme scheme) { return BrandPalette::muted(scheme); }, 1);
        column->addWidget(m_detail);
    }

    // A binding without `get` reads as off; `m_shown` is set directly, so nothing calls `onChange`
    // when the row is made.
    m_shown = m_binding.get ? m_binding.get() : false;
    // Runs before the signals below are connected, so it reaches neither handler.
    m_switch->setChecked(m_shown);
    connect(m_switch, &MiniSwitch::clicked, this, [this] { flip(); });
    // A screen reader toggles the switch instead of clicking it: that is a flip too. The
    // row's own setChecked calls are not.
    connect(m_switch, &MiniSwitch::toggled, this, [this](bool checked) {
        // For example, with `m_shown` false a screen reader checks the switch: `toggled(true)`
        // arrives, the flag is clear and the value differs, so the row flips. The `setSwitch`
        // inside the flip's `refresh` is then ignored thanks to the flag.
        if (!m_settingSwitch && checked != m_shown)
            flip();
    });
}

void SettingsToggleRow::flip()
{
    // Without `set`, a click only runs `refresh`, which puts the switch back to the bound value.
    if (m_binding.set)
        m_binding.set(!m_shown);
    refresh();
}

void SettingsToggleRow::refresh()
{
    const bool value = m_binding.get ? m_binding.get() : false;
    // The switch may have been toggled by something else than the row (a click the
    // binding refused): put it back to the value either way.
    setSwitch(value);
    // For example, if the binding refused a click, the value still equals `m_shown`: the switch is
    // restored and `onChange` is not called.
    if (value == m_shown)
        return;
    m_shown = value;
    if (m_onChange)
        m_onChange(value);
}

void SettingsToggleRow::rebind(Binding isOn, ChangeHandler onChange)
{
    m_binding = std::move(isOn);
    m_onChange = std::move(onChange);
    // Read directly, so the next `refresh` compares against the new binding's value, not the old
    // one.
    m_shown = m_binding.get ? m_binding.get() : false;
    setSwitch(m_shown);
}

void SettingsToggleRow::setSwitch(bool checked)
{
    // The flag is set around `setChecked` so the `toggled` handler sees it as the row's own
    // change.
    m_settingSwitch = true;
    m_switch->setChecked(checked);
    m_settingSwitch = false;
}

void SettingsToggleRow::setTitle(const QString& title)
{
    m_title->setText(title);
    m_switch->setAccessibleName(title);
}

void SettingsToggleRow::setDetail(const QString& detail)
{
    // Without a detail given at construction there is no label, and the new text is dropped.
    if (m_detail)
        m_detail->setText(detail);
}

QString SettingsToggleRow::title() const
{
    return m_title->text();
}
