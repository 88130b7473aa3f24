#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class Defaults;
class LauncherStore;

// A voice command the user defines once: the desktop's voice shortcut runs it by opening
// its wake link, and the wake controller brings its destination forward and dictates
// into it until the user says its end word. Stored as one JSON array under
// "handsFreeCommands"; everything here reads or writes that store or is pure.
struct HandsFreeCommand {
    // What is brought forward before dictating; raw values "cursor", "app", "link".
    enum class Destination {
        cursor, // nothing: the text cursor of the application in front
        app, // the application named by `bundleID`
        link, // `link` is opened
    };

    QUuid id;
    Destination destination = Destination::cursor;
    // Application identifier (desktop-file id) for `app` (and the application that
    // opens `link`).
    std::optional<QString> bundleID;
    // The link as written: scheme and host keep their letter case.
    std::optional<QString> link;
    QString wakePhrase;
    QString endWord;

    bool operator==(const HandsFreeCommand&) const = default;

    static QString storeKey() { return QStringLiteral("handsFreeCommands"); }
    // Where a stored value that held an undecodable command is kept before a save.
    static QString corruptStoreKey() { return QStringLiteral("handsFreeCommands.corrupt"); }
    static QString defaultEndWordKey() { return QStringLiteral("handsFreeDefaultEndWord"); }

    static QList<Destination> allDestinations();
    static QString rawValue(Destination destination);
    static std::optional<Destination> destinationFrom(const QString& rawValue);
    // The localised name of a destination.
    static QString title(Destination destination);

    QJsonObject toJson() const;
    // Absent unless "id", "destination", "wakePhrase" and "endWord" are present and valid.
    static std::optional<HandsFreeCommand> fromJson(const QJsonObject& object);

    // The stored commands, in order. A command that does not decode is left out (and
    // counted in the log), so one bad element never hides the others; a missing or
    // unreadable value gives the empty list. The stored bytes are not changed.
    static QList<HandsFreeCommand> load(const Defaults& defaults);
    // Replaces the stored list. A stored value that held anything undecodable is first
    // copied to `corruptStoreKey()`.
    static void save(const QList<HandsFreeCommand>& commands, Defaults& defaults);
    // The stored default end word, trimmed; absent when missing or blank.
    static std::optional<QString> defaultEndWord(const Defaults& defaults);

    // "<scheme>://wake/command/<id in lower case>".
    QString wakeURL() const;
    // The command id of a command wake link in this application's scheme (letter case
    // of scheme and host counts); absent for any other link.
    static std::optional<QUuid> commandID(const QString& link);
    // Whether a `link` command may open that link: web links with a host and other
    // applications' schemes; never this application's own scheme, files, scripts, data,
    // phone, message or mail links, nor links carrying a user name or password.
    static bool isAllowedLink(const std::optional<QString>& link);

    // Writes the launcher that opens the command wake link `url` under the display name
    // `name` and returns its file; one launcher per command id, replaced when made again.
    // Throws `LauncherStore::Error`, also for a link that is not a command wake link.
    static QCoro::Task<QString> makeSignedShortcut(LauncherStore& store, QString name, QString url);
};
