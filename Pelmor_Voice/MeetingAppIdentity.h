#pragma once

#include "Pelmor_Voice/MeetingDetectionRecords.h"

#include <QString>
#include <QStringList>

#include <optional>

// How a known meeting application's calls are recognised.
enum class MeetingAppKind { zoom, teams, slack, faceTime, browser };

// The kind's name as it appears in log keys ("faceTime").
QString meetingAppKindName(MeetingAppKind kind);

// One of the known meeting applications.
struct MeetingAppIdentity {
    MeetingCandidate candidate; // name and canonical identifier, never a window title
    MeetingAppKind kind = MeetingAppKind::zoom;

    bool operator==(const MeetingAppIdentity&) const = default;

    // The known application that `identifier` (a Flatpak id, snap name, executable or
    // WM_CLASS) belongs to, case-insensitively; an identifier that continues one of a
    // row's identities after a "." belongs to that row too. Nothing for other applications.
    static std::optional<MeetingAppIdentity> lookup(const QString& identifier);

    struct Row {
        QString name;
        MeetingAppKind kind;
        QStringList identities; // the first is the canonical owner; empty for applications with no Linux build
        QString canonical;
    };
    // The table, in lookup order.
    static const std::vector<Row>& table();
};
