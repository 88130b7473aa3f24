#pragma once

#include <QString>

#include <map>
#include <vector>

struct TranscriptionSegment {
    QString text;
    double start = 0; // seconds from the start of the slice
    double end = 0;
    std::vector<int> tokens;
    // Of the window the segment came from.
    float averageLogProbability = 0;
    float compressionRatio = 0;
    float noSpeechProbability = 0;
    float temperature = 0; // of the attempt that was kept

    bool operator==(const TranscriptionSegment&) const = default;
};

struct TranscriptionResult {
    QString language; // the forced or detected code ("ko"), or "" when nothing was decoded
    std::map<QString, float> languageProbabilities; // of the detection, when it ran
    std::vector<TranscriptionSegment> segments;
    int fallbacks = 0; // attempts repeated at a higher temperature, over all windows

    QString text() const;
    bool operator==(const TranscriptionResult&) const = default;
};
