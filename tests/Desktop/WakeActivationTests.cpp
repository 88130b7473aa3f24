// The wake controller on a real desktop: openbox on the test's own display, windows of a
// helper Qt program, the accessibility bus, synthetic keys and GIO launches.
#include "DictationEngine/HandsFreeEngine.h"
#include "MainLoopTask.h"
#include "Pelmor_Voice/WakeController.h"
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

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// How long a step of the controller or the reader may take here.
constexpr int kTaskTimeoutMs = 10000;

// The engine's hands-free face: only the insert prefix matters here.
class PrefixRecordingEngine final : public HandsFreeEngine {
public:
    void setOnHandsFreeAudio(std::function<void(const QByteArray&)>) override {}
    void setHandsFreePromptHint(const QString&) override {}
    void setHandsFreeSubmitAllowed(bool) override {}
    // The prefix is public so a test can read what prepareDelivery set and clear it between cases.
    void setHandsFreeInsertPrefix(const QString& prefix) override { insertPrefix = prefix; }
    void setOnHandsFreeInserted(InsertedHandler) override {}
    void setPrepareHandsFreeDelivery(DeliveryPreparation) override {}
    bool isHandsFreeListening() const override { return false; }
    // Always refuses, so no hands-free session starts in these tests.
    bool beginHandsFree(DictationMode, const std::optional<QString>&, bool, const std::optional<QString>&,
                        const std::optional<QString>&) override
    {
        return false;
    }
    void finishHandsFree(bool) override {}
    void cancelHandsFree() override {}
    void deliverHandsFreeText(const QString&, bool) override {}
    QCoro::Task<std::optional<double>> replayHandsFreeAudio(QByteArray, HandsFreeSink) override { co_return std::nullopt; }

    QString insertPrefix;
};

// SetUp skips without an xcb display or a running openbox. Otherwise it builds the controller from
// the fixture's real X11, AT-SPI, keyboard and GIO members, with its settings and targets files
// inside a fresh temporary folder. controller is declared last, so it is destroyed before the
// members it was given.
class WakeActivation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        // start() returning false skips the test rather than failing it.
        if (!windowManager.start())
            GTEST_SKIP() << "needs openbox (scripts/install-deps)";
        defaults = std::make_unique<Defaults>(folder.filePath(QStringLiteral("settings.json")));
        controller = std::make_unique<WakeController>(WakeController::Collaborators {
            .scheduler = QtScheduler::main(),
            .engine = engine,
            .workspace = workspace,
            .launcher = launcher,
            .accessibility = reader,
            .keyboard = keyboard,
            .defaults = *defaults,
            .targetsPath = folder.filePath(QStringLiteral("wake-targets.json")),
            .ownProcessID = QCoreApplication::applicationPid(),
            .ownIdentifier = QStringLiteral("ca.pelmorable.pelmor-voice"),
        });
    }

    // Polls for up to 10 s. Each poll runs reader.isTrusted on the main loop with its own
    // kTaskTimeoutMs limit, and a poll that times out counts as not ready.
    bool accessibilityReady()
    {
        return TestEnvironment::waitUntil(
            [this] { return awaitOnMainLoop<bool>([this] { return reader.isTrusted(); }, kTaskTimeoutMs).value_or(false); },
            10000);
    }

    // Waits until the window manager lists the application.
    bool listed(const QString& identifier)
    {
        // identifier is optional, and an empty one never equals the QString, so applications
        // without an identifier are passed over.
        return TestEnvironment::waitUntil([&] {
            for (const RunningApplication& app : workspace.runningApplications()) {
                if (app.identifier == identifier)
                    return true;
            }
            return false;
        });
    }

    // Returns false both when activation reports failure and when it does not finish within
    // kTaskTimeoutMs.
    bool bringForward(const QString& identifier)
    {
        return awaitOnMainLoop<bool>([&] { return controller->activate(identifier); }, kTaskTimeoutMs).value_or(false);
    }

    // Looks for an element with role text and the given accessible name, passing 5 to findElement.
    // A timeout and a miss both give nullopt.
    std::optional<AccessibleElement> findField(qint64 processID, const QString& name = QStringLiteral("Message"))
    {
        return awaitOnMainLoop<std::optional<AccessibleElement>>(
                   [&] { return reader.findElement(processID, QStringLiteral("text"), name, 5); }, kTaskTimeoutMs)
            .value_or(std::nullopt);
    }

    // Names the helper's identifier and its field by role text and name Message, the same pair
    // findField searches for.
    WakeTarget targetFor(const WakeTargetProcess& app) const
    {
        WakeTarget target;
        target.id = QStringLiteral("message");
        target.bundleID = app.identifier();
        target.axFieldRole = QStringLiteral("text");
        target.axFieldDescription = QStringLiteral("Message");
        return target;
    }

    QTemporaryDir folder;
    WindowManager windowManager;
    X11Workspace workspace;
    AtspiAccessibilityReader reader { QtScheduler::main() };
    X11SyntheticKeyboard keyboard { QtScheduler::main() };
    GioApplicationLauncher launcher { QtScheduler::main() };
    PrefixRecordingEngine engine;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<WakeController> controller;
};

} // namespace

