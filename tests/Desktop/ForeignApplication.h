#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// An application nobody here wrote (a Debian package), started on the test's display
// with settings, data and caches of its own, so runs never share state.
class ForeignApplication {
public:
    ForeignApplication(QString program, QStringList arguments);
    ~ForeignApplication();
    ForeignApplication(const ForeignApplication&) = delete;
    ForeignApplication& operator=(const ForeignApplication&) = delete;

    // Whether the program is installed at all.
    static bool isInstalled(const QString& program);

    void setArguments(const QStringList& arguments) { m_process.setArguments(arguments); }
    void setEnvironmentValue(const QString& name, const QString& value);
    bool start();
    qint64 processID() const;
    // A file in the application's own folder.
    QString path(const QString& name) const;
    // Everything it printed so far; waits for it to end first when asked.
    QByteArray output(int waitForEndMs = 0);

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_output;
};
