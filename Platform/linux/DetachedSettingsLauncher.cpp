#include "Platform/linux/DetachedSettingsLauncher.h"

#include "Platform/Log.h"

#include <QProcess>
#include <QStandardPaths>

bool DetachedSettingsLauncher::launch(const QString& program, const QStringList& arguments)
{
    static const Logger log(QStringLiteral("settings"));
    // Found on PATH first, so a missing program is reported without forking.
    const QString executable = QStandardPaths::findExecutable(program);
    const bool started = !executable.isEmpty() && QProcess::startDetached(executable, arguments);
    if (!started)
        log.notice(QStringLiteral("settings_launch_failed"), { { QStringLiteral("program"), program } });
    return started;
}
