#pragma once

#include "DictationEngine/LocalDictationTranscriber.h"
#include "Platform/Scheduler.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class WhisperLocalDictation;

// The engine's on-device transcriber in local mode: every call goes to the one
// `WhisperLocalDictation` of the run, with the turn's dictation mode and the user's
// interface language turned into its language arguments.
//
// Holds no state beyond what it was made with; the interface language is read anew on
// every call, so a change reaches the next turn. `backendID` and `isReady` answer at once
// on any thread; the asynchronous calls belong to the main thread, where the dictation
// actor lives.
class LocalDictationBridge final : public LocalDictationTranscriber {
public:
    // The desktop's preferred languages, most preferred first ("ko-KR", "en-US").
    using PreferredLanguages = std::function<QStringList()>;

    // `preferredLanguages` absent: the system locale's.
    LocalDictationBridge(Scheduler& scheduler, std::shared_ptr<WhisperLocalDictation> whisper, Defaults& defaults,
                         PreferredLanguages preferredLanguages = {});

    // The one model folder of the program, shared with the meeting engine: "MeetingModels"
    // in this build's application support folder (a ".dev" build's own folder included).
    static QString defaultModelDirectory();

    // "ko" or "en": the "uiLanguage" setting when it names one of them, else whether the
    // first preferred language is Korean.
    static QString interfaceLanguage(const QString& setting, const QStringList& preferredLanguages);
    // English turns are decoded as English; bilingual ones detect their language.
    static std::optional<QString> forcedLanguage(DictationMode mode);

    // The interface language now, from the setting and the desktop.
    QString currentInterfaceLanguage() const;
    const WhisperLocalDictation& whisper() const { return *m_whisper; }

    QString backendID() const override;
    bool isReady() const override;
    // The dictation actor's text or its failure, unchanged. Once `token` is cancelled the
    // call fails with `CancellationError` at once; the actor's work in hand sees the same
    // token and starts no further decode.
    QCoro::Task<QString> transcribe(QByteArray audio, DictationMode mode, QStringList promptTerms,
                                    CancellationToken token) override;
    QCoro::Task<void> prewarm() override;
    QCoro::Task<void> unload() override;

private:
    Scheduler& m_scheduler;
    const std::shared_ptr<WhisperLocalDictation> m_whisper;
    Defaults& m_defaults;
    PreferredLanguages m_preferredLanguages;
};
