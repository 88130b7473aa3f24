#pragma once

#include <QString>

#include <stdexcept>

// The one error type of the Whisper engine. `what()` holds a readable English text
// naming the file or setting at fault; `kind()` lets callers map it to their own errors.
class WhisperError : public std::runtime_error {
public:
    enum class Kind {
        FileUnreadable,   // a model or tokenizer file is missing or cannot be read
        InvalidWeights,   // model.safetensors is malformed or lacks a tensor
        InvalidConfig,    // config.json is malformed or describes an unsupported model
        InvalidTokenizer, // tokenizer.json is malformed or lacks a needed token
        InvalidOptions,   // decoding options that cannot be honoured (unknown language, ...)
        NotLoaded,        // the engine has no model loaded
    };

    WhisperError(Kind kind, const QString& message);

    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }

    static QString kindName(Kind kind);

private:
    Kind m_kind;
};
