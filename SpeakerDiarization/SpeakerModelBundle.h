#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class SafetensorsFile;

// One model bundle of the speaker model folder: a folder holding "config.json" and, for the
// networks, "model.safetensors". Opening reads and checks the config and the safetensors
// header; tensors are read on request with their expected shapes. Every fault throws
// `SpeakerModelError` naming the bundle. Used from one thread while a model loads.
class SpeakerModelBundle {
public:
    // Throws when the folder, its config.json or (when `hasWeights`) its weights are
    // missing or malformed.
    SpeakerModelBundle(const QString& folder, bool hasWeights);
    ~SpeakerModelBundle();

    const QString& folder() const { return m_folder; }
    const QJsonObject& config() const { return m_config; }

    // The config's string `key`; throws when it is missing or not `expected` (if given).
    QString requireString(const QString& key, const QString& expected = {}) const;
    // The config's integer `key`, within [minimum, maximum].
    int requireInt(const QString& key, int minimum, int maximum) const;
    double requireDouble(const QString& key, double minimum, double maximum) const;
    bool requireBool(const QString& key) const;

    // The tensor `name` as floats; throws when missing or of another shape.
    std::vector<float> tensor(const QString& name, const std::vector<std::int64_t>& shape);
    bool hasTensor(const QString& name) const;

    [[noreturn]] void failConfig(const QString& reason) const;

private:
    QString m_folder;
    QJsonObject m_config;
    std::unique_ptr<SafetensorsFile> m_weights;
};
