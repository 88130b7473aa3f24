/*
 * Holds the appearance a test sets and emits `changed` only when a setter alters a value, except
 * `clearPreference`, which always emits. The scheme and the stated preference move together:
 * setting a scheme also states it as the preference, while clearing drops the preference and falls
 * back to light.
 */
#pragma once

#include "Platform/DesktopAppearance.h"

// Appearance preferences set by the test; a change of either value emits `changed`.
class FakeDesktopAppearance final : public DesktopAppearance {
    Q_OBJECT

public:
    using DesktopAppearance::DesktopAppearance;

    ColorScheme colorScheme() const override { return m_scheme; }
    std::optional<ColorScheme> preferredColorScheme() const override { return m_preferred; }
    bool reduceMotion() const override { return m_reduceMotion; }
    bool isAvailable() const override { return true; }

    void setColorScheme(ColorScheme scheme)
    {
        // Setting the current scheme changes nothing, not even the preference, so after
        // clearPreference setting light leaves the preference absent.
        if (scheme == m_scheme)
            return;
        m_scheme = scheme;
        m_preferred = scheme;
        Q_EMIT changed();
    }

    // A desktop that states no preference: light by default.
    void clearPreference()
    {
        m_preferred.reset();
        m_scheme = ColorScheme::light;
        Q_EMIT changed();
    }

    void setReduceMotion(bool reduce)
    {
        if (reduce == m_reduceMotion)
            return;
        m_reduceMotion = reduce;
        Q_EMIT changed();
    }

private:
    ColorScheme m_scheme = ColorScheme::light;
    std::optional<ColorScheme> m_preferred = ColorScheme::light;
    bool m_reduceMotion = false;
};
