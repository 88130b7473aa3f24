#pragma once

#include "DictationEngine/CursorWakePhrase.h"
#include "DictationEngine/EnginePaster.h"
#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/TurnOrigin.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class LocalStreamingSession;

// A released local-mode turn waiting for on-device transcription; its fields mean
// what the same fields of the engine's running-turn record mean.
struct LocalPendingTurn {
    // Receives a synthetic turn's result instead of a paste: text, release-to-ready
    // milliseconds, whether Return may follow.
    using Sink = std::function<void(const QString& text, double latencyMS, bool submit)>;

    QString id;
    DictationMode mode = DictationMode::bilingual;
    TurnOrigin origin = TurnOrigin::manual();
    EnginePaster::Target target;
    double released = 0; // uptime of the release
    bool submit = false; // Return asked for after delivery
    std::optional<CursorWakePhrase> cursorWakePhrase;
    QStringList screenTerms;
    QByteArray localAudio; // 24 kHz 16-bit mono
    std::shared_ptr<LocalStreamingSession> localStream;
    Sink sink;
};
