#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The architecture of a Whisper checkpoint, read from the hub's "config.json".
struct WhisperConfig {
    int vocabSize = 51865;
    int numMelBins = 80;
    int dModel = 384;
    int encoderLayers = 4;
    int encoderHeads = 6;
    int encoderFfnDim = 1536;
    int decoderLayers = 4;
    int decoderHeads = 6;
    int decoderFfnDim = 1536;
    int maxSourcePositions = 1500; // encoder frames of one 30 s window
    int maxTargetPositions = 448;  // decoder context
    bool scaleEmbedding = false;

    bool operator==(const WhisperConfig&) const = default;

    // Parses and checks a config.json document; throws `WhisperError::Kind::InvalidConfig`
    // naming the offending key.
    static WhisperConfig fromJson(const QByteArray& json, const QString& sourceName = QStringLiteral("config.json"));
    static WhisperConfig fromFile(const QString& path);
    QJsonObject toJson() const;

    // The shapes of the published checkpoints: "tiny", "base", "small", "medium",
    // "large-v3", "large-v3-turbo", and "test" (a very small model for tests).
    static std::optional<WhisperConfig> preset(const QString& name);

    std::int64_t parameterCount() const;
};
