#pragma once

#include <QString>

// Where the application keeps its private files.
//
//   application support  $XDG_DATA_HOME/PelmorVoice     (~/.local/share/PelmorVoice)
//   configuration        $XDG_CONFIG_HOME/PelmorVoice   (settings.json)
//   cache                $XDG_CACHE_HOME/PelmorVoice
//
// A build whose identifier ends with ".dev" uses "PelmorVoice.dev" in all three, so a
// development copy never reads or rewrites the installed copy's files and settings.
// The folder functions create their folder (0700) on use; folderIn() only computes.
class AppPaths {
public:
    AppPaths() = delete;

    static bool isDevIdentifier(const QString& identifier);
    // "PelmorVoice", or "PelmorVoice.dev" for a dev identifier.
    static QString folderName(const QString& identifier);

    // The application's folder inside one of the user's base folders (data, config or cache).
    static QString folderIn(const QString& baseFolder, const QString& identifier);

    // The folders of this build (its compiled-in identifier), created 0700 when missing.
    // Creation failures are logged; the path is answered anyway, and the write that
    // follows reports its own error.
    static QString applicationSupportFolder();
    static QString configFolder();
    static QString cacheFolder();

    // The per-user settings file, "settings.json" in the configuration folder.
    static QString settingsFile();
};
