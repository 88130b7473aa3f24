#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// The paste target application of the desktop tests, run as a separate process with
// accessibility on. Commands and reports as described in helpers/PasteTargetApp.cpp.
class PasteTargetProcess {
public:
    PasteTargetProcess();
    ~PasteTargetProcess();

    // Starts the application and waits for its window; false when it did not come up.
    bool start();
    qint64 processID() const { return m_process.processId(); }

    void send(const QByteArray& command);
    // Puts the focus in the field named `field` ("plain", "secret") and waits until it has it.
    bool focus(const QByteArray& field);
    // Waits for a report line that starts with `prefix` and answers the rest of it.
    std::optional<QByteArray> waitFor(const QByteArray& prefix, int timeoutMs = 5000);
    // Waits until the plain field reports `text`.
    bool waitForText(const QString& text, int timeoutMs = 5000);
    // The plain field's last reported text.
    QString lastText() const { return m_lastText; }
    // The formats and data of the clipboard as the application reads it.
    std::optional<QList<std::pair<QString, QByteArray>>> readClipboard();
    // Asks until the application reads every one of `formats` (with its data) from the
    // clipboard; Qt may answer from what it read before it noticed a change.
    bool waitForClipboard(const QList<std::pair<QString, QByteArray>>& formats, int timeoutMs = 5000);

private:
    void readLines();

    QProcess m_process;
    QByteArray m_pending;
    QList<QByteArray> m_lines;
    QString m_lastText;
};
