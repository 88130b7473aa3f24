/*
 * Styles a checkbox from the brand palette and reapplies the colours whenever the observed colour
 * scheme changes. `setShown` sets the checked state with signals blocked, so a value coming from
 * the model does not come back as a change.
 */
#include "Pelmor_Voice/CheckboxToggle.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QSignalBlocker>

CheckboxToggle::CheckboxToggle(const QString& text, QFont font, QWidget* parent)
    : QCheckBox(text, parent)
{
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    ViewEnvironment::observe(this, [this] { applyScheme(); });
    applyScheme();
}

void CheckboxToggle::setShown(bool on)
{
    // The blocker silences the signals that `setChecked` would emit for this one call; they are
    // restored when it goes out of scope.
    const QSignalBlocker quiet(this);
    setChecked(on);
}

void CheckboxToggle::applyScheme()
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor ink = BrandPalette::ink(scheme);
    // Which of the two colours is used as the field behind the box depends on the scheme given to
    // `pick`.
    const QColor field = BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandNight(), 0.6),
                                            BrandPalette::brandCard());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, field);
    palette.setColor(QPalette::Window, OnboardingColors::windowBackground(scheme));
    palette.setColor(QPalette::Text, ink);
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Button, field);
    palette.setColor(QPalette::ButtonText, ink);
    setPalette(palette);
    update();
}
