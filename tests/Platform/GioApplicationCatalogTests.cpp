// The installed applications GIO lists for the application chooser, read from desktop
// entries in folders of the test's own: those meant for menus, named by desktop-file id.
#include "LocalMeetingEngine/support/AwaitTask.h"
#include "Platform/linux/GioApplicationCatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// GLib's own answer (the suite does not build against GLib's headers).
extern "C" const char* g_get_user_data_dir();

namespace {

void writeEntry(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\n" + body);
}

} // namespace

TEST(GioApplicationCatalog, ListsMenuApplicationsByNameWithTheirIdentifiers)
{
    QTemporaryDir home;
    QTemporaryDir system;
    // GLib reads these folders once per process: this test must be the first to ask.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_DIRS", system.path().toUtf8());
    if (QString::fromUtf8(g_get_user_data_dir()) != home.path())
        GTEST_SKIP() << "GLib read the data folders before this test (run it alone)";

    const QString apps = home.filePath(QStringLiteral("applications"));
    writeEntry(apps + QStringLiteral("/org.example.Zebra.desktop"), "Name=zebra notes\nExec=true\nIcon=accessories-text-editor\n");
    writeEntry(apps + QStringLiteral("/org.example.Alpha.desktop"), "Name=Alpha\nExec=true\nIcon=/opt/alpha/icon.png\n");
    writeEntry(apps + QStringLiteral("/org.example.Hidden.desktop"), "Name=Hidden\nExec=true\nNoDisplay=true\n");
    writeEntry(apps + QStringLiteral("/org.example.Gone.desktop"), "Name=Gone\nExec=true\nHidden=true\n");
    // A vendor folder becomes part of the id, as the desktop names it.
    writeEntry(system.filePath(QStringLiteral("applications/vendor/mail.desktop")), "Name=Mail\nExec=true\n");

    GioApplicationCatalog catalog;
    const QList<ApplicationCatalog::Application> listed = awaitTask(catalog.applications());
    EXPECT_EQ(listed, (QList<ApplicationCatalog::Application> {
                          { QStringLiteral("org.example.Alpha"), QStringLiteral("Alpha"), QStringLiteral("/opt/alpha/icon.png") },
                          { QStringLiteral("vendor-mail"), QStringLiteral("Mail"), QString() },
                          { QStringLiteral("org.example.Zebra"), QStringLiteral("zebra notes"),
                            QStringLiteral("accessories-text-editor") },
                      }));
}
