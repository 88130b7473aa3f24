// The microphone check against the real engine's microphone on a PulseAudio server of the
// test's own (a null sink "mic" whose monitor is the default source): a spoken phrase
// played into it is heard, silence is not, and leaving the step stops the levels.
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "DictationEngine/DictationEngine.h"
#include "DictationEngine/MicEngine.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/FakeEngineServices.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/linux/PulseAudioInputDevice.h"
#include "support/PrivatePulseServer.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The engine with the real microphone on `pulseServer` and fakes for everything else.
std::unique_ptr<DictationEngine> makeEngine(Scheduler& scheduler, const QString& pulseServer, Defaults& defaults)
{
    EngineServices services = FakeEngineServices::make(scheduler, defaults);
    services.makeMicrophone = [&scheduler, pulseServer]() -> std::shared_ptr<EngineMicrophone> {
        auto device = std::make_shared<PulseAudioInputDevice>(pulseServer, QStringLiteral("Microphone check test"));
        auto microphone = std::make_shared<MicEngine>(*device, scheduler);
        MicEngine* raw = microphone.get();
        return std::shared_ptr<EngineMicrophone>(raw, [microphone, device](EngineMicrophone*) mutable {
            microphone.reset();
            device.reset();
        });
    };
    return std::make_unique<DictationEngine>(scheduler, std::move(services));
}

// Waits `seconds` of real time, serving the event loop.
void spin(double seconds)
{
    QElapsedTimer timer;
    timer.start();
    TestEnvironment::waitUntil([&] { return timer.elapsed() >= qint64(seconds * 1000); }, int(seconds * 1000) + 1000);
}

} // namespace

TEST(MicCheckOnPulseAudio, HearsASpokenPhraseNotSilenceAndStopsOnLeaving)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
        GTEST_SKIP() << "needs espeak-ng and paplay (scripts/install-deps)";
    PrivatePulseServer pulse;
    QString whyNot;
    if (!pulse.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    QTemporaryDir folder;
    const QString phrase = folder.filePath(QStringLiteral("phrase.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                { QStringLiteral("-w"), phrase, QStringLiteral("Testing the microphone, one two three.") }),
              0);
    // Plays without blocking: the levels arrive on this thread's loop meanwhile.
    QProcess player;
    const auto play = [&] {
        player.start(QStringLiteral("paplay"),
                     { QStringLiteral("--server=") + pulse.address(), QStringLiteral("-d"), QStringLiteral("mic"), phrase });
        return player.waitForStarted(5000);
    };
    const auto playedOut = [&] {
        return TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 10000)
            && player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0;
    };

    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    auth.start();
    APIClient api(auth.service());
    QtScheduler& scheduler = QtScheduler::main();
    Defaults engineDefaults(folder.filePath(QStringLiteral("engine.json")));
    std::unique_ptr<DictationEngine> engine = makeEngine(scheduler, pulse.address(), engineDefaults);
    FakeEngineServices::startWithDefaultTriggers(*engine);

    FakePermissionProbe probe;
    PermissionMonitor monitor(probe, scheduler, [](Permission) {}, nullptr);
    OnboardingModel model(auth.service(), api, monitor, *engine, *auth.defaults, nullptr);
    model.start(OnboardingStep::mic);
    ASSERT_EQ(model.step(), OnboardingStep::mic);

    // Five seconds of silence: the meter may move, speech is never heard.
    spin(5.0);
    EXPECT_FALSE(model.micHeard());

    QSignalSpy meterWhileSpeaking(&model, &OnboardingModel::micLevelChanged);
    ASSERT_TRUE(play());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return model.micHeard(); }, 5000));
    EXPECT_GT(meterWhileSpeaking.count(), 0);
    ASSERT_TRUE(playedOut());

    // Off the step: the phrase again moves nothing.
    model.advanceStep();
    spin(0.3);
    QSignalSpy levels(&model, &OnboardingModel::micLevelChanged);
    const float meter = model.micLevel();
    ASSERT_TRUE(play());
    ASSERT_TRUE(playedOut());
    EXPECT_EQ(levels.count(), 0);
    EXPECT_EQ(model.micLevel(), meter);
    model.stop();
    engine->stop();
}
