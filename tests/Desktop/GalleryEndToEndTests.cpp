// The program's screenshot modes run as a developer would: offscreen, without a display,
// in a session of the test's own whose user is signed in (settings and keyring seeded) and
// whose backend is a loopback server that must hear nothing.
#include "AppSession.h"
#include "SavedAccount.h"
#include "ScopedSessionBus.h"

#include "Pelmor_Voice/Gallery.h"
#include "Pelmor_Voice/GallerySession.h"
#include "Pelmor_Voice/MockDictationEngine.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <iostream>

#if defined(PV_APP_EXECUTABLE)

namespace {

// Every file under `folder` with its bytes.
QHash<QString, QByteArray> filesUnder(const QString& folder)
{
    QHash<QString, QByteArray> files;
    // Hidden files are included and subfolders walked; files that cannot be opened are left out.
    // Keys are full paths.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(file.fileName(), file.readAll());
    }
    return files;
}

bool oneColour(const QImage& image)
{
    // Compares every pixel with the top-left one, so true means a blank render.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

class GalleryProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        // Without a private session the tests skip rather than fail.
        if (!session.start(&whyNot))
            GTEST_SKIP() << "no private session: " << whyNot.toStdString();

        // A signed-in user who reads the interface in English.
        const QJsonObject user { { "id", "u1" }, { "email", "ada@example.com" } };
        // Writes a signed-in user who reads English straight into the session's settings file
        // before the program runs.
        Defaults settings(session.settingsFile());
        SavedAccount::writeProfile(settings, user);
        settings.setBool("onboardingCompleted", true);
        settings.setString("uiLanguage", "en");
        ASSERT_TRUE(settings.flush());

        // The refresh token is stored while the session's own bus is in scope, so it lands in the
        // session's keyring.
        const ScopedSessionBus onSessionBus(session);
        ASSERT_TRUE(SavedAccount::storeRefreshToken());
    }

    // Runs the program to its end; answers its exit code (-1 when it did not end normally).
    int run(const QStringList& arguments, QString* out, qint64* milliseconds = nullptr)
    {
        QProcessEnvironment environment = session.environment();
        // The offscreen platform and no DISPLAY make the program draw without a window system.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        QDir().mkpath(temporaryFolder());
        // TMPDIR points into the session home, so the program's temporary folders can be checked
        // afterwards.
        environment.insert(QStringLiteral("TMPDIR"), temporaryFolder());
        // The API base URL is the loopback server, so any backend call would show in its request
        // list.
        environment.insert(QStringLiteral("PELMOR_VOICE_API_BASE_URL"), server.url(QStringLiteral("/v1")).toString());
        QProcess program;
        program.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        program.start(QStringLiteral(PV_APP_EXECUTABLE), arguments);
        // The loopback server answers on this thread's event loop. Three hundred pictures, each
        // given time to settle, take well over a minute on a busy machine.
        const bool ended = TestEnvironment::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 240'000);
        if (milliseconds)
            *milliseconds = timer.elapsed();
        // On timeout the program is killed and the test is failed with -1; its output is not read.
        if (!ended) {
            program.kill();
            program.waitForFinished();
            ADD_FAILURE() << "the program did not end";
            return -1;
        }
        *out = QString::fromUtf8(program.readAllStandardOutput());
        log = QString::fromUtf8(program.readAllStandardError());
        // A crash gives -1; otherwise the program's own exit code.
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    QString temporaryFolder() const { return session.home() + QStringLiteral("/tmp"); }
    QHash<QString, QByteArray> keyrings() const { return filesUnder(session.home() + QStringLiteral("/.local/share/keyrings")); }

    AppSession session;
    LoopbackServer server;
    QString log;
};

} // namespace

