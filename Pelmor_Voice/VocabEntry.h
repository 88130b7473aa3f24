#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// One term of the user's personal vocabulary on the backend. Every field is required.
struct VocabEntry {
    QString term;
    QString type; // the backend's classification; carried, not interpreted
    qint64 count = 0;
    QStringList sources;
    bool enabled = false;
    bool manual = false; // added by hand
    bool hint = false;   // a recognition hint
    QStringList variants;

    bool operator==(const VocabEntry&) const = default;

    // How lists tell entries apart: the term in lower case, so "Hello" and "hello" are one item.
    QString id() const { return term.toLower(); }

    QJsonObject toJson() const;
    // Throws `DecodingError`.
    static VocabEntry fromJson(const QJsonValue& value, const QString& record = QStringLiteral("VocabEntry"));
};
