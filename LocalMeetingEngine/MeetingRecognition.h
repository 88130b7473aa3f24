#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A stretch of one separated voice on one track.
struct SpeakerTurn {
    qint64 speaker = 0; // the voice's number within its track
    double startSeconds = 0;
    double endSeconds = 0;

    bool operator==(const SpeakerTurn&) const = default;
};

// One recognised span of text.
struct TimedText {
    double startSeconds = 0;
    double endSeconds = 0;
    QString text;
    std::optional<qint64> voice; // the separated voice it was attributed to

    bool operator==(const TimedText&) const = default;
};

// What the on-device transcriber recognised in one source's track.
struct MeetingRecognition {
    std::vector<TimedText> lines;
    std::vector<SpeakerTurn> turns; // empty when voices were not separated
    QStringList languages;          // detected language codes
};
