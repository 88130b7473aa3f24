#pragma once

#include <optional>

// Ids of the control tokens of a Whisper vocabulary, looked up by their texts.
struct WhisperSpecialTokens {
    int endOfText = -1;         // "<|endoftext|>"; ids from here on are never plain text
    int startOfTranscript = -1; // "<|startoftranscript|>"
    int translate = -1;         // "<|translate|>"
    int transcribe = -1;        // "<|transcribe|>"
    int startOfPrevious = -1;   // "<|startofprev|>"
    int noSpeech = -1;          // "<|nospeech|>" (older vocabularies: "<|nocaptions|>")
    int noTimestamps = -1;      // "<|notimestamps|>"
    int timestampBegin = -1;    // "<|0.00|>"; the 1501 timestamps up to "<|30.00|>" follow it
    std::optional<int> startOfLm; // "<|startoflm|>", when present
    int whitespace = 220;       // the id of " " alone (220 when a space encodes to nothing)

    static constexpr int timestampCount = 1501;
    static constexpr double secondsPerTimestamp = 0.02;

    bool isTimestamp(int id) const { return id >= timestampBegin && id < timestampBegin + timestampCount; }
    double timestampSeconds(int id) const { return (id - timestampBegin) * secondsPerTimestamp; }
};
