#pragma once

#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/DictationRecoveryRecord.h"
#include "DictationEngine/EngineConfiguration.h"
#include "DictationEngine/EngineTypes.h"
#include "DictationEngine/TriggerKind.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class AccessTokenProvider;
class LocalDictationTranscriber;

// The application's whole interface to the dictation engine; `DictationEngine`
// implements it, and so does the application's stand-in engine. Every call is made on
// the main thread, and every callback is invoked there. A callback setter stores the
// callback it is given; an empty one removes it.
class DictationEngineProtocol {
public:
    using StateHandler = std::function<void(const EngineState&)>;
    using LevelHandler = std::function<void(float level)>;
    using NoticeHandler = std::function<void(const std::optional<DictationNotice>&)>;
    // Answers true when the application inserted the text into its own window.
    using OwnWindowInserter = std::function<bool(const QString& text)>;
    // Answers true when the application kept the text.
    using DeliveryHandler = std::function<bool(const DeliveryRecord&)>;
    using DiagnosticHandler = std::function<void(const DiagnosticEvent&)>;
    using ProgressHandler = std::function<void(const std::optional<double>& fraction)>;
    using CaptureHandler = std::function<void(const std::optional<TriggerKind>&)>;

    virtual ~DictationEngineProtocol() = default;

    virtual EngineState state() const = 0;
    virtual void setOnStateChange(StateHandler handler) = 0;
    virtual void setOnLevel(LevelHandler handler) = 0;
    virtual void setOnRecordingNotice(NoticeHandler handler) = 0;
    // The saved turns the user may retry, newest first; synthetic turns are left out.
    virtual QList<DictationRecoveryRecord> pendingRecoveries() const = 0;
    // Transcribes a listed saved turn again at the user's request; ends once its audio
    // has been handed over. Does nothing while another turn is in progress.
    virtual QCoro::Task<void> retryRecovery(QString id) = 0;
    // Deletes every saved turn; throws FailureCode "dictation_busy" while a turn, a
    // local turn or a pipeline turn is in progress, and the store's error when it fails.
    virtual void clearRecoveries() = 0;
    virtual void setInsertIntoOwnWindow(OwnWindowInserter inserter) = 0;
    virtual void setOnDelivery(DeliveryHandler handler) = 0;
    virtual void setOnDiagnostic(DiagnosticHandler handler) = 0;

    // Starts or restarts the engine; throws `EngineError` (a missing permission, or
    // an input tap the session refuses).
    virtual void start(const EngineConfiguration& configuration, std::shared_ptr<AccessTokenProvider> tokens) = 0;
    virtual void stop() = 0;

    // Hands the engine its triggers; while it runs, the key triggers become hot keys.
    // Answers the key triggers that could not be registered (another client holds the
    // key, or the keyboard has no such key); empty while the engine is not running.
    virtual QList<TriggerKind> updateTriggers(const QList<TriggerKind>& triggers) = 0;
    virtual void setSoundsEnabled(bool enabled) = 0;
    virtual void setUseRecentContext(bool enabled) = 0;
    virtual void setUseScreenContext(bool enabled) = 0;
    virtual void setLocalDictationEnabled(bool enabled) = 0;
    virtual void setAutoEnter(const std::set<DictationMode>& modes, const QSet<QString>& extraBundleIDs) = 0;
    virtual void setSendByVoice(bool enabled, const QStringList& phrases, bool allApps) = 0;
    virtual std::shared_ptr<LocalDictationTranscriber> localTranscriber() const = 0;
    virtual void setLocalTranscriber(std::shared_ptr<LocalDictationTranscriber> transcriber) = 0;
    virtual void setOnProcessingProgress(ProgressHandler handler) = 0;
    // Forgets the recent dictations and the correction counts.
    virtual void clearContext() = 0;
    virtual void setKeepTranscriptOnClipboard(bool keep) = 0;

    // Reports the next trigger gesture once: at once with nothing when the engine is
    // not running, else later with the gesture or nothing after `timeout` seconds. A
    // newer call replaces a pending one, whose handler is then never called. A key that
    // has no stored key code comes back as a key with `TriggerKind::unusableKeyCode`.
    virtual void captureTrigger(double timeout, CaptureHandler handler) = 0;
    // Pastes the last delivered text again into whatever has the focus now; nothing
    // happens without a last text or while a turn is in progress.
    virtual void pasteLastResult() = 0;
    // Rebuilds the input tap; does nothing while the engine is not running. Throws
    // `EngineError` when the session refuses the tap.
    virtual void reinstallInputTap() = 0;
    // Keeps the microphone running outside a turn (a microphone check) and reports its
    // level to `handler` until `releaseMicrophone`, a turn or another warm-up.
    virtual void warmMicrophone(LevelHandler handler) = 0;
    virtual void releaseMicrophone() = 0;
};
