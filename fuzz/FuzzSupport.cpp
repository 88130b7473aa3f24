#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace FuzzSupport {

QString scratchFolder()
{
    static QTemporaryDir* const folder = [] {
        auto* made = new QTemporaryDir;
        if (!made->isValid())
            std::abort();
        return made;
    }();
    return folder->path();
}

QString writeScratchFile(const QString& name, const QByteArray& data)
{
    const QString path = scratchFolder() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        std::abort();
    return path;
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // Private XDG folders: nothing a target writes lands in the user's own.
    const QByteArray home = QFile::encodeName(scratchFolder());
    ::setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QCoreApplication(argc, argv);
}

void processEventsOnce()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Outside a running loop deferred deletions wait for an explicit call; without it
    // every finished reply would stay for the whole run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace FuzzSupport
