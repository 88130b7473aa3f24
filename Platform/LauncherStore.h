#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

// The user's launchers of this program: desktop entries the desktop lists with its
// applications, and that the user can bind to a key or call from a voice-control tool.
// Each runs this program with fixed arguments (a wake link, `--start-dictation`).
//
// Main thread; the file work runs on a worker and is awaited. `make` throws `Error`;
// `list` never fails (an unreadable folder lists nothing); `reveal` answers false when
// it could not even ask the file manager.
class LauncherStore {
public:
    class Error final : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Spec {
        // Names the file: 1 to 64 of a-z, 0-9 and "-".
        QString id;
        // Shown by the desktop. Line breaks and other control characters become spaces.
        QString name;
        // Given to the program, each printable ASCII.
        QStringList arguments;
        // A desktop entry whose other keys (icon, comment, keywords) the launcher carries
        // over; its name, command and type are always ours. Empty: none.
        QByteArray templateText = {};
    };

    struct Launcher {
        QString path;
        QString name;
        bool operator==(const Launcher&) const = default;
    };

    virtual ~LauncherStore() = default;

    // Writes the launcher, replacing one with the same id, atomically; returns its path.
    virtual QCoro::Task<QString> make(Spec spec) = 0;
    // Our launchers, in file-name order; files that are not ours or that do not read as
    // a launcher are left out.
    virtual QCoro::Task<QList<Launcher>> list() = 0;
    // Shows the launcher's file in the file manager; returns at once. False when the
    // launcher is not ours or the file manager could not be asked.
    virtual bool reveal(const Launcher& launcher) = 0;
};
