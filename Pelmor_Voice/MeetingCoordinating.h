#pragma once

#include "LocalMeetingEngine/MeetingPhase.h"
#include "LocalMeetingEngine/MeetingTranscriptionProgress.h"
#include "LocalMeetingEngine/MeetingTranscriptionState.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <optional>

// What the application shell uses of the meeting coordinator: its observable state, the
// panel and folder commands, recording start and stop, and the hooks through which meeting
// recording and dictation are kept apart. The coordinator calls every hook on the main
// thread; an unset hook keeps the coordinator's own default.
class QObject;

class MeetingCoordinating {
public:
    struct Hooks {
        std::function<void()> onShowSettings;
        std::function<void()> onManualPresentation;
        std::function<void()> onRecordingSaved;
        std::function<void(const QString& transcriptPath)> onTranscriptReady;
        std::function<void()> onCalendarSynchronized;
        std::function<bool()> canStartRecording;
        // true when capture started, false when it ended.
        std::function<void(bool)> onRecordingChanged;
        // The Google calendar's sign-in hint (the signed-in user's address) and its gate.
        std::function<std::optional<QString>()> googleLoginHint;
        std::function<bool()> googleAccessAllowed;
        // The published transcription state changed (delivered on the main thread).
        std::function<void()> onTranscriptionChanged;
    };

    virtual ~MeetingCoordinating() = default;

    virtual void setHooks(Hooks hooks) = 0;

    virtual bool modelReady() const = 0;
    // 0...1 while the on-device models are downloaded and prepared.
    virtual double setupProgress() const = 0;
    virtual MeetingPhase phase() const = 0;
    // A meeting operation is under way, or the phase is preparing, recording, recovering or finalizing.
    virtual bool isBusy() const = 0;
    virtual MeetingTranscriptionState transcription() const = 0;
    // The running transcription's progress (fraction within 0...1); nothing when none runs.
    virtual std::optional<MeetingTranscriptionProgress> transcriptionSummary() const = 0;
    // The phrase telling the time left for `progress`, in English or Korean.
    virtual QString timeLeftPhrase(const MeetingTranscriptionProgress& progress, bool korean) const = 0;

    virtual void showPanel() = 0;
    virtual void dismissPanel() = 0;
    virtual void openTranscriptsFolder() = 0;
    // Opens a recording's transcript once a check off the main thread finds it finished;
    // answers whether `sessionFolder` is a recording folder's name (false: nothing happens).
    virtual bool openTranscript(const QString& sessionFolder) = 0;

    // Calls `observer` on the main thread after any published value changed (phase, model
    // readiness, setup progress, transcription, …), until `context` is destroyed.
    virtual QMetaObject::Connection observeChanges(const QObject* context, std::function<void()> observer) = 0;

    virtual QCoro::Task<void> prepareModels(bool showSetup) = 0;
    virtual QCoro::Task<void> startRecording() = 0;
    virtual QCoro::Task<void> stopRecording() = 0;
    // Stops monitoring, stops and saves a running recording and hides the panel.
    virtual QCoro::Task<void> suspend() = 0;
    virtual void disconnectGoogleCalendar() = 0;
};
