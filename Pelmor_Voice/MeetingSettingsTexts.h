#pragma once

#include <QString>
#include <QtGlobal>

// The meetings pane's own sentences, English or Korean by `korean`. Where the pane speaks
// of the computer, its calendar or its sound settings it names this desktop's.
class MeetingSettingsTexts {
public:
    MeetingSettingsTexts() = delete;

    // Header.
    static QString title(bool korean);
    static QString subtitle(bool korean);
    static QString startMeeting(bool korean);
    static QString showMeeting(bool korean);

    // Recording card.
    static QString modelsReady(bool korean);
    static QString speakerModelMissing(bool korean);
    static QString modelsMissing(bool korean);
    static QString permissionsAllowed(bool korean);
    static QString permissionsNeeded(bool korean);
    static QString autoStart(bool korean);
    static QString autoStop(bool korean);
    static QString keepAudio(bool korean);
    // The download's size: the voice-separation model alone, or everything.
    static QString speakerModelSizeNote(bool korean);
    static QString modelsSizeNote(bool korean);
    static QString downloadSpeakerModel(bool korean);
    static QString downloadModels(bool korean);
    static QString permissionHint(bool korean);

    // Other ways to detect meetings.
    static QString otherDetection(bool korean);
    static QString detectionSwitch(bool korean);
    static QString calendarSwitch(bool korean);
    static QString calendarNote(bool korean);
    static QString allowCalendarAccess(bool korean);

    // Notes.
    static QString privacyNote(bool korean);
    static QString voicesNote(bool korean);

    // The transcription of saved recordings. Counts are plain digits; English adds "s"
    // to the noun unless the count is 1.
    static QString waitingForModel(qint64 pending, bool korean);
    static QString transcriptionFailed(qint64 pending, const QString& appName, bool korean);
    // The title while two or more recordings are left.
    static QString transcribingSeveral(qint64 pending, bool korean);
};
