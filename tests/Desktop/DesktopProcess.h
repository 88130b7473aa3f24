#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A process of the test's desktop (a window manager, a panel) on the test's display, its
// output discarded, stopped with the test.
class DesktopProcess {
public:
    DesktopProcess() = default;
    ~DesktopProcess();
    DesktopProcess(const DesktopProcess&) = delete;
    DesktopProcess& operator=(const DesktopProcess&) = delete;

    // False when `program` is not installed or did not start.
    bool start(const QString& program, const QStringList& arguments);

private:
    QProcess m_process;
};
