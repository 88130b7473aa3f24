#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The wake tests' target application (helpers/WakeTargetApp.cpp) as a separate process
// with accessibility on.
class WakeTargetProcess {
public:
    WakeTargetProcess(QString identifier, QStringList arguments = {});
    ~WakeTargetProcess();

    static QString program();

    // Starts it and waits for its window; false when it did not come up.
    bool start();
    qint64 processID() const { return m_process.processId(); }
    const QString& identifier() const { return m_identifier; }
    void setText(const QString& text);
    // Inserts `text` at the end of the field, as if typed there.
    void typeText(const QString& text);
    // How often Return was pressed in the field.
    int returns() const { return m_returns; }
    // Waits until the field reports `text`.
    bool waitForText(const QString& text, int timeoutMs = 5000);
    QString lastText() const { return m_lastText; }

private:
    void readLines();

    QString m_identifier;
    QProcess m_process;
    QByteArray m_pending;
    bool m_ready = false;
    QString m_lastText;
    int m_returns = 0;
};
