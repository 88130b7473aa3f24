#pragma once

#include "Platform/SoftwareUpdater.h"

#include <QString>
#include <QUrl>

class QMessageBox;

// The updater's standard windows: the offer of a new version (Install and relaunch, Skip
// this version, Later), "up to date" and the failure messages. None of them is modal or
// waits: an offer's reply comes when the user presses a button or closes the window
// (closing is "Later"). Main thread only.
class UpdateDialogs {
public:
    UpdateDialogs() = delete;

    // The object name of every update window, for the desktop's window lists and tests.
    static QString objectName() { return QStringLiteral("pelmorVoiceUpdateDialog"); }

    // An offer of `offer` while `runningVersion` runs. An offer that cannot be installed
    // here shows the release notes link instead of the install button.
    static QMessageBox* offer(const SoftwareUpdater::Offer& offer, const QString& runningVersion,
                              const QUrl& releaseNotes, SoftwareUpdater::Reply reply);
    static QMessageBox* upToDate(const QString& runningVersion);
    static QMessageBox* checkFailed(const QString& error);
    static QMessageBox* installFailed(const QString& error);
};
