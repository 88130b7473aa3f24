#pragma once

#include "DictationEngine/TriggerKind.h"
#include "Pelmor_Voice/GalleryMeetingCalendar.h"
#include "Pelmor_Voice/GalleryMeetingDetector.h"
#include "Pelmor_Voice/GalleryMeetingService.h"
#include "Pelmor_Voice/HUDState.h"
#include "Pelmor_Voice/MeetingCoordinator.h"
#include "Pelmor_Voice/SettingsNavigation.h"
#include "Pelmor_Voice/TidyShortcut.h"
#include "Pelmor_Voice/UserProfile.h"
#include "Pelmor_Voice/VocabList.h"
#include "Pelmor_Voice/VoiceRefresh.h"
#include "Platform/DesktopAppearance.h"

#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

class APIClient;
class Clock;
class AuthService;
class Defaults;
class DictationEngineProtocol;
class OnboardingModel;
class PermissionMonitor;
class Scheduler;

// The developer's screenshot modes: the program's own windows and panels in canned states,
// written as PNG files. The tester guide renders five Korean onboarding screens; the gallery
// renders every onboarding shot, every settings pane at two window sizes, the empty words
// pane, the meeting panel in eight states, fifteen HUD states and the status-menu header,
// in Korean and English, light and dark.
//
// Main thread only, with a QApplication; both renderers return once every image is written
// (a failed write is passed over). They need no account, permission, backend or meeting
// engine: every model is a preview over the run's own services (`GallerySession`).
class Gallery {
public:
    Gallery() = delete;

    // What every model of a run is made over. `defaults` is the run's own settings store,
    // never the user's.
    struct Services {
        AuthService& auth;
        APIClient& api;
        PermissionMonitor& monitor;
        DictationEngineProtocol& engine;
        Defaults& defaults;
        Scheduler& scheduler;
    };

    // ---- the fixed tables, in the order they are rendered
    struct Appearance {
        QString name; // "light", "dark"
        ColorScheme scheme;
    };
    struct SettingsSize {
        QString label; // "default", "minimum"
        QSize size;
    };
    // One onboarding state: `configure` puts a fresh model into it.
    struct Shot {
        QString name;
        std::function<void(OnboardingModel&)> configure;
    };
    struct MeetingShot {
        QString name;
        // The panel starts without its introduction, as the small pill.
        bool collapsed = false;
        std::function<void(MeetingCoordinator&)> configure;
    };
    struct HUDShot {
        QString name;
        HUDState state;
        // An error row's text is this key's, looked up in the language being rendered.
        std::optional<QString> errorKey;
    };

    static const QStringList& languages();
    static const QList<Appearance>& appearances();
    static const QStringList& testerGuideShotNames();
    static const QList<SettingsSize>& settingsSizes();
    // The countdown's deadline is read from `clock` when its state is applied.
    static QList<MeetingShot> meetingShots(const Clock& clock);
    static const QList<HUDShot>& hudShots();
    static const QList<float>& hudLevels();
    // The row's state, an error row's text looked up in the current interface language.
    static HUDState hudState(const HUDShot& shot);

    // ---- file names
    static QString onboardingFileName(const QString& shot, const QString& language, const QString& appearance);
    static QString settingsFileName(SettingsNavigation::Pane pane, const QString& sizeLabel, const QString& language,
                                    const QString& appearance);
    static QString emptyWordsFileName(const QString& language, const QString& appearance);
    static QString meetingFileName(const QString& shot, const QString& language, const QString& appearance);
    static QString hudFileName(const QString& shot, const QString& language, const QString& appearance);
    static QString menuHeaderFileName(const QString& language, const QString& appearance);

    // The images a gallery run makes when the settings window offers `settingsPanes`.
    static int expectedImageCount(int settingsPanes);
    // The panes the settings window offers (those with a view, the hands-free page included),
    // in their order.
    static QList<SettingsNavigation::Pane> settingsPanes(const Services& services);

    // ---- canned states and sample data
    // Built afresh on every call, in the order they are rendered.
    static QList<Shot> onboardingShots();
    static const UserProfile& previewProfile();
    static const UserProfile& testerGuideProfile();
    static QString testerGuideTryText();
    static QString sampleTryText();
    static const QMap<QString, QString>& sampleVoiceCards();
    static VoiceRefresh::Stats sampleVoiceStats();
    // Its stats are the backend's word, not counted from its terms.
    static const VocabList& sampleVocabulary();
    // The settings shots' writing sources: both connected.
    static QMap<QString, QString> sampleConnections();
    static QString menuHeaderAccount();
    // The transcript the result cards name; never read or written.
    static QString sampleTranscriptPath();
    // The five-trigger list and the tidy keys of the shot "04-keys-vux".
    static QList<TriggerKind> fiveTriggers();
    static QList<TidyShortcut> sampleTidyKeys();

    // ---- the meeting panel's states
    // A coordinator over the three quiet collaborators, which live with it.
    struct Meetings {
        GalleryMeetingService service;
        GalleryMeetingDetector detector;
        GalleryMeetingCalendar calendar;
        // Last, so it goes before the collaborators it uses.
        std::unique_ptr<MeetingCoordinator> coordinator;
    };
    // In the baseline state: no card, idle, models ready, permissions granted; its status
    // message is the one it starts with.
    static std::unique_ptr<Meetings> makeMeetingCoordinator(Defaults& defaults, Scheduler& scheduler);
    static void applyMeetingInvitation(MeetingCoordinator& coordinator);
    static void applyMeetingRecording(MeetingCoordinator& coordinator);
    // The end-of-call countdown ends 8 s after `now`.
    static void applyMeetingEndingCountdown(MeetingCoordinator& coordinator, const QDateTime& now);
    // Always 1167 s of audio in all.
    static void applyMeetingResultProgress(MeetingCoordinator& coordinator, const QString& transcriptPath,
                                           double progress, double processedSeconds, double remainingSeconds);
    static void applyMeetingResultFinished(MeetingCoordinator& coordinator, const QString& transcriptPath);
    static void applyMeetingResultError(MeetingCoordinator& coordinator);

    // ---- the two modes
    // Prints "TESTER_GUIDE_OK 5" to `out`, whatever was written.
    static void renderTesterGuide(const QString& folder, const Services& services, FILE* out = stdout);
    // Prints "GALLERY_OK <images> <folder>" to `out`; answers the count.
    static int render(const QString& folder, const Services& services, FILE* out = stdout);
};
