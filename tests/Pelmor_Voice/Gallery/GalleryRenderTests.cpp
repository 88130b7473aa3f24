// The renderers in this process: the tester guide's files and line, a folder that cannot be
// written, the settings panes the gallery iterates, and a session that leaves the user's
// settings and the lookups as they were.
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/Gallery.h"
#include "Pelmor_Voice/GallerySession.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MockDictationEngine.h"
#include "Platform/QtScheduler.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

namespace {

// What a renderer printed to its stream.
QString printed(FILE* stream)
{
    // Flushing and rewinding make the read start at the first byte the renderer wrote; fgets reads
    // at most 255 bytes at a time, and the pieces are concatenated, so longer lines survive.
    std::fflush(stream);
    std::rewind(stream);
    QByteArray bytes;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stream))
        bytes += buffer;
    return QString::fromUtf8(bytes);
}

// Each test starts with the fonts registered once per process and the user's language setting at
// "en", which the tests later check is left untouched.
class GalleryRenderTest : public ::testing::Test {
protected:
    GalleryRenderTest()
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
    }

    ShellTestSupport::LanguageScope language;
    MockDictationEngine engine { QtScheduler::main() };
    QTemporaryDir output;
};

// The target folder is nested and does not exist yet, so the renderer must create it. While the
// session is alive the interface speaks Korean.
TEST_F(GalleryRenderTest, TheTesterGuideWritesFiveKoreanScreens)
{
    FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    const QString folder = output.filePath(QStringLiteral("guide/nested"));
    QString sessionFolder;
    {
        GallerySession session(QtScheduler::main(), engine, &language.defaults());
        sessionFolder = session.folder();
        Gallery::renderTesterGuide(folder, session.services(), out);
        EXPECT_EQ(currentUILanguageCode(), QStringLiteral("ko"));
    }
    // The status line is read only after the session has ended.
    EXPECT_EQ(printed(out), QStringLiteral("TESTER_GUIDE_OK 5\n"));
    std::fclose(out);

    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    // QDir::Name sorts the names, so "01-consent" comes before "01-signin" whatever order they
    // were written in.
    EXPECT_EQ(files, (QStringList { "01-consent.png", "01-signin.png", "02-permissions-none.png",
                                    "04-keys-new-user.png", "07-try-done.png" }));
    QList<QImage> images;
    for (const QString& file : files) {
        const QImage image(QDir(folder).filePath(file));
        ASSERT_FALSE(image.isNull()) << file.toStdString();
        EXPECT_EQ(image.size(), QSize(760, 600));
        // More than 5000 pixels must differ from the top-left corner colour, so a blank or
        // single-colour frame fails.
        EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, image.pixelColor(0, 0)), 5000) << file.toStdString();
        images.append(image);
    }
    ASSERT_EQ(images.size(), 5);
    EXPECT_NE(images[0], images[1]);

    // The user's settings and lookups are as they were; the session's own store is gone.
    EXPECT_EQ(language.defaults().stringValue(Localization::settingKey()), QStringLiteral("en"));
    // Once the session is destroyed, the language lookups are back to English and its temporary
    // folder has been removed.
    EXPECT_EQ(currentUILanguageCode(), QStringLiteral("en"));
    EXPECT_FALSE(QDir(sessionFolder).exists());
}

// A plain file sits where the folder should be, so nothing can be written there. The renderer
// still prints the same five-screen line and leaves the file empty.
TEST_F(GalleryRenderTest, AFolderThatCannotBeWrittenStillEndsWithTheLine)
{
    QFile blocker(output.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    {
        GallerySession session(QtScheduler::main(), engine, &language.defaults());
        Gallery::renderTesterGuide(blocker.fileName(), session.services(), out);
    }
    EXPECT_EQ(printed(out), QStringLiteral("TESTER_GUIDE_OK 5\n"));
    std::fclose(out);
    EXPECT_EQ(QFileInfo(blocker.fileName()).size(), 0);
}

TEST_F(GalleryRenderTest, TheSessionHasNoBackendAndTheSettingsPanesAreTheWindows)
{
    GallerySession session(QtScheduler::main(), engine, &language.defaults());
    // An empty address, whatever the build's is: nothing can be sent anywhere.
    ASSERT_TRUE(session.auth().backendBaseURL());
    EXPECT_TRUE(session.auth().backendBaseURL()->isEmpty());
    EXPECT_FALSE(session.auth().isSignedIn());
    const Gallery::Services services = session.services();

    using Pane = SettingsNavigation::Pane;
    // The six named panes must all be present (more are allowed), and the list must already be in
    // the enum's sorted order.
    const QList<Pane> panes = Gallery::settingsPanes(services);
    for (Pane pane : { Pane::account, Pane::keys, Pane::handsFree, Pane::voice, Pane::words, Pane::general })
        EXPECT_TRUE(panes.contains(pane)) << SettingsNavigation::rawValue(pane).toStdString();
    QList<Pane> ordered = panes;
    std::sort(ordered.begin(), ordered.end());
    EXPECT_EQ(panes, ordered);
}

} // namespace
