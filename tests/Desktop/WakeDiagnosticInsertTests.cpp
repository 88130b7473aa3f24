// The diagnostic insert on a real desktop: openbox on the test's own display, a helper Qt
// program's named field found over the accessibility bus, text and Return typed with XTest,
// and the clean-up that removes only our text.
#include "DictationEngine/HandsFreeEngine.h"
#include "Pelmor_Voice/URLCommandRouter.h"
#include "Pelmor_Voice/WakeController.h"
#include "Platform/CancellableSleep.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/AtspiAccessibilityReader.h"
#include "Platform/linux/GioApplicationLauncher.h"
#include "Platform/linux/X11SyntheticKeyboard.h"
#include "Platform/linux/X11Workspace.h"
#include "WakeTargetProcess.h"
#include "WindowManager.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The engine's hands-free delivery as the real engine makes it: the controller's
// preparation, the wait it answers, the text typed into the window in front, the
// inserted-text hook, then Return when asked.
class TypingHandsFreeEngine final : public HandsFreeEngine {
public:
    TypingHandsFreeEngine(SyntheticKeyboard& keyboard, Workspace& workspace)
        : m_keyboard(keyboard)
        , m_workspace(workspace)
    {
    }

    void setOnHandsFreeAudio(std::function<void(const QByteArray&)>) override {}
    void setHandsFreePromptHint(const QString&) override {}
    void setHandsFreeSubmitAllowed(bool) override {}
    void setHandsFreeInsertPrefix(const QString& prefix) override { m_prefix = prefix; }
    void setOnHandsFreeInserted(InsertedHandler handler) override { m_onInserted = std::move(handler); }
    void setPrepareHandsFreeDelivery(DeliveryPreparation prepare) override { m_prepare = std::move(prepare); }
    bool isHandsFreeListening() const override { return false; }
    bool beginHandsFree(DictationMode, const std::optional<QString>&, bool, const std::optional<QString>&,
                        const std::optional<QString>&) override
    {
        return false;
    }
    void finishHandsFree(bool) override {}
    void cancelHandsFree() override {}
    void deliverHandsFreeText(const QString& text, bool submit) override
    {
        // deliver runs later as a task on the main loop; this call returns at once.
        TaskHandle<void>::spawn(QtScheduler::main(), [this, text, submit](CancellationToken) { return deliver(text, submit); });
    }
    QCoro::Task<std::optional<double>> replayHandsFreeAudio(QByteArray, HandsFreeSink) override { co_return std::nullopt; }

    // Raised only after the typing and any Return are done, so a test can wait for a delivery to
    // finish.
    int deliveries = 0;

private:
    QCoro::Task<void> deliver(QString text, bool submit)
    {
        // The front application is read before preparing, so the preparation and the inserted hook
        // both get the application that was in front when delivery began.
        const std::optional<RunningApplication> front = m_workspace.frontmostApplication();
        const std::optional<QString> bundleID = front ? front->identifier : std::nullopt;
        // Without a preparation the wait is 0.25 s; otherwise prepare's answer replaces it.
        double delay = 0.25;
        if (m_prepare) {
            QCoro::Task<double> preparing = m_prepare(bundleID);
            delay = co_await preparing;
        }
        QCoro::Task<void> waiting = sleepFor(QtScheduler::main(), delay, CancellationToken());
        co_await waiting;
        // The prefix is used once. For example, prefix " " with text "Hi" types " Hi", and the
        // prefix is then cleared.
        const QString typed = m_prefix + text;
        m_prefix.clear();
        QCoro::Task<void> typing = m_keyboard.typeText(typed);
        co_await typing;
        if (m_onInserted)
            m_onInserted(bundleID, typed.trimmed());
        if (submit) {
            QCoro::Task<void> pressing = m_keyboard.sendReturn();
            co_await pressing;
        }
        ++deliveries;
    }

    SyntheticKeyboard& m_keyboard;
    Workspace& m_workspace;
    QString m_prefix;
    InsertedHandler m_onInserted;
    DeliveryPreparation m_prepare;
};

