// The clipboard tidy as the application wires it: the tidy hot keys it holds, what a
// press tidies, the HUD's undo and the menu's tidy command.
#include "Pelmor_Voice/App/AppHarness.h"

#include "Pelmor_Voice/ClipboardTidy.h"
#include "Pelmor_Voice/GlobalHotKey.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDButton.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/HUDView.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/TidyShortcut.h"
#include "Platform/Defaults.h"
#include "Platform/fake/TestLogSink.h"
#include "support/EngineBackendRoutes.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr quint32 kControlOption = TidyShortcut::modifierControl | TidyShortcut::modifierOption;
const TidyShortcut controlOptionT { 17, kControlOption };
const TidyShortcut controlOptionY { 29, kControlOption };

const QString sloppy = QStringLiteral("pls send the report by 5");
const QString tidied = QStringLiteral("Please send the report by 5.");

RunningApplication runningApp(qint64 pid, const QString& name)
{
    return RunningApplication { pid, name.toLower(), name };
}

QList<FakeGlobalHotKeys::Registration> registrations(const FakeGlobalHotKeys& keys)
{
    QList<FakeGlobalHotKeys::Registration> out;
    for (quint32 ref : { 1u, 2u, 3u }) {
        if (keys.registered().contains(ref))
            out.append(keys.registered().value(ref));
    }
    return out;
}

class AppTidyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        app.auth.defaults->setBool("onboardingCompleted", true);
        backend.answerRewrite({ EngineBackendRoutes::rewriteStream({ tidied }, QStringLiteral("stop"), "tidy") });
    }

    // Presses the first tidy hot key held and runs what the press posted.
    void pressTidyKey()
    {
        ASSERT_TRUE(app.hotKeys->press(1, 1.0));
        app.auth.scheduler.runPending();
    }

    QString errorText() const
    {
        const auto* error = app.delegate->hud().state().as<HUDState::Error>();
        return error ? error->text : QStringLiteral("<no error: %1>").arg(app.delegate->hud().state().caseName());
    }

    ShellTestSupport::LanguageScope language;
    AppHarness app;
    EngineBackendRoutes backend { app.auth.server };
};

} // namespace

// The launch holds the stored shortcuts for a signed-in user and none for a signed-out
// one; a later change of the stored list registers again, and the menu's tidy item shows
// the first shortcut that was had.
TEST_F(AppTidyTest, LaunchAndLaterChangesRegisterTheStoredShortcuts)
{
    struct Case {
        const char* name;
        bool signedIn;
        int heldAfterLaunch;
    };
    for (const Case& c : { Case { "signed in", true, 1 }, Case { "signed out", false, 0 } }) {
        SCOPED_TRACE(c.name);
        AppHarness run;
        if (c.signedIn)
            run.storeSignedInSession(true, false);
        QList<QKeySequence> shown;
        run.make();
        run.keyboardLayout->setKeyName(quint16(controlOptionT.keyCode), QStringLiteral("T"));
        run.keyboardLayout->setKeyName(quint16(controlOptionY.keyCode), QStringLiteral("0"));
        run.delegate->setTidyKeyDisplay([&](const QKeySequence& key) { shown.append(key); });
        ASSERT_TRUE(run.launch());
        EXPECT_EQ(run.hotKeys->registered().size(), c.heldAfterLaunch);
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.last().isEmpty(), !c.signedIn);

        // The first shortcut is taken by another client: the menu shows the second.
        run.hotKeys->refuse(quint16(controlOptionT.keyCode), controlOptionT.modifiers, -9878);
        TidyShortcut::saveAll({ controlOptionT, controlOptionY }, *run.auth.defaults);
        run.auth.scheduler.runPending();
        EXPECT_EQ(registrations(*run.hotKeys),
                  (QList<FakeGlobalHotKeys::Registration> { { quint16(controlOptionY.keyCode), controlOptionY.modifiers } }));
        EXPECT_EQ(shown.last(), controlOptionY.menuKeySequence(run.keyboardLayout.get()));
        EXPECT_FALSE(shown.last().isEmpty());
    }
}

// A press reads the selection of the application in front, tidies it through the
// backend and leaves the result on the clipboard; the HUD's undo puts the clipboard back.
TEST_F(AppTidyTest, APressTidiesTheSelectionOfTheFrontApplicationAndTheHUDUndoesIt)
{
    app.storeSignedInSession(true, false);
    app.frontmost = runningApp(41, QStringLiteral("Editor"));
    app.selection = sloppy;
    app.pasteboard->copyTextByUser(QStringLiteral("what the user had"));
    ASSERT_TRUE(app.launch());
    app.delegate->hud().setPointerLocator([] { return QPoint(100, 100); });

    pressTidyKey();
    ASSERT_TRUE(app.spinUntil([&] { return app.delegate->hud().state() == HUDState::tidied(); }))
        << app.delegate->hud().state().caseName().toStdString();
    EXPECT_TRUE(app.log->contains(QStringLiteral("selection.read:Editor"))) << app.log->calls().join(", ").toStdString();
    EXPECT_EQ(backend.lastRequest("api/rewrite")->json().object().value("text").toString(), sloppy);
    EXPECT_EQ(app.pasteboard->text(), tidied);

    HUDButton* undo = nullptr;
    for (HUDButton* button : app.delegate->hud().panel()->view()->buttons()) {
        if (button->text() == QStringLiteral("Undo"))
            undo = button;
    }
    ASSERT_NE(undo, nullptr);
    QTest::mouseClick(undo, Qt::LeftButton, {}, undo->rect().center());
    app.auth.scheduler.runPending();
    EXPECT_EQ(app.pasteboard->text(), QStringLiteral("what the user had"));
}

