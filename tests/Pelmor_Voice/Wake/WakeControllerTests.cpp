// The wake controller over scripted desktop services: which application the user works
// in, bringing applications and targets forward, and the preparation of each delivery.
#include "WakeControllerFakes.h"

#include "Pelmor_Voice/MockDictationEngine.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/TestLogSink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// kChat starts in front, and kEditor is the application that carries the accessible field, given
// by its bus name and object path.
const RunningApplication kEditor { 4100, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor") };
const RunningApplication kChat { 4200, QStringLiteral("org.telegram.desktop"), QStringLiteral("Telegram") };
const AccessibleElement kField { QStringLiteral(":1.40"), QStringLiteral("/org/a11y/atspi/accessible/12") };

class WakeControllerTest : public WakeControllerFakes {
protected:
    WakeControllerTest()
    {
        workspace.setRunningApplications({ kEditor, kChat });
        workspace.setFrontmostApplication(kChat);
        // The editor's tree offers a panel and the text field, both described "Message" but with
        // different roles, so a lookup by role and description must pick the field and not the
        // panel.
        accessibility.setFindable(kEditor.processID,
                                  { { AccessibleElement { kField.busName, QStringLiteral("/root/1") }, QStringLiteral("panel"),
                                      QStringLiteral("Message"), 1 },
                                    { kField, QStringLiteral("text"), QStringLiteral("Message"), 3 } });
        // The field takes the keys the controller sends, as a line edit would.
        keyboard.setOnEditingKey([this](SyntheticKeyboard::EditingKey key) {
            // Select-all arms the flag, and a backward delete after it empties the field; a delete
            // without a select-all first leaves the value alone. Each preparation case resets the
            // flag.
            if (key == SyntheticKeyboard::EditingKey::selectAll)
                selectedAll = true;
            if (key == SyntheticKeyboard::EditingKey::deleteBackward && selectedAll)
                accessibility.setValue(kField, QString());
        });
        // The controller is given process ID 777 and our identifier, which the visibility tests
        // reuse as "our own window".
        controller = std::make_unique<WakeController>(collaborators(777, QStringLiteral("ca.pelmorable.pelmor-voice")));
    }

    // Runs `body` on the fake scheduler, moving virtual time on until it ends.
    template<typename T>
    std::optional<T> run(std::function<QCoro::Task<T>()> body, double maxSeconds = 10)
    {
        auto task = TaskHandle<T>::spawn(scheduler, [body](CancellationToken) { return body(); });
        // Fake time runs out first; file reads happen on worker threads, which a loaded
        // machine may keep waiting for a while of real time.
        QElapsedTimer realTime;
        realTime.start();
        double waited = 0;
        // The loop stops when the task finishes, or when the virtual budget is spent and 5 s of
        // real time have passed. With maxSeconds 10, virtual time moves 0.01 s per pass until it
        // passes 10 s. After that it stands still while events keep being pumped until the real 5
        // s are up.
        while (!task.isFinished() && (waited <= maxSeconds || realTime.elapsed() < 5000)) {
            QCoreApplication::processEvents();
            // Events are processed first and pending fake-scheduler work second, so results that
            // worker threads post back are picked up before virtual time moves on.
            scheduler.runPending();
            if (task.isFinished())
                break;
            if (waited <= maxSeconds) {
                scheduler.advance(0.01);
                waited += 0.01;
            }
            QThread::usleep(200);
        }
        // nullopt means the body never finished, which is distinct from any value a finished body
        // returns.
        if (!task.isFinished())
            return std::nullopt;
        return task.finishedValue();
    }

    WakeTarget editorTarget() const
    {
        WakeTarget target;
        target.id = QStringLiteral("notes");
        target.bundleID = kEditor.identifier.value();
        target.axFieldRole = QStringLiteral("text");
        target.axFieldDescription = QStringLiteral("Message");
        return target;
    }

    // Calls the prepare hook the controller installed on the engine and returns its delay in
    // seconds. A run that times out returns -1, which no expected delay matches.
    double prepare(const std::optional<QString>& bundleID = kEditor.identifier)
    {
        return run<double>([this, bundleID] { return engine.prepareDelivery(bundleID); }).value_or(-1);
    }

    // Writes straight to the path the controller was given as targetsPath, truncating any earlier
    // contents.
    void writeTargets(const QByteArray& bytes)
    {
        QFile file(folder.filePath(WakeTargetConfig::fileName()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    bool selectedAll = false;
    std::unique_ptr<WakeController> controller;
};

} // namespace

TEST_F(WakeControllerTest, OnlyOrdinaryApplicationWindowsBecomeTheVisibleApplication)
{
    // The frontmost application at creation counts.
    EXPECT_EQ(controller->visibleApp(), kChat);
    struct Case {
        const char* what;
        RunningApplication app;
        bool regular;
        bool becomesVisible;
    };
    // Each case switches to an application. Only a regular window of an application that is
    // neither ours, a settings program nor a launcher becomes visible; every other switch leaves
    // the previous visible application in place. "Our own window" is recognized by process ID 777.
    const QList<Case> cases {
        { "our own window", { 777, QStringLiteral("ca.pelmorable.pelmor-voice"), {} }, true, false },
        { "a settings program", { 501, QStringLiteral("gnome-control-center"), {} }, true, false },
        { "a launcher", { 502, QStringLiteral("krunner"), {} }, true, false },
        { "a window left out of the taskbar", { 503, QStringLiteral("org.example.Palette"), {} }, false, false },
        { "an ordinary application", kEditor, true, true },
    };
    for (const Case& item : cases) {
        const std::optional<RunningApplication> before = controller->visibleApp();
        workspace.switchTo(item.app, item.regular);
        EXPECT_EQ(controller->visibleApp(), item.becomesVisible ? std::optional(item.app) : before) << item.what;
    }
    // The first case, switching to our own window, already stamped an activation time.
    EXPECT_TRUE(controller->ownActivation().has_value());
}

TEST_F(WakeControllerTest, OurOwnActivationIsStampedAndNeverVisible)
{
    scheduler.advance(42);
    // Only the process ID matches ours here, and that alone makes the switch count as our own
    // activation. It is stamped with the virtual time, and the visible application stays kChat.
    workspace.switchTo(RunningApplication { 777, QStringLiteral("something-else"), {} });
    EXPECT_EQ(controller->ownActivation(), scheduler.now());
    EXPECT_EQ(controller->visibleApp(), kChat);
}

TEST_F(WakeControllerTest, ActivationWaitsForTheApplicationInFront)
{
    EXPECT_EQ(run<bool>([this] { return controller->activate(kEditor.identifier.value()); }), true);
    EXPECT_EQ(workspace.frontmostApplication(), kEditor);
    EXPECT_EQ(run<bool>([this] { return controller->activate(QStringLiteral("org.not.Running")); }), false);

    // The window manager never switches: false once the 3 s are over, not before.
    workspace.setActivationWorks(false);
    const double start = scheduler.now();
    EXPECT_EQ(run<bool>([this] { return controller->activate(kChat.identifier.value()); }), false);
    // The failure must come at or after the timeout, but within 0.2 s of it, since run moves
    // virtual time in 0.01 s steps.
    EXPECT_GE(scheduler.now() - start, WakeController::activationTimeoutSeconds);
    EXPECT_LT(scheduler.now() - start, WakeController::activationTimeoutSeconds + 0.2);
}

TEST_F(WakeControllerTest, CommandApplicationsOpenWithTheirLinkOnlyWhenItIsAllowed)
{
    launcher.setInstalled({ QStringLiteral("obsidian") });
    const RunningApplication obsidian { 4300, QStringLiteral("obsidian"), {} };
    // The launch callback makes the application appear running and in front, which the open path
    // then finds.
    launcher.setOnLaunch([&](const QString&) {
        workspace.setRunningApplications({ kEditor, kChat, obsidian });
        workspace.switchTo(obsidian);
    });
    HandsFreeCommand command;
    command.destination = HandsFreeCommand::Destination::link;
    command.link = QStringLiteral("obsidian://open?vault=Notes");
    EXPECT_EQ(run<bool>([&] { return controller->openCommandApp(command, QStringLiteral("obsidian")); }), true);
    // A "launch:" request records the application identifier together with the link it was started
    // with.
    EXPECT_EQ(launcher.requests(), QStringList { QStringLiteral("launch:obsidian:obsidian://open?vault=Notes") });

    // A hand-edited settings file cannot make a command open a file.
    command.link = QStringLiteral("file:///home/user/.ssh/id_rsa");
    EXPECT_EQ(run<bool>([&] { return controller->openCommandApp(command, QStringLiteral("obsidian")); }), false);
    // The count is unchanged because the refused file link never reaches the launcher.
    EXPECT_EQ(launcher.requests().size(), 1);

    // Not installed.
    command.link.reset();
    EXPECT_EQ(run<bool>([&] { return controller->openCommandApp(command, QStringLiteral("org.not.Installed")); }), false);
    // Running already: brought forward, not started twice.
    EXPECT_EQ(run<bool>([&] { return controller->openCommandApp(command, kEditor.identifier.value()); }), true);
    EXPECT_EQ(launcher.requests().size(), 2);
    EXPECT_EQ(workspace.frontmostApplication(), kEditor);
}

TEST_F(WakeControllerTest, TargetActivationFocusesTheFieldFoundByRoleAndName)
{
    EXPECT_EQ(run<bool>([&] { return controller->activateTarget(editorTarget()); }), true);
    EXPECT_EQ(workspace.frontmostApplication(), kEditor);
    // The focused element is read back through the fake reader; value_or turns a timed-out run
    // into nullopt.
    EXPECT_EQ(run<std::optional<AccessibleElement>>(
                  [&] { return accessibility.focusedElement(kEditor.processID, 1); }).value_or(std::nullopt),
              kField);

    // A different name: not found, not activated.
    WakeTarget other = editorTarget();
    other.axFieldDescription = QStringLiteral("Subject");
    EXPECT_EQ(run<bool>([&] { return controller->activateTarget(other); }), false);

    // A role without a name: activation alone, no accessibility.
    const qsizetype reads = accessibility.reads().size();
    WakeTarget roleOnly = editorTarget();
    roleOnly.axFieldDescription = QString();
    EXPECT_EQ(run<bool>([&] { return controller->activateTarget(roleOnly); }), true);
    EXPECT_EQ(accessibility.reads().size(), reads);

    // A link that does not parse counts as none; a good one is opened instead of the field.
    WakeTarget badLink = editorTarget();
    badLink.openURL = QStringLiteral("not a link");
    EXPECT_EQ(run<bool>([&] { return controller->activateTarget(badLink); }), true);
    // The unparseable link opens nothing, and activation still succeeds through the field.
    EXPECT_TRUE(launcher.requests().isEmpty());
    WakeTarget linked = roleOnly;
    linked.openURL = QStringLiteral("obsidian://open");
    EXPECT_EQ(run<bool>([&] { return controller->activateTarget(linked); }), true);
    // A target with a good link produces an "open:" request for the link alone, not an application
    // launch.
    EXPECT_EQ(launcher.requests(), QStringList { QStringLiteral("open:obsidian://open") });

    // Not running.
    WakeTarget gone = editorTarget();
    gone.bundleID = QStringLiteral("org.not.Running");
    EXPECT_EQ(run<bool>([&] { return controller->activateTarget(gone); }), false);
}

TEST_F(WakeControllerTest, DeliveryPreparationClearsOurLeftoverAndKeepsTheUsersWords)
{
    // The sink captures the controller's log lines, and the three expected events are checked
    // after the loop.
    auto sink = TestLogSink::install();
    const QString inserted = QStringLiteral("Meeting moved to Thursday");
    struct Case {
        const char* what;
        QString field;
        bool insertedBefore;
        bool deleteWorks;
        QString expectedField; // after the preparation
        QString expectedPrefix;
        QStringList expectedKeys;
        double expectedDelay;
    };
    // Clearing is select-all followed by delete; appending after the user's words sends only End.
    const QStringList clearKeys { QStringLiteral("key:select-all"), QStringLiteral("key:delete") };
    const QStringList endKey { QStringLiteral("key:end") };
    // A field holding our last insertion, or a leading part of it, within blanks is cleared and
    // gets no prefix. User words get End and a space prefix. Our insertion followed by user words
    // has the insertion removed through accessibility, keeping " and lunch too", unless deletion
    // is refused. A blank field gets no keys and the 0.25 s default, while every refocus gets 0.35
    // s.
    const QList<Case> cases {
        { "our whole insertion", QStringLiteral("  ") + inserted + QStringLiteral("\n"), true, true, QString(), QString(), clearKeys, 0.35 },
        { "its first half", QStringLiteral("Meeting moved"), true, true, QString(), QString(), clearKeys, 0.35 },
        { "the user's draft", QStringLiteral("Dear team,"), false, true, QStringLiteral("Dear team,"), QStringLiteral(" "), endKey, 0.35 },
        { "a draft and an older insertion elsewhere", QStringLiteral("Hello"), true, true, QStringLiteral("Hello"), QStringLiteral(" "), endKey, 0.35 },
        { "blanks only", QStringLiteral(" \n "), true, true, QStringLiteral(" \n "), QString(), {}, 0.25 },
        { "our insertion and the user's words", inserted + QStringLiteral(" and lunch too"), true, true,
          QStringLiteral(" and lunch too"), QStringLiteral(" "), endKey, 0.35 },
        { "the same when deletion is refused", inserted + QStringLiteral(" and lunch too"), true, false,
          inserted + QStringLiteral(" and lunch too"), QStringLiteral(" "), endKey, 0.35 },
    };
    controller->setCurrentTarget(editorTarget());
    for (const Case& item : cases) {
        // An empty insertion stands for nothing remembered for the editor.
        controller->noteInserted(kEditor.identifier, item.insertedBefore ? inserted : QString());
        accessibility.setField(kField, FakeAccessibilityReader::Field { .value = item.field });
        accessibility.setDeleteWorks(item.deleteWorks);
        engine.insertPrefix.clear();
        selectedAll = false;
        const qsizetype keysBefore = keyboard.events().size();
        // Chat is put in front before each case, so every preparation must bring the editor
        // forward again.
        workspace.setFrontmostApplication(kChat);

        EXPECT_DOUBLE_EQ(prepare(), item.expectedDelay) << item.what;
        EXPECT_EQ(workspace.frontmostApplication(), kEditor) << item.what;
        EXPECT_EQ(accessibility.valueOf(kField), item.expectedField) << item.what;
        EXPECT_EQ(engine.insertPrefix, item.expectedPrefix) << item.what;
        EXPECT_EQ(keyboard.events().mid(keysBefore), item.expectedKeys) << item.what;
    }
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_cleared_own_leftover"), QStringLiteral("wake")));
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_append_after_user_draft"), QStringLiteral("wake")));
    EXPECT_TRUE(sink->contains(QStringLiteral("wake_refocus target=org.gnome.TextEditor"), QStringLiteral("wake")));
}

TEST_F(WakeControllerTest, DeliveryPreparationReopensTheTargetLinkAndSkipsWhatItCannotFind)
{
    // No application, or one not running: the default wait, nothing touched.
    EXPECT_DOUBLE_EQ(prepare(std::nullopt), 0.25);
    EXPECT_DOUBLE_EQ(prepare(QStringLiteral("org.not.Running")), 0.25);
    EXPECT_TRUE(workspace.activations().isEmpty());

    // Cursor mode: the application comes forward again, nothing else.
    EXPECT_DOUBLE_EQ(prepare(), 0.25);
    EXPECT_EQ(workspace.frontmostApplication(), kEditor);
    EXPECT_TRUE(keyboard.events().isEmpty());

    WakeTarget linked = editorTarget();
    linked.openURL = QStringLiteral("obsidian://open");
    controller->setCurrentTarget(linked);
    accessibility.setField(kField, FakeAccessibilityReader::Field { .value = QStringLiteral("  ") });
    // With a link on the target, the link is opened and the delay rises to 0.6 s; the blank field
    // gets no keys.
    EXPECT_DOUBLE_EQ(prepare(), 0.6);
    EXPECT_EQ(launcher.requests(), QStringList { QStringLiteral("open:obsidian://open") });

    // A field that is not there: no refocus, no keys.
    linked.axFieldDescription = QStringLiteral("Subject");
    controller->setCurrentTarget(linked);
    accessibility.setField(kField, FakeAccessibilityReader::Field { .value = QStringLiteral("Dear team,") });
    // The link still sets the 0.6 s delay even though the renamed field is not found.
    EXPECT_DOUBLE_EQ(prepare(), 0.6);
    EXPECT_TRUE(keyboard.events().isEmpty());
}

TEST_F(WakeControllerTest, KeysAreNeverSentWhileAnotherWindowIsInFront)
{
    controller->setCurrentTarget(editorTarget());
    accessibility.setField(kField, FakeAccessibilityReader::Field { .value = QStringLiteral("Dear team,") });
    // Activation fails, so the controller keeps the default delay and sends neither keys nor a
    // prefix, although the field holds a user draft.
    workspace.setActivationWorks(false);
    EXPECT_DOUBLE_EQ(prepare(), 0.25);
    EXPECT_TRUE(keyboard.events().isEmpty());
    EXPECT_TRUE(engine.insertPrefix.isEmpty());
}

TEST_F(WakeControllerTest, InsertionsAreRememberedPerApplication)
{
    // The controller installed this hook on the engine when it was constructed.
    ASSERT_TRUE(engine.onInserted);
    engine.onInserted(kEditor.identifier, QStringLiteral("first"));
    engine.onInserted(kEditor.identifier, QStringLiteral("second"));
    // An insertion without an application is dropped, and a later insertion for the same
    // application replaces the earlier one.
    engine.onInserted(std::nullopt, QStringLiteral("nowhere"));
    EXPECT_EQ(controller->lastInserted(), (QHash<QString, QString> { { kEditor.identifier.value(), QStringLiteral("second") } }));

    // Once the controller is gone, the engine's hooks do nothing and wait the default.
    controller.reset();
    // Destroying the controller leaves both engine hooks empty.
    EXPECT_FALSE(engine.prepareDelivery);
    EXPECT_FALSE(engine.onInserted);
}

TEST_F(WakeControllerTest, TheWakeItemFollowsTheDeveloperSwitchAndTheTargetsFile)
{
    int changes = 0;
    QObject::connect(controller.get(), &WakeController::wakeItemChanged, [&changes] { ++changes; });
    // No file: no target, no item.
    const auto missing = run<std::optional<WakeTarget>>([this] { return controller->lookupTarget(QStringLiteral("x")); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
    EXPECT_FALSE(controller->showsWakeItem());

    // The developer switch alone makes the item show, and turning it on emits wakeItemChanged.
    scope.defaults().setBool(WakeController::wakeDeveloperEnabledKey(), true);
    EXPECT_TRUE(controller->showsWakeItem());
    EXPECT_GE(changes, 1);
    scope.defaults().setBool(WakeController::wakeDeveloperEnabledKey(), false);

    // The lookup trims and ignores letter case, so " NOTES " matches "Notes". The menu label is
    // trimmed into the title "Wake words (QA)", and a file with targets shows the item even with
    // the switch off.
    writeTargets(R"({"menuLabel":" QA ","targets":[{"id":"Notes","bundleID":"org.gnome.TextEditor"}]})");
    const std::optional<std::optional<WakeTarget>> found
        = run<std::optional<WakeTarget>>([this] { return controller->lookupTarget(QStringLiteral(" NOTES ")); });
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->bundleID, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_TRUE(controller->showsWakeItem());
    EXPECT_EQ(controller->menuTitle(), QStringLiteral("Wake words (QA)"));
}

TEST(WakeControllerMaking, TheStandInEngineGetsNoController)
{
    FakeScheduler scheduler;
    MockDictationEngine mock(scheduler);
    bool asked = false;
    // make returns null for MockDictationEngine without ever calling the collaborator factory,
    // which would throw if it were called.
    const std::unique_ptr<WakeController> controller
        = WakeController::make(mock, [&asked](HandsFreeEngine&) -> WakeController::Collaborators {
              asked = true;
              throw std::logic_error("never asked");
          });
    EXPECT_EQ(controller, nullptr);
    EXPECT_FALSE(asked);
}
