#pragma once

#include "WhisperInference/WhisperConfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// Writes Whisper checkpoints with seeded random weights, in the hub's file layout, for
// tests and benchmarks (real checkpoints are not needed to exercise the engine).
//
// Every tensor gets its own generator seeded from the seed and the tensor's name, so the
// same seed gives the same bytes on every machine.
class RandomWhisperModel {
public:
    enum class Precision { F32, F16 };

    RandomWhisperModel() = delete;

    // A checkpoint that says one text whatever it hears. The decoder's layers add nothing
    // to the residual stream, so each output row is decided by the position embedding,
    // which points along the wanted token's (enlarged) embedding. The rows follow a decode
    // without timestamps and without a prompt: after <|startoftranscript|> the language,
    // after <|notimestamps|> the text's tokens, then the end. A prompt shifts the rows.
    // The decoder still does all its arithmetic, so its cost is that of a real one.
    struct Rig {
        std::vector<int> positionTargets; // the token favoured at each decoder row, -1 for none
    };
    // The rig for `text` (encoded with `tokenizerJson()`) in the language `code`. Throws
    // `WhisperError::Kind::InvalidOptions` when the language is unknown or the text does
    // not fit the decoder's context.
    static Rig rigToSay(const QString& text, const QString& code, const WhisperConfig& config);
    // The same for a decode with timestamps: the text as one segment from <|0.00|> to the
    // timestamp nearest `endSeconds`, which must lie within the shortest audio decoded.
    static Rig rigToSayTimed(const QString& text, const QString& code, const WhisperConfig& config, double endSeconds);

    // Writes "config.json" and "model.safetensors" into `folder` (created when missing).
    // Throws `WhisperError::Kind::FileUnreadable` when a file cannot be written.
    static void write(const QString& folder, const WhisperConfig& config, std::uint64_t seed, Precision precision,
                      const std::optional<Rig>& rig = std::nullopt);

    // A "tokenizer.json" for a byte-level BPE trained on a short Korean and English text,
    // followed by Whisper's control tokens in their usual order: end of text, start of
    // transcript, the 100 language tokens, translate, transcribe, start of LM, start of
    // previous, no speech, no timestamps and the 1501 timestamps.
    static QByteArray tokenizerJson(int mergeCount = 300);
    // The number of ids in `tokenizerJson(mergeCount)`, the vocabulary size of a model that fits it.
    static int tokenizerSize(int mergeCount = 300);

    // The language codes of the multilingual vocabulary, in token order.
    static QStringList languageCodes();

    // The tensor's uniform random values, as written by `write` (for checks).
    static float uniform(std::uint64_t seed, const QString& tensorName, std::uint64_t index, float bound);
};
