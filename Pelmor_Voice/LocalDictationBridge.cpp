/*
 * Adapts the one shared `WhisperLocalDictation` to the engine's local transcriber interface. For
 * each turn, `transcribe` gets a forced language from the mode and the interface language from the
 * stored setting and the desktop. It then runs the decode as a separately spawned task that
 * reports through a `OneShot`, and a cancellation registration can complete the same `OneShot`
 * first, so the caller is not held by the decode. `backendID` and `isReady` forward directly,
 * while `prewarm` and `unload` forward through a local copy of the shared pointer.
 */
#include "Pelmor_Voice/LocalDictationBridge.h"

#include "LocalMeetingEngine/MeetingFolders.h"
#include "LocalMeetingEngine/WhisperLocalDictation.h"
#include "Pelmor_Voice/Localization.h"
#include "Platform/CancellationError.h"
#include "Platform/Defaults.h"
#include "Platform/OneShot.h"
#include "Platform/TaskHandle.h"

#include <QLocale>

namespace {

const QString kKorean = QStringLiteral("ko");
const QString kEnglish = QStringLiteral("en");

} // namespace

LocalDictationBridge::LocalDictationBridge(Scheduler& scheduler, std::shared_ptr<WhisperLocalDictation> whisper,
                                           Defaults& defaults, PreferredLanguages preferredLanguages)
    : m_scheduler(scheduler)
    , m_whisper(std::move(whisper))
    , m_defaults(defaults)
    , m_preferredLanguages(std::move(preferredLanguages))
{
}

QString LocalDictationBridge::defaultModelDirectory()
{
    // The meeting engine's folder in every build: a model set up once serves both.
    return MeetingFolders::defaultModelsRoot();
}

QString LocalDictationBridge::interfaceLanguage(const QString& setting, const QStringList& preferredLanguages)
{
    if (setting == kKorean || setting == kEnglish)
        return setting;
    // "system", a missing setting and any other value follow the desktop.
    if (!preferredLanguages.isEmpty() && preferredLanguages.constFirst().startsWith(kKorean))
        return kKorean;
    // Only the first preferred language is tested. An empty list gives "en", and ["en-US",
    // "ko-KR"] also gives "en" even though Korean is listed.
    return kEnglish;
}

std::optional<QString> LocalDictationBridge::forcedLanguage(DictationMode mode)
{
    if (mode == DictationMode::english)
        return kEnglish;
    return std::nullopt;
}

QString LocalDictationBridge::currentInterfaceLanguage() const
{
    const QString setting = m_defaults.stringValue(Localization::settingKey());
    // An empty function means none was supplied, so the system locale is asked afresh on every
    // call.
    const QStringList preferred = m_preferredLanguages ? m_preferredLanguages() : QLocale::system().uiLanguages();
    return interfaceLanguage(setting, preferred);
}

QString LocalDictationBridge::backendID() const
{
    return m_whisper->backendID();
}

bool LocalDictationBridge::isReady() const
{
    return m_whisper->isReady();
}

QCoro::Task<QString> LocalDictationBridge::transcribe(QByteArray audio, DictationMode mode, QStringList promptTerms,
                                                      CancellationToken token)
{
    // A turn that is already cancelled fails here, before anything is spawned.
    token.throwIfCancelled();
    const std::optional<QString> language = forcedLanguage(mode);
    const QString uiLanguage = currentInterfaceLanguage();

    // The actor's call runs as a task of its own, so a cancelled turn need not wait for a
    // model load or a decode to end; the actor holds the same token and stops at the next
    // decode.
    OneShot<QString> answer(m_scheduler);
    // Everything is captured by value, so the spawned task never refers to this frame, which may
    // end first when cancellation completes `answer`.
    auto work = [whisper = m_whisper, audio = std::move(audio), language, promptTerms = std::move(promptTerms),
                 uiLanguage, token, answer](CancellationToken) mutable -> QCoro::Task<void> {
        try {
            QCoro::Task<QString> transcription
                = whisper->transcribe(std::move(audio), language, std::move(promptTerms), uiLanguage, token);
            QString text = co_await transcription;
            answer.setValue(std::move(text));
        } catch (...) {
            answer.setError(std::current_exception());
        }
    };
    TaskHandle<void>::spawn(m_scheduler, std::move(work));
    // This is registered after the spawn and lives until this frame ends. A cancel during the
    // await therefore completes `answer` without waiting for the decode.
    CancellationRegistration registration(token, [answer] { answer.setException(CancellationError()); });
    QString text = co_await answer;
    co_return text;
}

QCoro::Task<void> LocalDictationBridge::prewarm()
{
    // The local copy keeps the whisper object alive across the suspension.
    const std::shared_ptr<WhisperLocalDictation> whisper = m_whisper;
    QCoro::Task<void> warming = whisper->prewarm();
    co_await warming;
}

QCoro::Task<void> LocalDictationBridge::unload()
{
    const std::shared_ptr<WhisperLocalDictation> whisper = m_whisper;
    QCoro::Task<void> unloading = whisper->unload();
    co_await unloading;
}
