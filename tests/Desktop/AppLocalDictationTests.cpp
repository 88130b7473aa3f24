// The program signed out, dictating on the device: a model folder holding a rigged
// test-shaped checkpoint, a null sink standing in for the microphone, a separate window
// with a focused field, and the trigger held through XTest. No backend is involved.
#include "AppSession.h"
#include "DesktopPrerequisites.h"
#include "PasteTargetProcess.h"

#include "Platform/Defaults.h"
#include "support/PrivatePulseServer.h"
#include "support/RiggedModelFolder.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

// Xlib last: its macros clash with the names above.
#include "support/X11TestClient.h"

#include <X11/keysym.h>

#if defined(PV_APP_EXECUTABLE)

namespace {

const QString kSpoken = QStringLiteral("hello there");

QString spokenFixture()
{
    return QStringLiteral(PV_SOURCE_DIR "/tests/DictationEngine/EndToEnd/fixtures/spoken-turn.wav");
}

QStringList engineStates(AppSession::Program& program)
{
    return program.restOfLines(QStringLiteral("app info: engine_state "));
}

class AppLocalDictation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = DesktopPrerequisites::missingDisplayOrTool())
            GTEST_SKIP() << *missing;
        if (const auto failed = DesktopPrerequisites::startSession(session, &pulse))
            GTEST_SKIP() << *failed;
        if (!QFile::exists(spokenFixture()))
            GTEST_SKIP() << "the spoken fixture is missing";

        // Signed out: no account in the settings, so the engine runs in local mode. Screen
        // terms stay off: a vocabulary prompt would move the rigged model's answer.
        Defaults settings(session.settingsFile());
        settings.setBool("onboardingCompleted", true);
        settings.setBool("soundsEnabled", false);
        settings.setBool("useScreenContext", false);
        ASSERT_TRUE(settings.flush());
        ASSERT_TRUE(QDir().mkpath(modelFolder()));
    }

    QString modelFolder() const { return session.applicationSupportFolder() + QStringLiteral("/MeetingModels"); }

    // Starts the program and the target, holds Control while the fixture plays, releases.
    std::unique_ptr<AppSession::Program> dictateOnce(PasteTargetProcess& target)
    {
        EXPECT_TRUE(target.focus("plain"));
        auto program = std::make_unique<AppSession::Program>(session.programEnvironment(pulse.address()), QStringList());
        if (!program->waitForLine(QStringLiteral("app info: launch_finished local_mode=true signed_in=false"), 20000)) {
            ADD_FAILURE() << program->log().toStdString();
            return program;
        }
        QThread::msleep(300);

        X11TestClient keys(qgetenv("DISPLAY"));
        EXPECT_TRUE(keys.isOpen());
        keys.key(XK_Control_L, true);
        EXPECT_TRUE(TestEnvironment::waitUntil(
            [&] { return engineStates(*program).contains(QStringLiteral("state=listening hud=listening")); }, 5000))
            << program->log().toStdString();
        EXPECT_TRUE(pulse.playIntoMic(spokenFixture()));
        QThread::msleep(400);
        keys.key(XK_Control_L, false);
        return program;
    }

    AppSession session;
    PrivatePulseServer pulse;
};

} // namespace

TEST_F(AppLocalDictation, HoldingTheTriggerTypesWhatTheOnDeviceModelHeard)
{
    ASSERT_TRUE(writeRiggedModelFolder(modelFolder(), kSpoken));
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    std::unique_ptr<AppSession::Program> program = dictateOnce(target);
    ASSERT_FALSE(HasFailure());

    EXPECT_TRUE(target.waitForText(kSpoken, 60000)) << "field: " << target.lastText().toStdString() << "\n"
                                                    << program->log().toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return engineStates(*program).contains(QStringLiteral("state=pasted hud=done")); }, 10000))
        << program->log().toStdString();
    const QStringList states = engineStates(*program);
    const qsizetype listening = states.indexOf(QStringLiteral("state=listening hud=listening"));
    const qsizetype processing = states.indexOf(QStringLiteral("state=processing hud=processing"));
    const qsizetype pasted = states.indexOf(QStringLiteral("state=pasted hud=done"));
    EXPECT_TRUE(listening >= 0 && listening < processing && processing < pasted) << states.join(", ").toStdString();

    // The delivery is kept in the recent transcripts.
    const QString recentFile = session.applicationSupportFolder() + QStringLiteral("/recent-transcripts.json");
    QJsonArray recent;
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
            QFile file(recentFile);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            recent = QJsonDocument::fromJson(file.readAll()).array();
            return !recent.isEmpty();
        },
        10000));
    EXPECT_EQ(recent[0].toObject().value(QStringLiteral("text")).toString(), kSpoken);

    // The log (the journal receives the same lines) never carries what was said.
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
    EXPECT_FALSE(program->log().contains(kSpoken, Qt::CaseInsensitive)) << program->log().toStdString();
}

TEST_F(AppLocalDictation, WithoutAModelTheTurnEndsInTheLocalModelError)
{
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    std::unique_ptr<AppSession::Program> program = dictateOnce(target);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return engineStates(*program).contains(QStringLiteral("state=failed hud=error")); }, 20000))
        << program->log().toStdString();
    EXPECT_TRUE(target.lastText().isEmpty());
    // The turn is kept for a retry once a model is set up, marked with the engine's code.
    const QString recovery = session.applicationSupportFolder() + QStringLiteral("/DictationRecovery");
    QStringList codes;
    const auto readCodes = [&] {
        codes.clear();
        for (const QString& turn : QDir(recovery).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile record(recovery + QLatin1Char('/') + turn + QStringLiteral("/record.json"));
            if (record.open(QIODevice::ReadOnly))
                codes.append(
                    QJsonDocument::fromJson(record.readAll()).object().value(QStringLiteral("errorCode")).toString());
        }
        return codes == QStringList { QStringLiteral("local_model_missing") };
    };
    EXPECT_TRUE(TestEnvironment::waitUntil(readCodes, 10000)) << codes.join(',').toStdString();
    EXPECT_EQ(program->terminate(), std::optional<int>(0));
}

#endif
