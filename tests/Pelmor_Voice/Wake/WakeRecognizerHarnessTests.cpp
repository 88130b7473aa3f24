// A wake session with the on-device end-phrase recogniser on a rigged checkpoint: the
// partial "입력완료" reaches the controller on the main thread and the turn ends with
// Return.
#include "WakeControllerFakes.h"
#include "support/RiggedWakeModel.h"

#include "LocalMeetingEngine/WhisperPartialRecognizer.h"
#include "Pelmor_Voice/Localization.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/TestLogSink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <random>

namespace {

const RunningApplication kEditor { 4100, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor") };

QByteArray loudPcm(double seconds)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(-6'000, 6'000);
    QByteArray bytes(qsizetype(seconds * 24'000) * 2, Qt::Uninitialized);
    for (qsizetype index = 0; index < bytes.size() / 2; ++index)
        qToLittleEndian<qint16>(qint16(value(random)), bytes.data() + 2 * index);
    return bytes;
}

class WakeRecognizerHarness : public WakeControllerFakes {
protected:
    WakeRecognizerHarness()
    {
        engine.beginWorks = true;
        workspace.setRunningApplications({ kEditor });
        workspace.setFrontmostApplication(kEditor);
    }

    void makeController()
    {
        whisper = std::make_unique<WhisperPartialRecognizer>(folder.path(), scheduler);
        WakeController::Collaborators wiring = collaborators(777, QStringLiteral("ca.pelmorable.pelmor-voice"));
        wiring.recognizer = whisper.get();
        wiring.bridge = &bridge;
        controller = std::make_unique<WakeController>(wiring);
    }

    // Runs posted work and workers' results, moving virtual time by `virtualStep` a round.
    bool pump(const std::function<bool()>& done, double virtualStep)
    {
        QElapsedTimer real;
        real.start();
        while (!done() && real.elapsed() < 20'000) {
            QCoreApplication::processEvents();
            scheduler.runPending();
            scheduler.advance(virtualStep);
            QThread::msleep(1);
        }
        return done();
    }

    void beginWake()
    {
        WakeTarget target;
        target.id = QStringLiteral("notes");
        target.bundleID = *kEditor.identifier;
        auto begin = TaskHandle<void>::spawn(scheduler, [this, target](CancellationToken) {
            return controller->beginWakeSession(target, scheduler.now());
        });
        ASSERT_TRUE(pump([&] { return begin.isFinished(); }, 0.01));
        ASSERT_TRUE(engine.listening);
    }

    std::shared_ptr<TestLogSink> sink = TestLogSink::install();
    // The real recognizer over the rigged model, in place of the fake one.
    std::unique_ptr<WhisperPartialRecognizer> whisper;
    std::unique_ptr<WakeController> controller;
};

} // namespace

TEST_F(WakeRecognizerHarness, TheRecognizersEndPhraseEndsAWakeSessionWithReturn)
{
    ASSERT_TRUE(writeRiggedWakeModel(folder.path(), QStringLiteral("입력완료")));
    // Hints off: a prompt would shift the rigged rows.
    scope.defaults().setBool(WakeController::wakeHintsKey(), false);
    makeController();
    beginWake();
    ASSERT_TRUE(controller->isRecognizing()) << "the recogniser is available and started";
    ASSERT_TRUE(pump([&] { return whisper->isLoaded(); }, 0));

    // The user speaks; the next step of the cadence decodes and the partial ends the turn.
    ASSERT_TRUE(engine.onAudio);
    engine.onAudio(loudPcm(1.0));
    ASSERT_TRUE(pump([&] { return !engine.listening; }, 0.01));
    EXPECT_EQ(engine.finishes, QList<bool> { true }) << "Return after delivery";
    EXPECT_EQ(engine.cancels, 0);
    EXPECT_EQ(controller->lastPartial(), QStringLiteral("입력완료"));
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_finish reason=end_phrase cursor=false submit=true")));
    EXPECT_FALSE(controller->isRecognizing());
    EXPECT_FALSE(sink->contains(QStringLiteral("wake_speech_on_device_unavailable")));
}

TEST_F(WakeRecognizerHarness, WithoutTheSmallModelAWakeSessionEndsByTheAudioLevel)
{
    makeController();
    beginWake();
    EXPECT_FALSE(controller->isRecognizing());
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_speech_on_device_unavailable reason=no_model")));
    EXPECT_EQ(bridge.liveNotice(), localized(QStringLiteral("handsfree.wake.noRecognizer")));
}
