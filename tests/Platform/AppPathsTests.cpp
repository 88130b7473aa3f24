/*
 * Checks how a build identifier maps to a per-build folder name, and that the support, config and
 * cache folders resolve under the test home and exist as private directories. An identifier ending
 * exactly in ".dev" gets its own folder, and every other identifier, the empty one included,
 * shares the default folder. The settings file sits in the config folder, and the standard store
 * uses that same path.
 */
#include "Platform/AppPaths.h"

#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(AppPaths, DevIdentifierGetsItsOwnFolder)
{
    struct Case {
        const char* identifier;
        const char* folder;
    };
    const Case cases[] = {
        {"ca.pelmorable.pelmor-voice", "PelmorVoice"},
        {"ca.pelmorable.pelmor-voice.dev", "PelmorVoice.dev"},
        {".dev", "PelmorVoice.dev"},
        {"ca.pelmorable.pelmor-voice.DEV", "PelmorVoice"},   // the ending is compared exactly
        {"ca.pelmorable.pelmor-voice.dev ", "PelmorVoice"},  // no trimming
        {"ca.pelmorable.pelmor-voice.devtools", "PelmorVoice"},
        {"ca.pelmorable.dev.pelmor-voice", "PelmorVoice"},
        {"", "PelmorVoice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const QString identifier = QString::fromLatin1(c.identifier);
        EXPECT_EQ(AppPaths::folderName(identifier), QString::fromLatin1(c.folder));
        // An identifier counts as a dev identifier exactly when its folder ends in ".dev", so both
        // answers follow one rule.
        EXPECT_EQ(AppPaths::isDevIdentifier(identifier), QByteArray(c.folder).endsWith(".dev"));
        EXPECT_EQ(AppPaths::folderIn(QStringLiteral("/base"), identifier),
                  QStringLiteral("/base/") + QString::fromLatin1(c.folder));
    }
}

TEST(AppPaths, FoldersLiveInThePrivateHomeAndArePrivate)
{
    // With the mask cleared, the folders created by the calls below get only the mode the code
    // requests, so the 0700 check tests the code and not the process umask.
    const mode_t previousMask = ::umask(0);
    const QString home = TestEnvironment::homeFolder();
    const QString name = AppPaths::folderName(BuildSettings::current().identifier);
    struct Case {
        QString actual;
        QString expected;
    };
    const Case cases[] = {
        {AppPaths::applicationSupportFolder(), home + QStringLiteral("/.local/share/") + name},
        {AppPaths::configFolder(), home + QStringLiteral("/.config/") + name},
        {AppPaths::cacheFolder(), home + QStringLiteral("/.cache/") + name},
    };
    ::umask(previousMask);

    ASSERT_FALSE(home.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(c.actual, c.expected);
        struct stat info {};
        // stat succeeding shows the getters created the folder, not just named it.
        ASSERT_EQ(::stat(QFile::encodeName(c.actual).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    EXPECT_EQ(AppPaths::settingsFile(), home + QStringLiteral("/.config/") + name + QStringLiteral("/settings.json"));
    EXPECT_EQ(Defaults::standard().filePath(), AppPaths::settingsFile());
}
