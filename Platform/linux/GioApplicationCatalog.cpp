/*
 * Lists the desktop applications GIO reports as shown in menus, each as identifier, display name
 * and icon, sorted by name. read() does the blocking enumeration, and applications() runs it on
 * Qt's global thread pool and resumes the awaiting coroutine with the list.
 */
#include "Platform/linux/GioApplicationCatalog.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>

namespace {

// GIO getters may return null; those map to a null QString.
QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// "org.gnome.TextEditor.desktop" names the application "org.gnome.TextEditor".
QString identifierOf(GAppInfo* info)
{
    QString id = fromUtf8(g_app_info_get_id(info));
    if (id.endsWith(QStringLiteral(".desktop")))
        id.chop(int(qstrlen(".desktop")));
    return id;
}

// Only themed icons (their first name) and file icons (their local path) yield a value. Any other
// GIcon kind, or a file without a local path, gives an empty string.
QString iconOf(GAppInfo* info)
{
    GIcon* icon = g_app_info_get_icon(info);
    if (!icon)
        return {};
    if (G_IS_THEMED_ICON(icon)) {
        const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        return names && names[0] ? fromUtf8(names[0]) : QString();
    }
    if (G_IS_FILE_ICON(icon)) {
        gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
        const QString result = fromUtf8(path);
        g_free(path);
        return result;
    }
    return {};
}

} // namespace

QList<ApplicationCatalog::Application> GioApplicationCatalog::read()
{
    QList<Application> applications;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item; item = item->next) {
        GAppInfo* info = G_APP_INFO(item->data);
        if (!g_app_info_should_show(info))
            continue;
        Application application { identifierOf(info), fromUtf8(g_app_info_get_display_name(info)), iconOf(info) };
        // Entries lacking an id or a display name are dropped; the rest keep GIO's order until
        // sorted.
        if (application.identifier.isEmpty() || application.name.isEmpty())
            continue;
        applications.append(std::move(application));
    }
    // The list holds a reference to each GAppInfo. Freeing it with g_object_unref releases them
    // after their text has been copied into QStrings.
    g_list_free_full(all, g_object_unref);
    // The sort is case-insensitive by name and stable, so two entries with equal names keep GIO's
    // order.
    std::stable_sort(applications.begin(), applications.end(), [](const Application& a, const Application& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return applications;
}

QCoro::Task<QList<ApplicationCatalog::Application>> GioApplicationCatalog::applications()
{
    QFuture<QList<Application>> listing = QtConcurrent::run(&GioApplicationCatalog::read);
    co_return co_await listing;
}
