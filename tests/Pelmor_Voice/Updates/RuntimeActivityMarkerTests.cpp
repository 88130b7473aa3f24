// The runtime activity marker on disk and the launched-version record in the settings.
#include "Pelmor_Voice/LaunchedVersion.h"
#include "Pelmor_Voice/RuntimeActivityMarker.h"
#include "Platform/Defaults.h"
#include "Platform/SoftwareUpdater.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Returns the permission bits, including setuid, setgid and sticky, or 0 when stat fails. A
// missing path therefore never matches an expected mode.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Gives empty bytes when the file cannot be opened, so a missing marker reads as no record.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(RuntimeActivityMarker, FollowsTheMeetingWorkPrivatelyAndGoesSilently)
{
    QTemporaryDir home;
    // The marker path is the home folder plus a folder chosen from the identifier passed in. A
    // development identifier gets its own folder, as the next test shows.
    const QString path = RuntimeActivityMarker::fileURL(home.path(), QStringLiteral("ca.pelmorable.pelmor-voice"));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/PelmorVoice/runtime-activity.json")));
    // A loose umask must not matter.
    const mode_t previous = ::umask(0);
    // The time is taken in seconds before the write, so updatedAt can be no earlier than this. The
    // 0.001 margin covers the millisecond rounding.
    const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    writeRuntimeActivity(QStringLiteral("meeting_recording"), path, 4242);
    ::umask(previous);

    // The umask was 0 during the write, so these modes come from the writer itself: 0700 for the
    // folder and 0600 for the file.
    EXPECT_EQ(modeOf(QFileInfo(path).path()), mode_t(0700));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    const QByteArray bytes = contentOf(path);
    // The serialised fields appear in a fixed order: pid, active, kind, then updatedAt.
    EXPECT_TRUE(bytes.startsWith("{\"pid\":4242,\"active\":true,\"kind\":\"meeting_recording\",\"updatedAt\":"))
        << bytes.toStdString();
    std::optional<RuntimeActivityMarker::Status> status = RuntimeActivityMarker::Status::fromJson(bytes);
    ASSERT_TRUE(status.has_value());
    EXPECT_GE(status->updatedAt, before - 0.001);
    EXPECT_LT(status->updatedAt, before + 60);
    // toJson followed by fromJson gives back an equal Status.
    EXPECT_EQ(RuntimeActivityMarker::Status::fromJson(status->toJson()), status) << "the record reads back equal";

    // Writing again with another kind replaces the record and keeps the file mode at 0600.
    writeRuntimeActivity(QStringLiteral("meeting_transcription"), path, 4242);
    status = RuntimeActivityMarker::Status::fromJson(contentOf(path));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, QStringLiteral("meeting_transcription"));
    EXPECT_EQ(modeOf(path), mode_t(0600));

    // A missing kind removes the marker. The second call finds nothing to remove and must neither
    // fail nor create a file.
    writeRuntimeActivity(std::nullopt, path, 4242);
    EXPECT_FALSE(QFileInfo::exists(path));
    writeRuntimeActivity(std::nullopt, path, 4242); // nothing there: silent
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(RuntimeActivityMarker, ADevelopmentBuildWritesBelowItsOwnFolder)
{
    QTemporaryDir home;
    const QString dev = RuntimeActivityMarker::fileURL(home.path(), QStringLiteral("ca.pelmorable.pelmor-voice.dev"));
    // The ".dev" identifier maps to the PelmorVoice.dev folder. Writing there must not create the
    // plain PelmorVoice folder beside it.
    EXPECT_EQ(dev, home.filePath(QStringLiteral("PelmorVoice.dev/runtime-activity.json")));
    writeRuntimeActivity(QStringLiteral("meeting_recording"), dev, 7);
    EXPECT_TRUE(QFileInfo::exists(dev));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("PelmorVoice"))));
}

