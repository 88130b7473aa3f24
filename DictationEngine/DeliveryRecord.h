#pragma once

#include "DictationEngine/EngineTypes.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One delivered dictation, handed to the application with `onDelivery` and kept in
// its recent transcripts. All records of one turn share its id and date.
struct DeliveryRecord {
    // Ids of synthetic turns begin with this.
    static inline const QString diagnosticIDPrefix = QStringLiteral("diagnostic:");

    QString id; // the turn's id
    QString text; // the delivered (or held) text
    DictationMode mode = DictationMode::bilingual;
    std::optional<QString> appName; // display name of the target application
    std::optional<QString> bundleID; // identifier of the target application
    QDateTime at; // when the result was delivered, UTC
    DeliveryOutcome outcome = DeliveryOutcome::unconfirmed;
    // The target was a password field: the application neither keeps nor uploads this
    // record. Not part of the JSON form, since such a record is never written.
    bool secureField = false;

    DeliveryRecord(QString id, QString text, DictationMode mode, std::optional<QString> appName,
                   std::optional<QString> bundleID, QDateTime at, DeliveryOutcome outcome);

    // A synthetic turn's record: the id begins with the prefix (case-sensitive).
    bool isDiagnostic() const { return id.startsWith(diagnosticIDPrefix); }

    // Keys "id", "text", "mode", "appName", "bundleID", "at", "outcome"; absent
    // optionals are left out; "at" is seconds since 2001-01-01 UTC.
    QJsonObject toJson() const;
    // Fails (nullopt) on a missing required key or any key of the wrong type; a missing
    // or null optional is absent; unknown keys are ignored.
    static std::optional<DeliveryRecord> fromJson(const QJsonValue& value);

    bool operator==(const DeliveryRecord&) const = default;
};
