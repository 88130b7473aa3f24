// Starting hands-free dictation from the desktop: the intent, the StartDictation() bus
// call from another process, the start launcher and the commands' launchers.
#include "../ShellTestSupport.h"

#include "LocalMeetingEngine/support/AwaitTask.h"
#include "Pelmor_Voice/HandsFreeCommand.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StartDictationIntent.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeLauncherStore.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSettingsLauncher.h"
#include "Platform/linux/DBusSingleInstance.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh language scope, a fake clock, a bridge on that clock and a fake launcher
// store. The store is attached to the bridge only where a test calls setLauncherStore.
class StartDictationTest : public ::testing::Test {
protected:
    ShellTestSupport::LanguageScope language;
    FakeClock clock;
    HandsFreeCursorBridge bridge { clock };
    std::shared_ptr<FakeLauncherStore> launchers = std::make_shared<FakeLauncherStore>();
};

// Canonical decomposition (form D) splits precomposed characters such as Hangul syllables into
// their parts. The result looks the same but differs code point by code point, which lets the
// tests check that name matching does not depend on the normal form.
QString decomposed(const QString& text)
{
    return text.normalized(QString::NormalizationForm_D);
}

} // namespace

TEST_F(StartDictationTest, TheIntentRecordsItsTriggerWithOrWithoutAShell)
{
    // No onTrigger is set yet, so perform can only record: the bridge still keeps the source and a
    // time.
    StartDictationIntent::perform(bridge);
    EXPECT_EQ(bridge.lastTriggerSource(), std::optional<QString>("app_intent"));
    EXPECT_TRUE(bridge.lastTriggeredAt().has_value());

    QStringList sources;
    // The callback reads the bridge state from inside itself, which pins the order of steps: the
    // source is stored first, and the callback is called after that.
    bridge.onTrigger = [&](const QString& source) {
        EXPECT_EQ(bridge.lastTriggerSource(), std::optional<QString>(source)) << "recorded before it is passed on";
        sources.append(source);
    };
    StartDictationIntent::perform(bridge);
    EXPECT_EQ(sources, QStringList { "app_intent" });

    // The first element counts as the program name and the option must match exactly, so a lone
    // "--start-dictation" or one with a "=1" suffix is not a request.
    EXPECT_TRUE(StartDictationIntent::isRequested({ "pelmor-voice", "--verbose", "--start-dictation" }));
    EXPECT_FALSE(StartDictationIntent::isRequested({ "--start-dictation" })) << "the program's own name is no option";
    EXPECT_FALSE(StartDictationIntent::isRequested({ "pelmor-voice", "--start-dictation=1" }));
}

// Another program of the session calls StartDictation() on the running copy's name.
TEST_F(StartDictationTest, TheBusCallFromAnotherProcessStartsDictation)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
        GTEST_SKIP() << "no session bus or dbus-send (scripts/test starts a bus)";
    // A fresh UUID suffix makes the bus name unique to this run, so no copy left on the bus by
    // another run can already own it and make this claim come back secondary.
    const QString name = QStringLiteral("ca.pelmorable.test_start_") + QUuid::createUuid().toString(QUuid::Id128);
    FakeScheduler scheduler;
    DBusSingleInstance instance(name, bus);
    instance.setStartDictationHandler([this] { StartDictationIntent::perform(bridge); });
    // The claim runs as a task on the fake scheduler. waitUntil polls it for up to 5 s of real
    // time, because the answer comes from the bus daemon rather than from virtual time.
    auto claim = TaskHandle<SingleInstance::Claim>::spawn(scheduler, [&](CancellationToken) { return instance.claim(); });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return claim.isFinished(); }, 5000));
    ASSERT_EQ(claim.finishedValue(), SingleInstance::Claim::primary);

    // Each call runs dbus-send as a separate process, so the method call truly arrives over the
    // session bus from another peer. With --print-reply, dbus-send waits for the reply, and a zero
    // exit code means the call returned without an error.
    auto call = [&] {
        QProcess send;
        send.start(QStringLiteral("dbus-send"), { QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                  QStringLiteral("--dest=") + name, QStringLiteral("/Instance"),
                                                  QStringLiteral("ca.pelmorable.PelmorVoice.Instance.StartDictation") });
        EXPECT_TRUE(send.waitForStarted(5000));
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return send.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
    };
    // Without the shell's closure the call only records the trigger.
    call();
    // The bus handler runs the same intent as the in-process path, so a bus call records
    // "app_intent" and no source of its own.
    EXPECT_EQ(bridge.lastTriggerSource(), std::optional<QString>("app_intent"));

    QStringList sources;
    bridge.onTrigger = [&](const QString& source) { sources.append(source); };
    call();
    EXPECT_EQ(sources, QStringList { "app_intent" });
}

