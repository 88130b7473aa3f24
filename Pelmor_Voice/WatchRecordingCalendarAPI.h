#pragma once

#include "LocalMeetingEngine/RecordingCalendarMatch.h"
#include "LocalMeetingEngine/RecordingMetadata.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The backend's records of the recordings the user makes on a watch, and the interface
// through which the watch-recording calendar sync reaches the backend. The records are
// read only: decoded from replies, never written or stored.

// One watch recording as the backend describes it. Timestamps stay text.
struct WatchRecordingMetadata {
    QString id;
    QString source_device;
    std::optional<QString> recorded_at;
    std::optional<QString> ended_at;
    std::optional<QString> time_zone;
    std::optional<qint64> utc_offset_minutes;
    std::optional<qint64> ended_utc_offset_minutes;
    // Where each timestamp came from; a value may be null. Passed on unchanged.
    std::optional<QHash<QString, std::optional<QString>>> timestamp_provenance;
    std::optional<double> duration_seconds;
    QString status; // the backend's processing state ("uploading", ...)
    std::optional<QString> created_at;
    std::optional<qint64> chunk_count;

    bool operator==(const WatchRecordingMetadata&) const = default;

    // The recording as the calendar matcher takes it: times, offsets, duration and
    // provenance as the backend sent them (no provenance: an empty map), version 1, no
    // meeting, no match. `status`, `created_at` and `chunk_count` stay behind.
    RecordingMetadata recordingMetadata() const;

    // Throws `DecodingError`.
    static WatchRecordingMetadata fromJson(const QJsonValue& value,
                                           const QString& record = QStringLiteral("WatchRecordingMetadata"));
};

// One page of the user's watch recordings.
struct WatchRecordingPage {
    QList<WatchRecordingMetadata> recordings; // in the backend's order; may be empty
    std::optional<QString> next_before;       // the cursor of the next page; none on the last

    bool operator==(const WatchRecordingPage&) const = default;

    // Throws `DecodingError`.
    static WatchRecordingPage fromJson(const QJsonValue& value,
                                       const QString& record = QStringLiteral("WatchRecordingPage"));
};

// The backend's answer about one recording's calendar match.
struct WatchCalendarReply {
    std::optional<RecordingCalendarMatch> calendar_match; // none when missing or null

    bool operator==(const WatchCalendarReply&) const = default;

    // Throws `DecodingError`, also for a match that does not read.
    static WatchCalendarReply fromJson(const QJsonValue& value,
                                       const QString& record = QStringLiteral("WatchCalendarReply"));
};

// The three backend calls of the watch-recording calendar sync. Called on the main thread;
// each may fail with the error of its request.
class WatchRecordingCalendarAPI {
public:
    virtual ~WatchRecordingCalendarAPI() = default;

    // One page of recordings before `before` (the previous page's "next_before"); the first
    // page without a cursor.
    virtual QCoro::Task<WatchRecordingPage> recordings(std::optional<QString> before) = 0;
    // The match the backend holds for a recording, or none.
    virtual QCoro::Task<std::optional<RecordingCalendarMatch>> calendarMatch(QString recordingID) = 0;
    // Stores `match` for a recording; answers the match as the backend stored it, or none.
    virtual QCoro::Task<std::optional<RecordingCalendarMatch>> saveCalendarMatch(QString recordingID,
                                                                                RecordingCalendarMatch match) = 0;
};
