#pragma once

#include "DictationEngine/CursorWakePhrase.h"
#include "DictationEngine/EngineTypes.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// A saved dictation turn whose audio can be retried ("record.json" in the turn's
// recovery folder). `id` to `cursorWakePhrase` are fixed when the turn begins.
struct DictationRecoveryRecord {
    QString id;
    QDateTime startedAt; // UTC
    DictationMode mode = DictationMode::bilingual;
    std::optional<QString> appName;
    std::optional<QString> bundleID; // the target application's identifier
    std::optional<CursorWakePhrase> cursorWakePhrase;
    QString rawText;
    QString finalText;
    std::optional<QString> errorCode; // a failure code
    bool complete = false; // the turn has been dealt with; its files may go
    qint64 audioBytes = 0; // bytes of saved 24 kHz 16-bit mono audio

    // Keys are the field names; dates are seconds since 2001-01-01 UTC; absent
    // optionals are left out.
    QJsonObject toJson() const;
    // Fails (nullopt) when a required key is missing or of another type; optional keys
    // may be missing or null; unknown keys are ignored.
    static std::optional<DictationRecoveryRecord> fromJson(const QJsonValue& value);

    bool operator==(const DictationRecoveryRecord&) const = default;
};
