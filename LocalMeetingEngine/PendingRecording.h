#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

// "Session.json" in a capture folder: the recording waiting for its transcript.
// Compact JSON, dates as whole-second ISO 8601 texts.
struct PendingRecording {
    QUuid sessionID;
    QString sessionFolder; // the session folder's name under the transcripts root, never a path
    QDateTime startedAt;   // orders the queue
    qint64 attempts = 0;   // failed transcription attempts so far

    QJsonObject toJson() const; // throws RecordCodingError for an invalid date
    QByteArray fileBytes() const;
    // Throws RecordCodingError, also for a `sessionFolder` that is not a session folder's
    // name: the file is outside input and a path in it must not reach a folder join.
    static PendingRecording fromJson(const QJsonValue& value);
    static PendingRecording fromFile(const QByteArray& bytes);

    bool operator==(const PendingRecording&) const = default;
};
