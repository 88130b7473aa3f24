#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// This test executable started again as a helper process, to show a window from a process
// of its own: it runs only the disabled test `test`, which reads what to do from the
// environment variable `modeVariable`, and reports on standard output in lines that begin
// with `prefix`. Killed when it is destroyed.
class HelperProcess {
public:
    // The helper draws on the window system `platform` (as QT_QPA_PLATFORM names it), on
    // the X server `display` when one is given.
    HelperProcess(const QString& test, const QByteArray& prefix, const QString& modeVariable, const QByteArray& mode,
                  const QString& platform, const QByteArray& display = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The next report, without its prefix; empty when none came in `timeoutMs`.
    QByteArray nextLine(int timeoutMs = 15'000);
    QProcess& process() { return m_process; }

    // In the helper: writes one report line and flushes it.
    static void report(const QByteArray& prefix, const QByteArray& line);

private:
    QByteArray m_prefix;
    QProcess m_process;
};