TEST(RuntimeActivityMarker, OnlyMeetingWorkKeepsAMarker)
{
    // Only the two meeting kinds count. Dictation and a missing kind do not.
    EXPECT_TRUE(RuntimeActivityMarker::isMeetingKind(QStringLiteral("meeting_recording")));
    EXPECT_TRUE(RuntimeActivityMarker::isMeetingKind(QStringLiteral("meeting_transcription")));
    EXPECT_FALSE(RuntimeActivityMarker::isMeetingKind(QStringLiteral("dictation")));
    EXPECT_FALSE(RuntimeActivityMarker::isMeetingKind(std::nullopt));
}

TEST(LaunchedVersion, AnnouncesAnUpdateOnlyWhenTheBuildGrewOrTheVersionChanged)
{
    // One launch: the stored record before it (missing when nullopt), this launch's version and
    // build, two launch facts, and the version expected to be announced.
    struct Case {
        const char* name;
        std::optional<QString> previousVersion;
        std::optional<QString> previousBuild;
        QString version;
        QString build;
        bool onboardingCompleted;
        bool launchedBefore;
        std::optional<QString> announced;
    };
    // A build number that did not grow announces nothing, even if the version string changed. A
    // previous build that is not a number announces. With no record at all, only an onboarded user
    // whose updater ran before sees an announcement.
    const QList<Case> cases{
        { "build grew", QStringLiteral("1.2.0"), QStringLiteral("120"), QStringLiteral("1.2.1"), QStringLiteral("121"),
          true, true, QStringLiteral("1.2.1") },
        { "same build, new version string", QStringLiteral("1.2.0"), QStringLiteral("121"), QStringLiteral("1.2.1"),
          QStringLiteral("121"), true, true, std::nullopt },
        { "previous build not a number", QStringLiteral("1.2.0"), QStringLiteral("abc"), QStringLiteral("1.2.5"),
          QStringLiteral("125"), true, true, QStringLiteral("1.2.5") },
        { "no record, onboarded, updater ran before", std::nullopt, std::nullopt, QStringLiteral("1.3"),
          QStringLiteral("130"), true, true, QStringLiteral("1.3") },
        { "first installation", std::nullopt, std::nullopt, QStringLiteral("1.3"), QStringLiteral("130"), true, false,
          std::nullopt },
        { "no record, onboarding not done", std::nullopt, std::nullopt, QStringLiteral("1.3"), QStringLiteral("130"),
          false, true, std::nullopt },
        { "same version, no builds", QStringLiteral("1.3"), QString(), QStringLiteral("1.3"), QString(), true, true,
          std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        // A fresh settings file for each case, so no record leaks from one case into the next.
        Defaults defaults(home.filePath(QStringLiteral("settings.json")));
        if (c.previousVersion)
            defaults.setString(LaunchedVersion::versionKey(), *c.previousVersion);
        if (c.previousBuild)
            defaults.setString(LaunchedVersion::buildKey(), *c.previousBuild);
        EXPECT_EQ(recordLaunchedVersion(c.version, c.build, c.onboardingCompleted, c.launchedBefore, defaults),
                  c.announced);
        // Whatever is announced, the record is overwritten with this launch's version and build.
        // The build is stored as a string even when it is empty.
        EXPECT_EQ(defaults.stringValue(LaunchedVersion::versionKey()), c.version);
        EXPECT_EQ(defaults.type(LaunchedVersion::buildKey()), Defaults::Type::String);
        EXPECT_EQ(defaults.stringValue(LaunchedVersion::buildKey()), c.build);
    }
}

TEST(LaunchedVersion, AnEmptyVersionAnnouncesNothingAndKeepsTheRecord)
{
    QTemporaryDir home;
    Defaults defaults(home.filePath(QStringLiteral("settings.json")));
    defaults.setString(LaunchedVersion::versionKey(), QStringLiteral("1.0"));
    defaults.setString(LaunchedVersion::buildKey(), QStringLiteral("10"));
    // An empty version announces nothing, and unlike every case above it leaves the stored version
    // and build as they were.
    EXPECT_EQ(recordLaunchedVersion(QString(), QStringLiteral("11"), true, true, defaults), std::nullopt);
    EXPECT_EQ(defaults.stringValue(LaunchedVersion::versionKey()), QStringLiteral("1.0"));
    EXPECT_EQ(defaults.stringValue(LaunchedVersion::buildKey()), QStringLiteral("10"));
}