// Unlike WakeActivation, SetUp also needs the accessibility bus. It sets the diagnostics key true
// and writes a targets file with one target, "message", for WakeInsert's text field named Message.
class WakeDiagnosticInsert : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        if (!windowManager.start())
            GTEST_SKIP() << "needs openbox (scripts/install-deps)";
        if (!accessibilityReady())
            GTEST_SKIP() << "needs the accessibility bus (run under scripts/test)";
        defaults = std::make_unique<Defaults>(folder.filePath(QStringLiteral("settings.json")));
        defaults->setBool(URLCommandRouter::diagnosticsKey(), true);
        QFile targets(folder.filePath(QStringLiteral("wake-targets.json")));
        ASSERT_TRUE(targets.open(QIODevice::WriteOnly));
        targets.write(R"({"targets":[{"id":"message","bundleID":"WakeInsert","axFieldRole":"text",)"
                      R"("axFieldDescription":"Message"}]})");
        targets.close();
        controller = std::make_unique<WakeController>(WakeController::Collaborators {
            .scheduler = QtScheduler::main(),
            .engine = engine,
            .workspace = workspace,
            .launcher = launcher,
            .accessibility = reader,
            .keyboard = keyboard,
            .defaults = *defaults,
            .targetsPath = targets.fileName(),
            .ownProcessID = QCoreApplication::applicationPid(),
            .ownIdentifier = QStringLiteral("ca.pelmorable.pelmor-voice.dev"),
        });
    }

    bool accessibilityReady()
    {
        return TestEnvironment::waitUntil(
            [this] {
                // Spawns isTrusted on the main loop and polls up to 5 s for it. finishedValue is
                // read only once the task has finished, so a task still running counts as not
                // ready.
                auto task = TaskHandle<bool>::spawn(QtScheduler::main(), [this](CancellationToken) { return reader.isTrusted(); });
                return TestEnvironment::waitUntil([&] { return task.isFinished(); }, 5000) && task.finishedValue();
            },
            10000);
    }

    bool listed(const QString& identifier)
    {
        return TestEnvironment::waitUntil([&] {
            for (const RunningApplication& app : workspace.runningApplications()) {
                if (app.identifier == identifier)
                    return true;
            }
            return false;
        });
    }

    bool bringForward(const QString& identifier)
    {
        // identifier is captured by value because the task can outlive this call if the 10 s wait
        // runs out.
        auto task = TaskHandle<bool>::spawn(QtScheduler::main(),
                                            [this, identifier](CancellationToken) { return controller->activate(identifier); });
        return TestEnvironment::waitUntil([&] { return task.isFinished(); }, 10000) && task.finishedValue();
    }

    void open(const QString& query)
    {
        controller->handleDiagnosticInsertURL(QUrl(QStringLiteral("pelmorvoice://diagnostic/handsfree?") + query));
    }

    QTemporaryDir folder;
    WindowManager windowManager;
    X11Workspace workspace;
    AtspiAccessibilityReader reader { QtScheduler::main() };
    X11SyntheticKeyboard keyboard { QtScheduler::main() };
    GioApplicationLauncher launcher { QtScheduler::main() };
    TypingHandsFreeEngine engine { keyboard, workspace };
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<WakeController> controller;
};

} // namespace

TEST_F(WakeDiagnosticInsert, TheTextLandsInTheNamedFieldWithReturnAndCleanUpKeepsWhatWasTypedAfter)
{
    WakeTargetProcess target(QStringLiteral("WakeInsert"), { QStringLiteral("--fields"), QStringLiteral("2") });
    WakeTargetProcess other(QStringLiteral("WakeInsertOther"));
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(listed(target.identifier()) && listed(other.identifier()));

    // Submitting: the text in the field named "Message" (not the first one), then Return.
    ASSERT_TRUE(bringForward(other.identifier()));
    // MESSAGE in upper case still selects the target whose id is "message", and %20 decodes to a
    // space.
    open(QStringLiteral("target=MESSAGE&text=Hello%20there&submit=1"));
    EXPECT_TRUE(target.waitForText(QStringLiteral("Hello there"), 10000)) << target.lastText().toStdString();
    // Exactly one Return reaches the helper because of submit=1.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return target.returns() == 1; }, 5000));

    // Cleaning up: our text goes 1.8 s later, what the helper typed after it stays. (The
    // delivery's preparation first clears the previous insertion.)
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return engine.deliveries == 1; }, 5000));
    ASSERT_TRUE(bringForward(other.identifier()));
    // No target is given here, yet the text still lands in WakeInsert's field.
    open(QStringLiteral("text=Draft%20note&cleanup=1"));
    ASSERT_TRUE(target.waitForText(QStringLiteral("Draft note"), 10000)) << target.lastText().toStdString();
    // The helper types after our text, so the field holds both before the clean-up runs.
    target.typeText(QStringLiteral(" and more"));
    ASSERT_TRUE(target.waitForText(QStringLiteral("Draft note and more")));
    EXPECT_TRUE(target.waitForText(QStringLiteral(" and more"), 5000)) << target.lastText().toStdString();
    EXPECT_EQ(target.returns(), 1) << "no Return without submit";
    // The clean-up also drops WakeInsert's recorded insertion from lastInserted.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !controller->lastInserted().contains(target.identifier()); }));
}
