#pragma once

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

// What the meeting detector sees on one tick. Owners are application identifiers of the
// known meeting applications (desktop-file id, WM_CLASS or executable), never those of
// their helper processes.

// A call the user would be told about.
struct MeetingCandidate {
    QString appName;                    // the known application's display name
    QString bundleID;                   // its canonical identifier
    std::optional<QString> windowTitle; // the window or tab that showed the call, at most 2048 characters

    bool operator==(const MeetingCandidate&) const = default;
};

// One call seen on one tick. The same call on two ticks has the same `callID`; a call in
// another window of the same browser has another.
struct MeetingObservation {
    MeetingCandidate candidate;
    QString callID;
    QString microphoneOwnerID; // the owner holding the microphone for it: `candidate.bundleID`

    bool operator==(const MeetingObservation&) const = default;
};

struct MeetingDetectionSnapshot {
    std::vector<MeetingObservation> observations; // in ascending order of owner
    QSet<QString> activeMicrophoneOwners;         // owners with audio input running
    QSet<QString> activeCallOwners;               // owners that look like they are in a call
    QSet<QString> activeAudioOwners;              // any audio, except browsers only playing

    bool operator==(const MeetingDetectionSnapshot&) const = default;
};
