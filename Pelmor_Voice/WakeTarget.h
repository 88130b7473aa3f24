#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A developer wake target: a wake link "<scheme>://wake/<id>" dictates straight into a
// text field of the application `bundleID`, found by its accessibility role and name.
struct WakeTarget {
    // Matched without regard to letter case.
    QString id;
    // Carried with the target; shown nowhere.
    std::optional<QString> displayName;
    QString bundleID;
    // Opened to bring the target's view up, at activation and before each delivery.
    std::optional<QString> openURL;
    // The field's AT-SPI role name ("text", "entry", ...).
    std::optional<QString> axFieldRole;
    // The field's accessible name (else its description).
    std::optional<QString> axFieldDescription;
    // Carried with the target; nothing depends on it.
    std::optional<bool> useUnicodeTyping;

    bool operator==(const WakeTarget&) const = default;

    QJsonObject toJson() const;
    // Absent unless "id" and "bundleID" are texts and every other known key present is
    // of its type.
    static std::optional<WakeTarget> fromJson(const QJsonObject& object);
};

// The developer's "wake-targets.json": an object with an optional "menuLabel" and its
// "targets", or a bare array of targets. Read only; the application never writes it.
struct WakeTargetConfig {
    std::optional<QString> menuLabel;
    QList<WakeTarget> targets;

    bool operator==(const WakeTargetConfig&) const = default;

    static QString fileName() { return QStringLiteral("wake-targets.json"); }

    QJsonObject toJson() const;
    static std::optional<WakeTargetConfig> fromJson(const QJsonObject& object);

    // What a reading of the file gives: the object shape first, then a bare array. One
    // target that does not decode makes the whole file give nothing.
    struct Reading {
        QList<WakeTarget> targets;
        // From the object shape only.
        std::optional<QString> menuLabel;
        bool operator==(const Reading&) const = default;
    };
    static Reading parse(const QByteArray& bytes);
    // Reads the file (blocking: call off the main thread); a missing or unreadable file
    // gives nothing.
    static Reading read(const QString& path);
    static QList<WakeTarget> loadTargets(const QString& path) { return read(path).targets; }

    // The first target, in file order, whose id in lower case equals `id` trimmed and
    // lower-cased; absent for a blank id.
    static std::optional<WakeTarget> lookup(const QList<WakeTarget>& targets, const QString& id);
    // The status menu's wake item title: the localised title, then " (<label>)" when
    // the reading has a label that is not blank.
    static QString menuTitle(const Reading& reading);
};
