/*
 * Starts desktop applications by desktop-file id and opens links in their default handlers through
 * GIO, without blocking the awaiting thread. Each start hands a heap PendingLaunch to the GIO call
 * as user data. The completion callback takes ownership of it, logs a failure and settles its
 * OneShot, which the awaiting coroutine reads. A scheduler timer sets the answer false after
 * launchTimeoutSeconds and is cancelled once the answer has been read.
 */
#include "Platform/linux/GioApplicationLauncher.h"

#include "Platform/Log.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace {

const Logger& launcherLog()
{
    static const Logger logger(QStringLiteral("workspace"));
    return logger;
}

// The answer a GIO callback settles; owned by the callback.
struct PendingLaunch {
    OneShot<bool> answer;
    // The target named in the log: the identifier for launch(), only the scheme for openLink().
    QString what;
};

void logFailure(const QString& what, GError* error)
{
    launcherLog().notice(QStringLiteral("launch_failed"),
                         { { QStringLiteral("target"), what },
                           { QStringLiteral("error"), error ? QString::fromUtf8(error->message) : QString() } });
}

void launchFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Adopts the PendingLaunch the caller allocated, so it is deleted when the callback returns.
    std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(data));
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error);
    if (!launched)
        logFailure(pending->what, error);
    // GIO may leave error null; it is freed only when set.
    if (error)
        g_error_free(error);
    pending->answer.setValue(bool(launched));
}

void openFinished(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(data));
    GError* error = nullptr;
    const gboolean opened = g_app_info_launch_default_for_uri_finish(result, &error);
    if (!opened)
        logFailure(pending->what, error);
    if (error)
        g_error_free(error);
    pending->answer.setValue(bool(opened));
}

// An identifier names a desktop file by itself, never a path.
bool isPlainIdentifier(const QString& identifier)
{
    // Rejects "", anything containing "/", "." and "..". So "org.x.App" passes, but "../x" never
    // reaches g_desktop_app_info_new.
    return !identifier.isEmpty() && !identifier.contains(QLatin1Char('/')) && identifier != QStringLiteral(".")
        && identifier != QStringLiteral("..");
}

} // namespace

GioApplicationLauncher::GioApplicationLauncher(Scheduler& scheduler)
    : m_scheduler(scheduler)
{
}

GioApplicationLauncher::~GioApplicationLauncher() = default;

QCoro::Task<bool> GioApplicationLauncher::launch(QString identifier, std::optional<QString> link)
{
    if (!isPlainIdentifier(identifier))
        co_return false;
    // For example, "org.gnome.TextEditor" becomes "org.gnome.TextEditor.desktop".
    const QByteArray fileName = (identifier + QStringLiteral(".desktop")).toUtf8();
    // Reads the desktop-file folders the first time: off the main thread.
    QFuture<GDesktopAppInfo*> lookup = QtConcurrent::run([fileName] { return g_desktop_app_info_new(fileName.constData()); });
    GDesktopAppInfo* info = co_await lookup;
    // g_desktop_app_info_new gives null when no desktop file of that name is found.
    if (!info) {
        launcherLog().notice(QStringLiteral("launch_not_installed"), { { QStringLiteral("app"), identifier } });
        co_return false;
    }
    OneShot<bool> answer(m_scheduler);
    GList* uris = nullptr;
    const QByteArray uri = link ? link->toUtf8() : QByteArray();
    // With no link the list stays null and the application starts without arguments. Otherwise the
    // list holds the one URI, which points into uri.
    if (link)
        uris = g_list_append(uris, const_cast<char*>(uri.constData()));
    g_app_info_launch_uris_async(G_APP_INFO(info), uris, nullptr, nullptr, launchFinished,
                                 new PendingLaunch { answer, identifier });
    // Only the list nodes are freed here; the string they point to belongs to uri.
    g_list_free(uris);
    g_object_unref(info);
    // Sets the answer false once launchTimeoutSeconds pass; the timer is cancelled as soon as the
    // answer is read.
    const Scheduler::TimerId giveUp = m_scheduler.after(launchTimeoutSeconds, [answer] { answer.setValue(false); });
    const bool launched = co_await answer;
    m_scheduler.cancel(giveUp);
    co_return launched;
}

QCoro::Task<bool> GioApplicationLauncher::openLink(QString link)
{
    // An empty link is refused without calling GIO.
    if (link.isEmpty())
        co_return false;
    OneShot<bool> answer(m_scheduler);
    const QByteArray uri = link.toUtf8();
    // The scheme alone names what is opened; the link's text stays out of the log.
    const QString scheme = link.section(QLatin1Char(':'), 0, 0);
    g_app_info_launch_default_for_uri_async(uri.constData(), nullptr, nullptr, openFinished,
                                            new PendingLaunch { answer, scheme });
    const Scheduler::TimerId giveUp = m_scheduler.after(launchTimeoutSeconds, [answer] { answer.setValue(false); });
    const bool opened = co_await answer;
    m_scheduler.cancel(giveUp);
    co_return opened;
}
