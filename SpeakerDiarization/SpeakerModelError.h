#pragma once

#include <QString>

#include <stdexcept>

// The one error type of speaker separation: a model file that is missing or malformed.
// `what()` names the bundle and the fault.
class SpeakerModelError : public std::runtime_error {
public:
    enum class Kind {
        FileUnreadable, // a bundle, config.json or model.safetensors is missing or unreadable
        InvalidConfig,  // config.json is malformed or describes another model
        InvalidWeights, // model.safetensors is malformed, lacks a tensor or has a wrong shape
    };

    SpeakerModelError(Kind kind, const QString& message);

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Thrown by a diarization whose caller asked it to stop.
class DiarizationCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "diarization cancelled"; }
};
