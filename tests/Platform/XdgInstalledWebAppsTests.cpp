// Web app names from the launchers browsers write, in a folder of the test's own.
#include "Platform/linux/XdgInstalledWebApps.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A 32-letter app id used by every test; launchers carry it in their file name and as "crx_" plus
// the id in StartupWMClass.
const QString kMeetID = QStringLiteral("kjgfgldnnfoeklkmfkjfagphfepbbdan");

class XdgInstalledWebAppsTest : public ::testing::Test {
protected:
    // An ASSERT in this helper ends only the helper, not the test. The file is closed and flushed
    // when QFile goes out of scope, before any reader opens it.
    void write(const QString& fileName, const QByteArray& text)
    {
        QFile file(QDir(m_folder.path()).filePath(fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    static QByteArray launcher(const QString& name, const QString& windowClass)
    {
        // The launcher's name goes in as %1 and the window class as %2; arg with two strings fills
        // both in one pass.
        return QStringLiteral("[Desktop Entry]\nVersion=1.0\nTerminal=false\nType=Application\nName=%1\n"
                              "Exec=/opt/google/chrome/google-chrome --profile-directory=Default --app-id=x\n"
                              "StartupWMClass=%2\n")
            .arg(name, windowClass)
            .toUtf8();
    }

    QTemporaryDir m_folder;
};

} // namespace

TEST_F(XdgInstalledWebAppsTest, TheAppsOwnLauncherNamesIt)
{
    write(QStringLiteral("chrome-%1-Default.desktop").arg(kMeetID), launcher(QStringLiteral("Google Meet"), QStringLiteral("crx_") + kMeetID));
    XdgInstalledWebApps apps({ m_folder.path() });
    EXPECT_EQ(apps.name(kMeetID), QStringLiteral("Google Meet"));
    // An id of the right form that no launcher names gives nullopt.
    EXPECT_EQ(apps.name(QStringLiteral("abcdefghabcdefghabcdefghabcdefgh")), std::nullopt);
}

TEST_F(XdgInstalledWebAppsTest, LaunchersThatAreNotTheAppsAreLeftOut)
{
    struct Row {
        const char* what;
        QByteArray text;
    };
    // Each row is one kind of launcher that must not count; all are written under the same file
    // name, so only one is present at a time.
    const std::vector<Row> rows {
        { "another app's window class", launcher(QStringLiteral("Google Meet"), QStringLiteral("crx_other")) },
        { "no window class", QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Google Meet\nExec=x\n") },
        { "a link, not an application",
          QStringLiteral("[Desktop Entry]\nType=Link\nName=Google Meet\nURL=https://x\nStartupWMClass=crx_%1\n").arg(kMeetID).toUtf8() },
        { "not a desktop entry", QByteArrayLiteral("\x01\x02 garbage = = [[[") },
        { "an empty name", launcher(QString(), QStringLiteral("crx_") + kMeetID) },
        { "oversized", launcher(QStringLiteral("Google Meet"), QStringLiteral("crx_") + kMeetID)
                           + QByteArray(XdgInstalledWebApps::maxFileBytes, '#') },
    };
    for (const Row& row : rows) {
        write(QStringLiteral("chrome-%1-Default.desktop").arg(kMeetID), row.text);
        // A new instance for each row, so the row's file is the one it finds.
        XdgInstalledWebApps apps({ m_folder.path() });
        EXPECT_EQ(apps.name(kMeetID), std::nullopt) << row.what;
    }
    // A later, good launcher of another profile still counts.
    write(QStringLiteral("chrome-%1-Profile_1.desktop").arg(kMeetID), launcher(QStringLiteral("Meet"), QStringLiteral("crx_") + kMeetID));
    EXPECT_EQ(XdgInstalledWebApps({ m_folder.path() }).name(kMeetID), QStringLiteral("Meet"));
}

TEST_F(XdgInstalledWebAppsTest, AnAppIdFromAWindowNeverReachesOutsideTheFolders)
{
    QDir(m_folder.path()).mkdir(QStringLiteral("sub"));
    // A launcher in a subfolder whose class would match the id "../sub/x".
    write(QStringLiteral("sub/chrome-x-Default.desktop"), launcher(QStringLiteral("Google Meet"), QStringLiteral("crx_../sub/x")));
    XdgInstalledWebApps apps({ m_folder.path() });
    // Ids with a parent step, a wildcard, a slash, an empty one, 65 letters (one past the 64 of
    // the first test's ids) and upper case all give nothing.
    for (const QString& appID : { QStringLiteral("../sub/x"), QStringLiteral("*"), QStringLiteral("sub/"), QString(),
                                  QString(65, QLatin1Char('a')), QStringLiteral("ABC") })
        EXPECT_EQ(apps.name(appID), std::nullopt) << appID.toStdString();
}