TEST_F(GalleryProgram, TheGalleryRendersEveryImageAndLeavesTheUserAlone)
{
    // Settings bytes and keyrings are taken before the run; both must be non-empty so the equality
    // checks later mean something.
    const QByteArray settingsBefore = filesUnder(QFileInfo(session.settingsFile()).path()).value(session.settingsFile());
    const QHash<QString, QByteArray> keyringsBefore = keyrings();
    ASSERT_FALSE(settingsBefore.isEmpty());
    ASSERT_FALSE(keyringsBefore.isEmpty());

    const QString folder = session.home() + QStringLiteral("/gallery");
    QString out;
    qint64 milliseconds = 0;
    ASSERT_EQ(run({ QStringLiteral("--gallery"), folder }, &out, &milliseconds), 0) << log.toStdString();
    std::cout << "gallery run: " << milliseconds << " ms" << std::endl;

    // The count the settings window's panes call for.
    int expected = 0;
    {
        // The expected count comes in-process from the pane count of a mock-backed gallery
        // session; the block ends both before the comparisons.
        MockDictationEngine engine(QtScheduler::main());
        GallerySession gallery(QtScheduler::main(), engine);
        expected = Gallery::expectedImageCount(int(Gallery::settingsPanes(gallery.services()).size()));
    }
    // Exactly one line: GALLERY_OK, the count and the folder.
    EXPECT_EQ(out, QStringLiteral("GALLERY_OK %1 %2\n").arg(expected).arg(folder));
    const QStringList written = QDir(folder).entryList({ QStringLiteral("*.png") }, QDir::Files);
    EXPECT_EQ(written.size(), expected);

    const QStringList samples {
        "01-signin-ko-light.png",      "01-signin-en-light.png",      "04-keys-vux-ko-dark.png",
        "settings-account-default-ko-light.png", "settings-handsFree-minimum-en-dark.png",
        "settings-general-default-en-light.png", "settings-words-minimum-ko-dark.png",
        "settings-words-empty-en-light.png",     "meeting-recording-pill-en-light.png",
        "meeting-result-error-ko-dark.png",      "hud-error-mic-ko-dark.png",
        "hud-listening-en-en-light.png",         "menu-header-en-dark.png",
    };
    QHash<QString, QImage> images;
    for (const QString& name : samples) {
        SCOPED_TRACE(name.toStdString());
        const QImage image(QDir(folder).filePath(name));
        ASSERT_FALSE(image.isNull());
        // A single-colour image would mean a blank render.
        EXPECT_FALSE(oneColour(image));
        images.insert(name, image);
    }
    // The languages and the appearances show.
    for (const QString& name : written) {
        // For each Korean light image, its English light and Korean dark siblings must differ,
        // showing that language and appearance both change the render.
        if (!name.contains(QStringLiteral("-ko-light")))
            continue;
        SCOPED_TRACE(name.toStdString());
        const QImage korean(QDir(folder).filePath(name));
        const QImage english(QDir(folder).filePath(QString(name).replace("-ko-light", "-en-light")));
        const QImage dark(QDir(folder).filePath(QString(name).replace("-ko-light", "-ko-dark")));
        EXPECT_NE(korean, english);
        EXPECT_NE(korean, dark);
    }
    // These two panes render at fixed sizes, 720x520 and 820x600.
    EXPECT_EQ(images.value("settings-handsFree-minimum-en-dark.png").size(), QSize(720, 520));
    EXPECT_EQ(images.value("settings-account-default-ko-light.png").size(), QSize(820, 600));

    // The user's settings, keyring and backend never heard of it.
    EXPECT_EQ(filesUnder(QFileInfo(session.settingsFile()).path()).value(session.settingsFile()), settingsBefore);
    EXPECT_EQ(keyrings(), keyringsBefore);
    EXPECT_TRUE(server.requests().isEmpty());
    // Its own settings went with the run.
    EXPECT_TRUE(QDir(temporaryFolder()).entryList({ QStringLiteral("PelmorVoice.Gallery.*") }, QDir::Dirs).isEmpty());
    QDir(folder).removeRecursively();
}

TEST_F(GalleryProgram, TheTesterGuideWritesItsFiveScreens)
{
    const QString folder = session.home() + QStringLiteral("/guide");
    QString out;
    ASSERT_EQ(run({ QStringLiteral("--tester-guide"), folder }, &out), 0) << log.toStdString();
    // Exactly five screens are reported, and the names are compared in name order.
    EXPECT_EQ(out, QStringLiteral("TESTER_GUIDE_OK 5\n"));
    EXPECT_EQ(QDir(folder).entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name),
              (QStringList { "01-consent.png", "01-signin.png", "02-permissions-none.png", "04-keys-new-user.png",
                             "07-try-done.png" }));
    // This mode, too, must send nothing to the backend.
    EXPECT_TRUE(server.requests().isEmpty());
}

#endif
