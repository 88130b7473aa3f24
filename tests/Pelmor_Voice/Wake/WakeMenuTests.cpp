// The wake item of the status menu in the running application: made at launch for an
// engine with hands-free turns, shown for the targets file or the developer switch.
#include "../App/AppHarness.h"
#include "../ShellTestSupport.h"
#include "RecordingHandsFreeEngine.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StatusMenu.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Pelmor_Voice/WakeController.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakeApplicationLauncher.h"
#include "Platform/fake/FakeSyntheticKeyboard.h"
#include "Platform/fake/FakeWorkspace.h"

#include <QAction>
#include <QFile>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

QAction* actionTitled(const QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->isVisible() && action->text() == title)
            return action;
    }
    return nullptr;
}

class WakeMenuTest : public ::testing::Test {
protected:
    void make(bool handsFreeEngine)
    {
        app.installHooks = false;
        app.makeWakeController = [this, handsFreeEngine](DictationEngineProtocol& engine) {
            auto collaborators = [this](HandsFreeEngine& handsFree) {
                return WakeController::Collaborators {
                    .scheduler = app.auth.scheduler,
                    .engine = handsFree,
                    .workspace = workspace,
                    .launcher = launcher,
                    .accessibility = accessibility,
                    .keyboard = keyboard,
                    .defaults = *app.auth.defaults,
                    .targetsPath = targetsPath(),
                };
            };
            // The application's engine here is a recording stand-in: the hands-free one
            // stands beside it, as the real engine is both.
            return handsFreeEngine ? std::make_unique<WakeController>(collaborators(this->handsFree))
                                   : WakeController::make(engine, collaborators);
        };
        AppDelegate& delegate = app.make();
        controller = std::make_unique<StatusMenuController>(delegate, pasteboard, workspace);
        controller->install();
    }

    QString targetsPath() const { return app.folder.filePath(QStringLiteral("wake-targets.json")); }
    void writeTargets(const QByteArray& bytes)
    {
        QFile file(targetsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    ShellTestSupport::LanguageScope language;
    // Before the application: its wake controller uses them until it goes.
    RecordingHandsFreeEngine handsFree;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeApplicationLauncher launcher;
    FakeAccessibilityReader accessibility;
    FakeSyntheticKeyboard keyboard;
    AppHarness app;
    std::unique_ptr<StatusMenuController> controller;
};

} // namespace

TEST_F(WakeMenuTest, TheTargetsFileShowsTheItemWithItsLabelAndTheItemTogglesWake)
{
    writeTargets(R"({"menuLabel":" QA ","targets":[{"id":"notes","bundleID":"org.gnome.TextEditor"}]})");
    make(true);
    ASSERT_TRUE(app.launch());
    ASSERT_NE(app.delegate->wakeController(), nullptr);
    const QString title = localized(QStringLiteral("menu.wakeWords")) + QStringLiteral(" (QA)");
    ASSERT_TRUE(app.spinUntil([&] { return actionTitled(controller->menu().menu(), title) != nullptr; }));
    QAction* item = actionTitled(controller->menu().menu(), title);
    EXPECT_FALSE(item->isChecked());

    item->trigger();
    EXPECT_TRUE(app.auth.defaults->boolValue(WakeController::wakeEnabledKey(), false));
    item = actionTitled(controller->menu().menu(), title);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_FALSE(app.auth.defaults->boolValue(WakeController::wakeEnabledKey(), true));

    // The file's targets go: so does the item.
    writeTargets("[]");
    EXPECT_TRUE(app.spinUntil([&] { return !actionTitled(controller->menu().menu(), title); }));
}

TEST_F(WakeMenuTest, TheDeveloperSwitchShowsTheItemWithoutAFile)
{
    make(true);
    ASSERT_TRUE(app.launch());
    const QString title = localized(QStringLiteral("menu.wakeWords"));
    app.spinUntil([] { return false; }, 200);
    EXPECT_EQ(actionTitled(controller->menu().menu(), title), nullptr);
    app.auth.defaults->setBool(WakeController::wakeDeveloperEnabledKey(), true);
    EXPECT_TRUE(app.spinUntil([&] { return actionTitled(controller->menu().menu(), title) != nullptr; }));
}

TEST_F(WakeMenuTest, AnEngineWithoutHandsFreeTurnsGetsNoControllerAndNoItem)
{
    writeTargets(R"({"targets":[{"id":"notes","bundleID":"org.gnome.TextEditor"}]})");
    make(false);
    app.auth.defaults->setBool(WakeController::wakeDeveloperEnabledKey(), true);
    ASSERT_TRUE(app.launch());
    EXPECT_EQ(app.delegate->wakeController(), nullptr);
    app.spinUntil([] { return false; }, 200);
    EXPECT_EQ(actionTitled(controller->menu().menu(), localized(QStringLiteral("menu.wakeWords"))), nullptr);
}
