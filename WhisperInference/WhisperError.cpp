/*
 * Builds the engine's exceptions, keeping the kind beside the message `what()` returns, and gives
 * each kind the snake_case name used in log fields.
 */
#include "WhisperInference/WhisperError.h"

WhisperError::WhisperError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{
}

QString WhisperError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::FileUnreadable: return QStringLiteral("file_unreadable");
    case Kind::InvalidWeights: return QStringLiteral("invalid_weights");
    case Kind::InvalidConfig: return QStringLiteral("invalid_config");
    case Kind::InvalidTokenizer: return QStringLiteral("invalid_tokenizer");
    case Kind::InvalidOptions: return QStringLiteral("invalid_options");
    case Kind::NotLoaded: return QStringLiteral("not_loaded");
    }
    // Reached only for a value outside the listed enumerators.
    return QStringLiteral("unknown");
}
