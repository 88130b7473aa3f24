/*
 * Reads the desktop portal's appearance settings and turns them into a colour scheme, a stated
 * preference and a reduced-motion flag. A single asynchronous ReadAll fills the initial state, and
 * SettingChanged signals update it afterwards. Both paths pass each key through apply. apply
 * recomputes the values, and publish emits changed only when something actually changed.
 */
#include "Platform/linux/PortalDesktopAppearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QVariantMap>

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kKdeGlobals = QStringLiteral("org.kde.kdeglobals.KDE");

using SettingsMap = QMap<QString, QVariantMap>;

// Values can arrive wrapped in a further variant layer depending on the portal's version.
QVariant unwrapped(QVariant value)
{
    // Loops because the wrapping can be more than one layer deep.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Only integer types are accepted. A bool, double or string gives nothing, and the callers then
// leave their value as it was.
std::optional<qint64> integerOf(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

} // namespace

PortalDesktopAppearance::PortalDesktopAppearance(QDBusConnection bus, QString service, QObject* parent)
    : DesktopAppearance(parent), m_bus(std::move(bus)), m_service(std::move(service))
{
    // Needed before the ReadAll reply of type a{sa{sv}} can be turned into SettingsMap.
    qDBusRegisterMetaType<SettingsMap>();
    // The change signal's slot is matched by type name: the type must be known before connecting.
    qRegisterMetaType<QDBusVariant>();
    if (!m_bus.isConnected())
        return;

    m_bus.connect(m_service, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString,QString,QDBusVariant)));

    QDBusMessage readAll = QDBusMessage::createMethodCall(m_service, kPortalPath, kSettingsInterface,
                                                          QStringLiteral("ReadAll"));
    // Asks only for the three namespaces whose keys apply reads.
    readAll << QStringList{kAppearance, kGnomeInterface, kKdeGlobals};
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(readAll), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        QDBusPendingReply<SettingsMap> reply = *call;
        if (reply.isError())
            return; // no portal: stay light with full motion
        // Set on any successful reply, even one that carries none of the keys.
        m_available = true;
        const SettingsMap groups = reply.value();
        // Each entry goes through apply, so the result matches what the same keys would give one
        // by one through SettingChanged.
        for (auto group = groups.begin(); group != groups.end(); ++group) {
            for (auto entry = group.value().begin(); entry != group.value().end(); ++entry)
                apply(group.key(), entry.key(), entry.value());
        }
    });
}

std::optional<ColorScheme> PortalDesktopAppearance::colorSchemeFromPortal(const QVariant& value)
{
    const std::optional<qint64> number = integerOf(unwrapped(value));
    if (!number)
        return std::nullopt;
    // Any integer other than 1 counts as light. For example, 0, 2 and 7 all give light.
    return *number == 1 ? ColorScheme::dark : ColorScheme::light;
}

std::optional<ColorScheme> PortalDesktopAppearance::preferenceFromPortal(const QVariant& value)
{
    const std::optional<qint64> number = integerOf(unwrapped(value));
    // A missing number never equals 1 or 2, so a non-integer falls through to nothing.
    if (number == 1)
        return ColorScheme::dark;
    if (number == 2)
        return ColorScheme::light;
    return std::nullopt;
}

void PortalDesktopAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // A signal proves the portal exists, even if the first ReadAll failed.
    m_available = true;
    apply(group, key, value.variant());
}

void PortalDesktopAppearance::apply(const QString& group, const QString& key, const QVariant& rawValue)
{
    const QVariant value = unwrapped(rawValue);
    ColorScheme scheme = m_scheme;
    if (group == kAppearance && key == QLatin1String("color-scheme")) {
        if (const auto parsed = colorSchemeFromPortal(value)) {
            scheme = *parsed;
            const std::optional<ColorScheme> preferred = preferenceFromPortal(value);
            // Example: the scheme is light with no preference and the portal sends 2. The scheme
            // stays light but the preference becomes light, so changed is emitted here, because
            // publish would see no change.
            if (preferred != m_preferred) {
                m_preferred = preferred;
                // A change between "no preference" and "light" leaves the scheme as it was.
                if (scheme == m_scheme) {
                    Q_EMIT changed();
                    return;
                }
            }
        }
    } else if (group == kAppearance && key == QLatin1String("reduced-motion")) {
        if (const auto number = integerOf(value))
            m_portalReducedMotion = *number == 1;
    } else if (group == kGnomeInterface && key == QLatin1String("enable-animations")) {
        // The flag is inverted: enable-animations false means reduce motion.
        if (value.metaType() == QMetaType::fromType<bool>())
            m_gnomeReducedMotion = !value.toBool();
    } else if (group == kKdeGlobals && key == QLatin1String("AnimationDurationFactor")) {
        bool ok = false;
        const double factor = value.toDouble(&ok);
        // A factor of 0 or less, meaning no animation, counts as reduce motion.
        if (ok)
            m_kdeReducedMotion = factor <= 0.0;
    }
    // The portal's key wins over GNOME's, which wins over KDE's. For example, with the portal key
    // unset and GNOME's enable-animations false, the result is true even if KDE's factor is 1.
    const bool reduce = m_portalReducedMotion.value_or(m_gnomeReducedMotion.value_or(m_kdeReducedMotion.value_or(false)));
    publish(scheme, reduce);
}

void PortalDesktopAppearance::publish(ColorScheme scheme, bool reduceMotion)
{
    // Repeated or irrelevant settings leave both values as they were and emit nothing.
    if (scheme == m_scheme && reduceMotion == m_reduceMotion)
        return;
    m_scheme = scheme;
    m_reduceMotion = reduceMotion;
    Q_EMIT changed();
}
