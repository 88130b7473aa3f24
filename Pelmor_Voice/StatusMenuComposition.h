#pragma once

#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/DictationRecoveryRecord.h"
#include "DictationEngine/EngineTypes.h"
#include "LocalMeetingEngine/MeetingPhase.h"
#include "LocalMeetingEngine/MeetingTranscriptionProgress.h"
#include "LocalMeetingEngine/MeetingTranscriptionState.h"
#include "Pelmor_Voice/HUDState.h"
#include "Pelmor_Voice/StatusMenuEntry.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The status menu and the status item as values: which items the menu holds for an account
// and engine state, what the recent submenu lists, and what the status item, its header and
// the HUD show for an engine state. Pure functions; texts come from the string tables.
class StatusMenuComposition {
public:
    StatusMenuComposition() = delete;

    // Saved-dictation audio is 24 kHz 16-bit mono.
    static constexpr qint64 audioBytesPerSecond = 48000;

    struct MenuInputs {
        bool signedIn = false;
        bool authorized = false;
        bool guest = false;
        bool localDictationOn = false;
        bool modelReady = false;
        MeetingPhase meetingPhase = MeetingPhase::idle;
        std::optional<QString> recentlyUpdatedVersion;
        std::optional<QString> availableVersion;
        std::optional<QString> stagedAutoInstallVersion;
        bool updaterExists = false;
        // The wake item's title; nothing leaves the item out.
        std::optional<QString> wakeTitle;
        bool wakeEnabled = false;
        QKeySequence tidyShortcut;
        QString meetingTitle;
        QString appName;
    };

    // The whole menu, top to bottom, separators included.
    static QList<StatusMenuEntry> menu(const MenuInputs& inputs);

    struct RecentInputs {
        QList<DeliveryRecord> transcripts; // newest first
        QList<DictationRecoveryRecord> recoveries; // in the engine's order
        // A meeting capture, sign-out or quitting: retry and discard are disabled.
        bool busy = false;
        QDateTime now;
        QLocale locale;
    };

    // The recent submenu as it is when opened.
    static QList<StatusMenuEntry> recent(const RecentInputs& inputs);
    // Saved dictations worth listing: not complete and with audio.
    static bool isListed(const DictationRecoveryRecord& record);

    // The HUD text and button for an engine failure.
    using FailurePresenter = std::function<std::pair<QString, HUDAction>(const EngineError&)>;

    struct StatusInputs {
        EngineState engine;
        bool meetingCaptureActive = false;
        // A running meeting transcription's progress and its time-left phrase.
        std::optional<MeetingTranscriptionProgress> transcription;
        QString timeLeftPhrase;
        bool signedIn = false;
        bool localDictationOn = false;
        QString languageCode;
        std::optional<QString> email;
        HUDState currentHUD;
    };

    struct StatusAppearance {
        QString title;
        QString symbol;
        HUDState hud;
        QString headerState;
        std::optional<QString> headerAccount;
        QString toolTip;
        QString accessibleName;

        bool operator==(const StatusAppearance&) const = default;
    };

    static StatusAppearance status(const StatusInputs& inputs, const FailurePresenter& presentFailure,
                                   const QString& appName);

    // The HUD mode name of a dictation mode: "bilingual" or "translate".
    static QString hudModeName(DictationMode mode);
    // "Transcribing meeting · " or its Korean form.
    static QString transcribingPrefix(bool korean);
    // The header's account line without a signed-in user.
    static QString localModeLabel(bool korean);
    // A progress fraction as a whole percentage: clamped to 0...1, halves away from zero.
    static int percentage(double fraction);

    // The meeting item's title.
    static QString meetingTitle(bool meetingCaptureActive, const std::optional<MeetingTranscriptionProgress>& progress,
                                const QString& timeLeftPhrase, bool korean);

    // "meeting_recording", "meeting_transcription", "dictation", or nothing.
    static std::optional<QString> runtimeActivityKind(bool meetingCaptureActive, bool coordinatorBusy,
                                                      const MeetingTranscriptionState& transcription,
                                                      const EngineState& engine);

    // Whether the engine is in a dictation turn (preparing, listening or processing).
    static bool isTurnInProgress(const EngineState& state);
};