TEST_F(WakeActivation, ActivationBringsTheApplicationForwardWithOneNoticePerSwitch)
{
    // Both helpers are started and listed, and second is put in front before the handler is set,
    // so the switches under test start from a known front window.
    WakeTargetProcess first(QStringLiteral("WakeFirst"));
    WakeTargetProcess second(QStringLiteral("WakeSecond"));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(listed(first.identifier()) && listed(second.identifier()));
    ASSERT_TRUE(bringForward(second.identifier()));

    QStringList notices;
    // Appends each reported identifier. Non-regular activations get a suffix, so they break the
    // final comparison.
    workspace.setActivationHandler([&notices](const ApplicationActivation& activation) {
        notices.append(activation.application.identifier.value_or(QString()) + (activation.regular ? "" : " (not regular)"));
    });
    // Notices of the switches before this point are let through first.
    TestEnvironment::waitUntil([&] { return notices.contains(second.identifier()); }, 2000);
    // Whatever arrived during the wait is dropped, so notices holds only the switches made from
    // here on.
    notices.clear();
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(bringForward(first.identifier()));
    // Activation must return within 3 s, well inside the 10 s task limit.
    EXPECT_LT(timer.elapsed(), 3000);
    // Each switch is announced before the next one starts; none is announced twice.
    const QStringList order { first.identifier(), second.identifier(), first.identifier() };
    // The switch to first is order[0]. The loop then performs order[1] and order[2], waiting after
    // each for one more notice; for example, index 2 waits for 3 notices.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notices.size() >= 1; }, 3000));
    for (qsizetype index = 1; index < order.size(); ++index) {
        ASSERT_TRUE(bringForward(order.at(index)));
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notices.size() >= index + 1; }, 3000));
    }
    // A 300 ms pause lets any duplicate or late notice arrive before the exact comparison.
    TestEnvironment::waitUntil([] { return false; }, 300);
    EXPECT_EQ(notices.join(QLatin1Char(',')).toStdString(), order.join(QLatin1Char(',')).toStdString());

    // An identifier that nothing runs under fails both through the controller and directly through
    // the workspace.
    EXPECT_FALSE(bringForward(QStringLiteral("WakeNotRunning")));
    EXPECT_FALSE(workspace.activate(RunningApplication { -1, QStringLiteral("WakeNotRunning"), {} }));
}

TEST_F(WakeActivation, ACommandApplicationIsLaunchedWithItsLinkAndWaitedForInFront)
{
    // The desktop entry lives in this run's own data folder.
    const QString identifier = QStringLiteral("WakeLaunched");
    // The helper's --links file, into which it writes the link it receives; the test reads it back
    // below.
    const QString links = folder.filePath(QStringLiteral("links.txt"));
    const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile entry(applications + QLatin1Char('/') + identifier + QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // Exec ends in %u, so under the desktop-entry rules the launcher passes the command's link as
    // the single URL argument.
    entry.write("[Desktop Entry]\nType=Application\nName=Wake Launched\nExec=" + WakeTargetProcess::program().toUtf8()
                + " --id " + identifier.toUtf8() + " --stay --links " + links.toUtf8() + " %u\n");
    entry.close();

    HandsFreeCommand command;
    command.destination = HandsFreeCommand::Destination::link;
    command.link = QStringLiteral("wakelaunched://open?note=Standup");
    // Gets 15 s instead of kTaskTimeoutMs because the call launches the program and waits for it
    // to come to the front.
    const std::optional<bool> opened
        = awaitOnMainLoop<bool>([&] { return controller->openCommandApp(command, identifier); }, 15000);
    // On failure, the message lists the front application and every running one, with '-' where an
    // identifier is missing.
    EXPECT_EQ(opened, true) << [this] {
        QString seen = QStringLiteral("front: ") + workspace.frontmostApplication().value_or(RunningApplication {}).identifier.value_or("-");
        for (const RunningApplication& app : workspace.runningApplications())
            seen += QStringLiteral(" running: ") + app.identifier.value_or("-");
        return seen.toStdString();
    }();
    QFile written(links);
    // Polls until the helper has written something, then expects exactly the link once whitespace
    // is trimmed.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return written.exists() && written.size() > 0; }));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().trimmed(), QByteArray("wakelaunched://open?note=Standup"));

    // No object in this test owns the launched helper, so it is ended with SIGTERM using the
    // process ID the workspace reports.
    for (const RunningApplication& app : workspace.runningApplications()) {
        if (app.identifier == identifier && app.processID > 0)
            ::kill(pid_t(app.processID), SIGTERM);
    }
    // An identifier with no desktop entry makes openCommandApp return false within the limit.
    EXPECT_EQ(awaitOnMainLoop<bool>(
                  [&] { return controller->openCommandApp(command, QStringLiteral("WakeMissing")); }, kTaskTimeoutMs),
              false);
}

TEST_F(WakeActivation, ATargetsFieldIsFoundByRoleAndNameAndFocusedButNotBelowFortyLevels)
{
    if (!accessibilityReady())
        GTEST_SKIP() << "needs the accessibility bus (run under scripts/test)";
    // The two helpers differ in --depth, 40 and 41; the field at depth 40 must be found and the
    // one at 41 must not.
    WakeTargetProcess target(QStringLiteral("WakeField"), { QStringLiteral("--depth"), QStringLiteral("40"),
                                                                        QStringLiteral("--fields"), QStringLiteral("2") });
    WakeTargetProcess deep(QStringLiteral("WakeDeep"), { QStringLiteral("--depth"), QStringLiteral("41") });
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(deep.start());
    ASSERT_TRUE(listed(target.identifier()) && listed(deep.identifier()));
    // WakeDeep goes to the front first, so activateTarget must switch applications before it
    // focuses the field.
    ASSERT_TRUE(bringForward(deep.identifier()));

    ASSERT_EQ(awaitOnMainLoop<bool>([&] { return controller->activateTarget(targetFor(target)); }, kTaskTimeoutMs), true);
    const std::optional<AccessibleElement> field = findField(target.processID());
    ASSERT_TRUE(field);
    // Polls until the focused element in the target process equals the one findField returned,
    // proving activation moved focus into the field.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
        return awaitOnMainLoop<std::optional<AccessibleElement>>(
                   [&] { return reader.focusedElement(target.processID(), 1); }, kTaskTimeoutMs)
                   .value_or(std::nullopt)
            == field;
    }));
    // Another accessible name is another field.
    EXPECT_EQ(findField(target.processID(), QStringLiteral("Other 1")).has_value(), true);
    // Name matching is case-sensitive, so a lower-case "message" finds nothing.
    EXPECT_EQ(findField(target.processID(), QStringLiteral("message")), std::nullopt);

    EXPECT_EQ(findField(deep.processID()), std::nullopt);
    // With the field beyond the limit, activateTarget reports false.
    EXPECT_EQ(awaitOnMainLoop<bool>([&] { return controller->activateTarget(targetFor(deep)); }, kTaskTimeoutMs), false);
}