TEST_F(StartDictationTest, TheInstalledCheckFollowsTheNameRule)
{
    const QString korean = HandsFreeCursorBridge::startShortcutKoreanName();
    // Each case pairs the text of a shortcut listing with whether it shows the start launcher. The
    // name counts in any letter case, with a trailing number, in either Unicode form, or on one
    // line among others with blank padding. The bare product name, a generic phrase and a command
    // launcher's name do not count, and neither does an empty listing.
    const QList<std::pair<QString, bool>> cases {
        { QStringLiteral("start pelmor roduv"), true },
        { QStringLiteral("Start Pelmor Roduv 2"), true },
        { QStringLiteral("Pelmor Roduv Dictation"), true },
        { korean, true },
        { decomposed(korean), true },
        { QStringLiteral("Notes\n  Start Pelmor Roduv  \n"), true },
        { QStringLiteral("Pelmor Roduv"), false },
        { QStringLiteral("Start dictation"), false },
        { QStringLiteral("Pelmor Roduv 0F8FAD5B"), false },
        { QString(), false },
    };
    // Guards the test itself: if decomposition left the name unchanged, the decomposed case would
    // repeat the composed one and prove nothing.
    ASSERT_NE(decomposed(korean), korean);
    for (const auto& [listOutput, installed] : cases)
        EXPECT_EQ(HandsFreeCursorBridge::isStartShortcutInstalled(listOutput), installed) << listOutput.toStdString();
}

TEST_F(StartDictationTest, TheShippedStartLauncherIsFoundInEitherPlaceForEitherLanguage)
{
    // With no folder given, the lookup uses the launcher shipped in the application's resources.
    ASSERT_TRUE(HandsFreeCursorBridge::shippedStartShortcutURL(false).has_value()) << "shipped in the resources";

    QTemporaryDir root;
    // An empty folder has no launchers subfolder, so nothing is found there.
    EXPECT_FALSE(HandsFreeCursorBridge::shippedStartShortcutURL(false, root.path()).has_value());
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("launchers")));
    // Only the Korean file exists, and it is returned for both languages: when the requested
    // language's launcher is missing, the other one is used. The file is empty, because only its
    // presence is looked at.
    const QString onlyKorean = root.filePath(QStringLiteral("launchers/start-dictation-ko.desktop"));
    QFile file(onlyKorean);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(HandsFreeCursorBridge::shippedStartShortcutURL(true, root.path()), std::optional<QString>(onlyKorean));
    EXPECT_EQ(HandsFreeCursorBridge::shippedStartShortcutURL(false, root.path()), std::optional<QString>(onlyKorean));
}

TEST_F(StartDictationTest, InstallingWritesTheLanguagesLauncherAndShowsItWithoutRunningIt)
{
    bridge.setLauncherStore(launchers);
    // The order English, Korean, English checks that each language keeps a single launcher, with a
    // second install of the same language replacing the first.
    for (const bool korean : { false, true, false }) {
        EXPECT_TRUE(awaitTask(bridge.installStartShortcut(korean)));
        const LauncherStore::Spec& spec = launchers->made.constLast();
        EXPECT_EQ(spec.name, korean ? HandsFreeCursorBridge::startShortcutKoreanName()
                                    : HandsFreeCursorBridge::startShortcutEnglishName());
        EXPECT_EQ(spec.arguments, QStringList { "--start-dictation" });
        EXPECT_TRUE(spec.templateText.contains("Icon=")) << "the shipped launcher is its template";
        EXPECT_EQ(launchers->revealed.constLast().name, spec.name);
    }
    // Three installs leave two launchers, because the second English install replaced the first.
    EXPECT_EQ(awaitTask(bridge.listShortcuts()).size(), 2) << "installing again replaces the language's launcher";

    // Nothing shipped: nothing is written. A write that fails: false, nothing shown.
    QTemporaryDir empty;
    // Counts are taken before each failing call, so each failure is checked as adding no entry.
    const qsizetype made = launchers->made.size();
    // The empty folder holds no shipped launcher, so installing returns false before anything
    // reaches the store.
    EXPECT_FALSE(awaitTask(bridge.installStartShortcut(false, empty.path())));
    EXPECT_EQ(launchers->made.size(), made);
    // failMake makes the store's write fail. The unchanged reveal count shows that a launcher
    // which failed to be written is not shown.
    launchers->failMake = true;
    const qsizetype revealed = launchers->revealed.size();
    EXPECT_FALSE(awaitTask(bridge.installStartShortcut(false)));
    EXPECT_EQ(launchers->revealed.size(), revealed);

    // Without a store, installing reports false and listing yields an empty list instead of
    // throwing.
    HandsFreeCursorBridge withoutStore { clock };
    EXPECT_FALSE(awaitTask(withoutStore.installStartShortcut(false)));
    EXPECT_TRUE(awaitTask(withoutStore.listShortcuts()).isEmpty());
}

