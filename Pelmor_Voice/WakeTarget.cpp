/*
 * Converts wake targets, and the config that holds them, between JSON and structs, and reads a
 * targets file into a Reading. Parsing is strict: a target missing its string id or bundleID, an
 * optional field of the wrong type, or an array element that is not an object rejects the whole
 * list. Every failure gives a default Reading. The file may be an object with "targets" and an
 * optional "menuLabel", or a bare array of targets. lookup matches ids without regard to case and
 * surrounding spaces, and menuTitle adds the label to the localized menu name.
 */
#include "Pelmor_Voice/WakeTarget.h"

#include "Pelmor_Voice/Localization.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// An optional key: missing or null is absent, another type fails.
bool readText(const QJsonObject& object, const QString& key, std::optional<QString>& into)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    // On failure `into` is left unchanged and the caller drops the whole object.
    into = value.toString();
    return true;
}

std::optional<QList<WakeTarget>> targetsIn(const QJsonArray& array)
{
    // An empty array yields an empty list, not a failure; one bad element discards the whole list.
    QList<WakeTarget> targets;
    for (const QJsonValue& element : array) {
        const std::optional<WakeTarget> target = element.isObject() ? WakeTarget::fromJson(element.toObject()) : std::nullopt;
        if (!target)
            return std::nullopt;
        targets.append(*target);
    }
    return targets;
}

} // namespace

QJsonObject WakeTarget::toJson() const
{
    // Absent optional fields are left out rather than written as null; fromJson reads both the
    // same way.
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    if (displayName)
        object.insert(QStringLiteral("displayName"), *displayName);
    object.insert(QStringLiteral("bundleID"), bundleID);
    if (openURL)
        object.insert(QStringLiteral("openURL"), *openURL);
    if (axFieldRole)
        object.insert(QStringLiteral("axFieldRole"), *axFieldRole);
    if (axFieldDescription)
        object.insert(QStringLiteral("axFieldDescription"), *axFieldDescription);
    if (useUnicodeTyping)
        object.insert(QStringLiteral("useUnicodeTyping"), *useUnicodeTyping);
    return object;
}

std::optional<WakeTarget> WakeTarget::fromJson(const QJsonObject& object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue bundleID = object.value(QStringLiteral("bundleID"));
    // Both must be strings; an empty string passes.
    if (!id.isString() || !bundleID.isString())
        return std::nullopt;
    WakeTarget target;
    target.id = id.toString();
    target.bundleID = bundleID.toString();
    if (!readText(object, QStringLiteral("displayName"), target.displayName)
        || !readText(object, QStringLiteral("openURL"), target.openURL)
        || !readText(object, QStringLiteral("axFieldRole"), target.axFieldRole)
        || !readText(object, QStringLiteral("axFieldDescription"), target.axFieldDescription))
        return std::nullopt;
    const QJsonValue typing = object.value(QStringLiteral("useUnicodeTyping"));
    // When present, the value must be a bool; a number or a string rejects the target.
    if (typing.isBool())
        target.useUnicodeTyping = typing.toBool();
    else if (!typing.isUndefined() && !typing.isNull())
        return std::nullopt;
    return target;
}

QJsonObject WakeTargetConfig::toJson() const
{
    QJsonObject object;
    if (menuLabel)
        object.insert(QStringLiteral("menuLabel"), *menuLabel);
    QJsonArray array;
    for (const WakeTarget& target : targets)
        array.append(target.toJson());
    object.insert(QStringLiteral("targets"), array);
    return object;
}

std::optional<WakeTargetConfig> WakeTargetConfig::fromJson(const QJsonObject& object)
{
    const QJsonValue targets = object.value(QStringLiteral("targets"));
    if (!targets.isArray())
        return std::nullopt;
    WakeTargetConfig config;
    if (!readText(object, QStringLiteral("menuLabel"), config.menuLabel))
        return std::nullopt;
    const std::optional<QList<WakeTarget>> decoded = targetsIn(targets.toArray());
    if (!decoded)
        return std::nullopt;
    config.targets = *decoded;
    return config;
}

WakeTargetConfig::Reading WakeTargetConfig::parse(const QByteArray& bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Malformed JSON and top-level values that are neither an object nor an array all give the
    // default Reading.
    if (error.error != QJsonParseError::NoError)
        return {};
    if (document.isObject()) {
        if (const std::optional<WakeTargetConfig> config = fromJson(document.object()))
            return Reading { config->targets, config->menuLabel };
        return {};
    }
    if (document.isArray()) {
        if (const std::optional<QList<WakeTarget>> targets = targetsIn(document.array()))
            return Reading { *targets, std::nullopt };
    }
    return {};
}

WakeTargetConfig::Reading WakeTargetConfig::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A targets file is a few lines; anything far larger is not one.
    constexpr qint64 maxBytes = 1 << 20;
    if (file.size() > maxBytes)
        return {};
    return parse(file.readAll());
}

std::optional<WakeTarget> WakeTargetConfig::lookup(const QList<WakeTarget>& targets, const QString& id)
{
    // The given id is trimmed and lower-cased, but stored ids are only lower-cased. Example: "
    // Editor " matches "EDITOR", while a stored " editor" never matches.
    const QString wanted = id.trimmed().toLower();
    if (wanted.isEmpty())
        return std::nullopt;
    for (const WakeTarget& target : targets) {
        if (target.id.toLower() == wanted)
            return target;
    }
    return std::nullopt;
}

QString WakeTargetConfig::menuTitle(const Reading& reading)
{
    QString title = localized(QStringLiteral("menu.wakeWords"));
    // A label of "  dev " gives the title followed by " (dev)"; a blank label leaves the title as
    // it is.
    const QString label = reading.menuLabel.value_or(QString()).trimmed();
    if (!label.isEmpty())
        title += QStringLiteral(" (") + label + QStringLiteral(")");
    return title;
}