TEST_F(WakeActivation, DeliveryPreparationClearsOnlyOurLeftoverInARealField)
{
    if (!accessibilityReady())
        GTEST_SKIP() << "needs the accessibility bus (run under scripts/test)";
    WakeTargetProcess target(QStringLiteral("WakeDelivery"));
    WakeTargetProcess other(QStringLiteral("WakeOther"));
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(listed(target.identifier()) && listed(other.identifier()));
    ASSERT_TRUE(findField(target.processID()));
    // Sets the field that prepareDelivery works on: the helper's Message field.
    controller->setCurrentTarget(targetFor(target));
    const QString inserted = QStringLiteral("Meeting moved to Thursday");

    struct Case {
        const char* what;
        QString field;
        bool insertedBefore;
        QString expectedField;
        QString expectedPrefix;
        double expectedDelay;
    };
    // Each case fills the field, tells the controller what was inserted before, then checks the
    // field after prepareDelivery, the engine prefix and the returned delay. "Meeting moved" is a
    // start of our insertion and is cleared. "Dear team," follows an unrelated insertion, so it
    // stays and gets a " " prefix. Blanks stay with no prefix and a 0.25 s delay, against 0.35 s
    // elsewhere.
    const QList<Case> cases {
        { "our whole insertion", inserted, true, QString(), QString(), 0.35 },
        { "its first half", QStringLiteral("Meeting moved"), true, QString(), QString(), 0.35 },
        { "the user's draft", QStringLiteral("Dear team,"), false, QStringLiteral("Dear team,"), QStringLiteral(" "), 0.35 },
        { "blanks only", QStringLiteral("   "), true, QStringLiteral("   "), QString(), 0.25 },
        { "our insertion and the user's words", inserted + QStringLiteral(" and lunch"), true, QStringLiteral(" and lunch"),
          QStringLiteral(" "), 0.35 },
    };
    for (const Case& item : cases) {
        // Another application goes to the front each time, so the last check shows that
        // prepareDelivery brought the target forward.
        ASSERT_TRUE(bringForward(other.identifier())) << item.what;
        target.setText(item.field);
        ASSERT_TRUE(target.waitForText(item.field)) << item.what;
        controller->noteInserted(target.identifier(), item.insertedBefore ? inserted : QStringLiteral("unrelated"));
        // Cleared so a prefix left over from the previous case cannot satisfy this one.
        engine.insertPrefix.clear();
        const std::optional<double> delay
            = awaitOnMainLoop<double>([&] { return controller->prepareDelivery(target.identifier()); }, kTaskTimeoutMs);
        ASSERT_TRUE(delay) << item.what;
        EXPECT_DOUBLE_EQ(*delay, item.expectedDelay) << item.what;
        EXPECT_TRUE(target.waitForText(item.expectedField, 3000))
            << item.what << ": field holds \"" << target.lastText().toStdString() << '"';
        EXPECT_EQ(engine.insertPrefix, item.expectedPrefix) << item.what;
        EXPECT_EQ(workspace.frontmostApplication().value_or(RunningApplication {}).identifier, target.identifier())
            << item.what;
    }
}