TEST_F(StartDictationTest, OpeningPicksTheInterfaceLanguagesStartLauncher)
{
    bridge.setLauncherStore(launchers);
    awaitTask(bridge.openInstalledStartShortcut());
    EXPECT_TRUE(launchers->revealed.isEmpty()) << "nothing installed, nothing shown";

    // Three launchers are added: a command's, the English start launcher, and a Korean start
    // launcher whose name is stored decomposed. Finding the Korean one therefore depends on the
    // form-insensitive name check.
    launchers->add(QStringLiteral("a-other"), QStringLiteral("Pelmor Roduv 0F8FAD5B"));
    launchers->add(QStringLiteral("start-dictation"), HandsFreeCursorBridge::startShortcutEnglishName());
    launchers->add(QStringLiteral("start-dictation-ko"), decomposed(HandsFreeCursorBridge::startShortcutKoreanName()));
    awaitTask(bridge.openInstalledStartShortcut());
    ASSERT_EQ(launchers->revealed.size(), 1);
    // With the interface in English, only the English start launcher is shown; neither the
    // command's nor the Korean one is.
    EXPECT_EQ(launchers->revealed.constLast().name, HandsFreeCursorBridge::startShortcutEnglishName());

    // After the switch to Korean, the Korean launcher is picked even though its stored name is in
    // the decomposed form.
    setUILanguage(QStringLiteral("ko"));
    awaitTask(bridge.openInstalledStartShortcut());
    ASSERT_EQ(launchers->revealed.size(), 2);
    EXPECT_TRUE(launchers->revealed.constLast().path.endsWith(QStringLiteral("start-dictation-ko.desktop")));

    // openShortcut looks a launcher up by its name. The unknown name shows nothing, which leaves
    // the count at three.
    awaitTask(bridge.openShortcut(QStringLiteral("Pelmor Roduv 0F8FAD5B")));
    EXPECT_TRUE(launchers->revealed.constLast().path.endsWith(QStringLiteral("a-other.desktop")));
    awaitTask(bridge.openShortcut(QStringLiteral("missing")));
    EXPECT_EQ(launchers->revealed.size(), 3);
}

TEST_F(StartDictationTest, ACommandsLauncherRunsItsWakeLinkRebuiltFromTheID)
{
    HandsFreeCommand command;
    // A fixed ID makes the derived launcher id predictable: "command-" followed by the lowercase
    // UUID.
    command.id = QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    awaitTask(HandsFreeCommand::makeSignedShortcut(*launchers, QStringLiteral("Pelmor Roduv 0F8FAD5B"), command.wakeURL()));
    ASSERT_EQ(launchers->made.size(), 1);
    EXPECT_EQ(launchers->made.constFirst().id, QStringLiteral("command-0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(launchers->made.constFirst().arguments, QStringList { command.wakeURL() });

    // Every link that is not exactly this command's wake link is refused with
    // LauncherStore::Error, and none is written. The cases are a web link, a wake link of another
    // kind, the command's link with an extra path part, and an empty string.
    for (const QString& link : { QStringLiteral("https://example.com/"), QStringLiteral("pelmorvoice://wake/cursor"),
                                 command.wakeURL() + QStringLiteral("/x"), QString() })
        EXPECT_THROW(awaitTask(HandsFreeCommand::makeSignedShortcut(*launchers, QStringLiteral("n"), link)),
                     LauncherStore::Error)
            << link.toStdString();
    EXPECT_EQ(launchers->made.size(), 1);
}

TEST_F(StartDictationTest, KeyboardShortcutSettingsOpenOnGnomeAndKdeAndAreAHelpTextElsewhere)
{
    // GNOME opens gnome-control-center on its keyboard panel and KDE opens the kcm_keys module.
    // Any other desktop gets no program and only a help text key.
    EXPECT_EQ(keyboardShortcutSettingsLink(DesktopKind::gnome).program, QStringLiteral("gnome-control-center"));
    EXPECT_EQ(keyboardShortcutSettingsLink(DesktopKind::gnome).arguments, QStringList { "keyboard" });
    EXPECT_EQ(keyboardShortcutSettingsLink(DesktopKind::kde).arguments, QStringList { "kcm_keys" });
    const SettingsLink other = keyboardShortcutSettingsLink(DesktopKind::other);
    EXPECT_FALSE(other.opensSettings());
    // The test treats a localized text equal to its key as a missing text, so inequality shows
    // that a translation exists in each language.
    EXPECT_NE(localized(other.helpKey), other.helpKey) << "the help text exists";
    setUILanguage(QStringLiteral("ko"));
    EXPECT_NE(localized(other.helpKey), other.helpKey);

    // The variable is saved so that it can be restored at the end. openVocalShortcutsSettings
    // picks the desktop from it: "KDE" launches systemsettings, while "openbox" falls to the
    // other-desktop case, returns false and launches nothing, so exactly one launch is recorded.
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    FakeSettingsLauncher launcher;
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_TRUE(openVocalShortcutsSettings(launcher));
    qputenv("XDG_CURRENT_DESKTOP", "openbox");
    EXPECT_FALSE(openVocalShortcutsSettings(launcher));
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    EXPECT_EQ(launcher.launches(), (QList<QStringList> { { "systemsettings", "kcm_keys" } }));
}
