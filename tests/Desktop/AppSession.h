#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

// A user session of the test's own for copies of the program: a private home, a session
// bus with the accessibility bus (accessibility on unless asked otherwise) and an unlocked
// keyring on it. The
// program's single-instance name lives on that bus, so parallel tests never meet.
// The X server is the test main's own; the sound server is given by the test.
class AppSession {
public:
    // `accessibilityOn`: the accessibility bus starts with its "IsEnabled" setting on.
    explicit AppSession(bool accessibilityOn = true);
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // False, with the reason, when a piece of the session did not come up.
    bool start(QString* whyNot);

    QString busAddress() const { return m_busAddress; }
    QString home() const;
    // The program's settings file and its application support folder in this home.
    QString settingsFile() const;
    QString applicationSupportFolder() const;
    // The environment of this session's processes: the current one with the home, the
    // XDG folders and the bus replaced.
    QProcessEnvironment environment() const;
    // The environment of a copy of the program on the test's display, its log on standard
    // error; with the sound server and the backend's base URL when they are given.
    QProcessEnvironment programEnvironment(const QString& soundServer = {}, const QUrl& backend = {}) const;

    // Starts a copy of the program with `arguments` and the extra variables; its standard
    // error (the log) is collected.
    class Program {
    public:
        explicit Program(const QProcessEnvironment& environment, const QStringList& arguments);
        ~Program();
        bool waitForLine(const QString& prefix, int timeoutMs);
        // Lines of the log so far that start with `prefix`.
        QStringList lines(const QString& prefix = {}) ;
        // The rest of each of those lines, trimmed.
        QStringList restOfLines(const QString& prefix);
        QString log();
        QProcess& process() { return m_process; }
        // Sends SIGTERM and waits for the end; the exit status, or none when it did not end.
        std::optional<int> terminate(int timeoutMs = 10000);

    private:
        QProcess m_process;
        QByteArray m_log;
    };

private:
    bool startDaemon(QProcess& process, const QString& program, const QStringList& arguments,
                     const QString& busName, QString* whyNot);

    bool m_accessibilityOn;
    QTemporaryDir m_folder;
    QProcess m_bus;
    QProcess m_accessibility;
    QProcess m_keyring;
    QString m_busAddress;
};