// The tidy needs a signed-in, authorized user and a backend: without either a press
// shows the sign-in text and reads nothing.
TEST_F(AppTidyTest, WithoutAnAccountOrABackendAPressReadsNothing)
{
    struct Case {
        const char* name;
        bool signedIn;
        bool backendKnown;
    };
    for (const Case& c : { Case { "signed out", false, true }, Case { "no backend URL", true, false } }) {
        SCOPED_TRACE(c.name);
        AppHarness run;
        if (c.signedIn)
            run.storeSignedInSession(true, false);
        if (!c.backendKnown)
            run.baseURL.reset();
        run.selection = sloppy;
        ASSERT_TRUE(run.launch());
        run.delegate->hud().setPointerLocator([] { return QPoint(100, 100); });
        // A signed-out launch holds no keys: the menu's command is the way in.
        run.delegate->runClipboardTidy();
        run.auth.scheduler.runPending();
        const auto* error = run.delegate->hud().state().as<HUDState::Error>();
        ASSERT_NE(error, nullptr) << run.delegate->hud().state().caseName().toStdString();
        EXPECT_EQ(error->text, localized(QStringLiteral("tidy.error.signIn")));
        EXPECT_FALSE(run.log->calls().join(',').contains(QStringLiteral("selection.read")));
    }
}

// A press runs the tidy command the menu installed (with its sign-in check) when there
// is one.
TEST_F(AppTidyTest, APressRunsTheInstalledTidyCommand)
{
    app.storeSignedInSession(true, false);
    app.make();
    int commands = 0;
    app.delegate->setTidyCommand([&] { ++commands; });
    ASSERT_TRUE(app.launch());
    pressTidyKey();
    EXPECT_EQ(commands, 1);
    EXPECT_FALSE(app.log->calls().join(',').contains(QStringLiteral("selection.read")));
}

// A stored tidy shortcut on a dictation trigger's key, or on the copy-latest chord, is
// never held: the trigger keeps its key, the log says why and the stored list stays as
// it is. Through the keys screen such a shortcut is dropped with the screen's message.
TEST_F(AppTidyTest, AStoredShortcutOnATriggersKeyIsNeverHeld)
{
    std::shared_ptr<TestLogSink> sink = TestLogSink::install();
    app.storeSignedInSession(true, false);
    const TidyShortcut onTrigger { 38, kControlOption };
    StoredEngineSettings::saveTriggers(
        { TriggerKind::defaultTriggers().first(), TriggerKind::key(38, kControlOption, DictationMode::english) },
        *app.auth.defaults);
    const QList<TidyShortcut> stored { onTrigger, TidyShortcut::reserved(), controlOptionT };
    TidyShortcut::saveAll(stored, *app.auth.defaults);
    QList<QKeySequence> shown;
    app.make();
    app.keyboardLayout->setKeyName(quint16(controlOptionT.keyCode), QStringLiteral("T"));
    app.delegate->setTidyKeyDisplay([&](const QKeySequence& key) { shown.append(key); });
    ASSERT_TRUE(app.launch());

    EXPECT_EQ(registrations(*app.hotKeys),
              (QList<FakeGlobalHotKeys::Registration> { { quint16(controlOptionT.keyCode), controlOptionT.modifiers } }));
    EXPECT_EQ(sink->lines("app").filter(QStringLiteral("tidy_hotkey_collides")).size(), 2);
    EXPECT_TRUE(sink->lines("app").contains(QStringLiteral("tidy_hot_keys requested=3 failed=2")))
        << sink->lines("app").join('\n').toStdString();
    EXPECT_EQ(TidyShortcut::loadAll(*app.auth.defaults), stored) << "the launch changes nothing stored";
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), controlOptionT.menuKeySequence(app.keyboardLayout.get()));

    OnboardingModel& model = app.delegate->onboardingModel();
    model.reloadStoredSettings();
    model.applyTidyShortcuts();
    EXPECT_EQ(model.tidyKeys(), QList<TidyShortcut> { controlOptionT });
    EXPECT_EQ(model.keyMessage(), localized(QStringLiteral("settings.tidy.taken")));
    EXPECT_EQ(TidyShortcut::loadAll(*app.auth.defaults), QList<TidyShortcut> { controlOptionT });
}

// A trigger moved off a stored shortcut's key frees it: the tidy layer holds it again.
TEST_F(AppTidyTest, ATriggerMovedOffAShortcutsKeyLetsTheShortcutBeHeld)
{
    app.storeSignedInSession(true, false);
    const TidyShortcut controlOptionJ { 38, kControlOption };
    StoredEngineSettings::saveTriggers({ TriggerKind::key(38, kControlOption, DictationMode::bilingual) },
                                       *app.auth.defaults);
    TidyShortcut::saveAll({ controlOptionJ }, *app.auth.defaults);
    ASSERT_TRUE(app.launch());
    EXPECT_TRUE(app.hotKeys->registered().isEmpty());
    StoredEngineSettings::saveTriggers(TriggerKind::defaultTriggers(), *app.auth.defaults);
    app.auth.scheduler.runPending();
    EXPECT_EQ(registrations(*app.hotKeys),
              (QList<FakeGlobalHotKeys::Registration> { { quint16(controlOptionJ.keyCode), controlOptionJ.modifiers } }));
}
