#pragma once

#include "Pelmor_Voice/VocabEntry.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// The user's vocabulary as the backend lists it, with its totals.
struct VocabList {
    struct Stats {
        qint64 total = 0;
        qint64 hints = 0;
        qint64 replacements = 0;

        bool operator==(const Stats&) const = default;

        QJsonObject toJson() const;
        // Throws `DecodingError`.
        static Stats fromJson(const QJsonValue& value, const QString& record = QStringLiteral("VocabList.Stats"));
    };

    QList<VocabEntry> terms; // in the backend's order
    Stats stats;

    bool operator==(const VocabList&) const = default;

    QJsonObject toJson() const;
    // Throws `DecodingError`.
    static VocabList fromJson(const QJsonValue& value, const QString& record = QStringLiteral("VocabList"));
};
