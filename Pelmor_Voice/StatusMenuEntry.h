#pragma once

#include <QKeySequence>
#include <QString>

#include <optional>

// What a status-menu item asks the application to do.
enum class MenuCommand {
    openWhatsNew,
    checkUpdates,
    toggleDictationMode,
    downloadLocalModel,
    pasteLast,
    tidyClipboard,
    refreshVoice,
    openWords,
    openSettings,
    toggleMeeting,
    openMeetingSettings,
    openMeetingTranscripts,
    toggleWake,
    openSetup,
    reportBug,
    signOut,
    openAccountSettings,
    quit,
    // the recent submenu
    copyLatestTranscript,
    copyTranscript,
    retrySavedDictation,
    copyRecoveryText,
    discardRecoveryAudio,
    clearRecentTranscripts,
};

// One row of the status menu or its recent submenu, as composed before any widget exists.
struct StatusMenuEntry {
    enum class Kind {
        header,
        separator,
        item,
        recentSubmenu,
    };

    Kind kind = Kind::item;
    QString title;
    std::optional<MenuCommand> command;
    // The record id the command acts on (recent transcripts and saved dictations).
    QString argument;
    QKeySequence shortcut;
    bool enabled = true;
    bool visible = true;
    bool checkable = false;
    bool checked = false;
    // Set in the brand's menu font.
    bool styled = false;
    QString toolTip;
    // A symbol drawn before the title, with its spoken description.
    QString symbol;
    QString symbolDescription;

    static StatusMenuEntry separator() { return {Kind::separator}; }

    bool operator==(const StatusMenuEntry&) const = default;
};
