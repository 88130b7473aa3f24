#pragma once

#include "Platform/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

#include <optional>

// The appearance settings of the XDG desktop portal (org.freedesktop.portal.Settings):
// "color-scheme" of "org.freedesktop.appearance" for light or dark, and for reduced
// motion that namespace's "reduced-motion" when the portal has it, else GNOME's
// "enable-animations" or KDE's "AnimationDurationFactor". Read asynchronously when
// created and followed through the portal's SettingChanged signal, so the main thread
// never waits on the bus. Without a portal the values stay light and full motion.
class PortalDesktopAppearance final : public DesktopAppearance {
    Q_OBJECT

public:
    static QString portalService() { return QStringLiteral("org.freedesktop.portal.Desktop"); }

    explicit PortalDesktopAppearance(QDBusConnection bus = QDBusConnection::sessionBus(),
                                     QString service = portalService(), QObject* parent = nullptr);

    ColorScheme colorScheme() const override { return m_scheme; }
    std::optional<ColorScheme> preferredColorScheme() const override { return m_preferred; }
    bool reduceMotion() const override { return m_reduceMotion; }
    bool isAvailable() const override { return m_available; }

    // The portal's "color-scheme": 1 prefers dark; 0 (no preference) and 2 (prefers light)
    // are light. Nothing for a value of another type.
    static std::optional<ColorScheme> colorSchemeFromPortal(const QVariant& value);
    // Only the stated preferences: 1 dark, 2 light; nothing for 0 and anything else.
    static std::optional<ColorScheme> preferenceFromPortal(const QVariant& value);

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void apply(const QString& group, const QString& key, const QVariant& value);
    void publish(ColorScheme scheme, bool reduceMotion);

    QDBusConnection m_bus;
    QString m_service;
    ColorScheme m_scheme = ColorScheme::light;
    std::optional<ColorScheme> m_preferred;
    bool m_reduceMotion = false;
    bool m_available = false;
    // Reduced motion as each source says it, the portal's own key first.
    std::optional<bool> m_portalReducedMotion;
    std::optional<bool> m_gnomeReducedMotion;
    std::optional<bool> m_kdeReducedMotion;
};
