// The copy-latest shortcut with the real input tap on the test's X server: XTest keys
// as the user's keyboard, another application holding the focus, the menu's own copy
// command, and the clipboard read back by another client.
// GoogleTest first and Xlib last: Xlib's macros (None, Bool) would break their headers.
#include <gtest/gtest.h>

#include "AppSession.h"
#include "ClipboardMenuCommands.h"
#include "DesktopWindows.h"
#include "HeldKey.h"

#include "Pelmor_Voice/CopyLatestMonitor.h"
#include "Platform/QtScheduler.h"
#include "Platform/SharedInputEventTap.h"
#include "Platform/SystemClock.h"
#include "Platform/linux/X11InputEventTap.h"
#include "Platform/linux/X11KeyCodes.h"
#include "Platform/linux/X11SyntheticKeyboard.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QRasterWindow>
#include <QStandardPaths>

#include <memory>

// Xlib last: its macros (None, Bool, KeyPress) would break the Qt headers.
#include "support/X11TestClient.h"

#include <X11/keysym.h>

namespace {

using DesktopWindows::clipboardSeenByAnotherClient;

// The other application: a focused text field in a process of its own that reports the
// key presses it receives ("key <X key code> <state>").
class KeyTarget {
public:
    KeyTarget()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(PV_KEY_TARGET_APP));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_pending += m_process.readAllStandardOutput();
            for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
                m_lines.append(m_pending.left(end));
                m_pending.remove(0, end + 1);
            }
        });
    }
    ~KeyTarget()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    bool start()
    {
        m_process.start();
        return m_process.waitForStarted(5000)
            && TestEnvironment::waitUntil([this] { return m_lines.contains("ready"); }, 10000);
    }
    // The presses of X key code `code` seen so far, each with its modifier state.
    QList<unsigned> pressesOf(int code) const
    {
        QList<unsigned> states;
        for (const QByteArray& line : m_lines) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "key" && parts[1].toInt() == code)
                states.append(parts[2].toUInt());
        }
        return states;
    }

private:
    QProcess m_process;
    QByteArray m_pending;
    QList<QByteArray> m_lines;
};

// One of the program's own windows, counting the key presses that reach it.
class OwnWindow : public QRasterWindow {
public:
    QList<int> pressedKeys;

protected:
    void keyPressEvent(QKeyEvent* event) override { pressedKeys.append(int(event->nativeScanCode())); }
};

constexpr unsigned kControlMask = 1u << 2;
constexpr unsigned kMod1Mask = 1u << 3;

class CopyLatestShortcut : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "needs xclip to read the clipboard as another client";
        client = std::make_unique<X11TestClient>(qgetenv("DISPLAY"));
        ASSERT_TRUE(client->isOpen());
        vCode = client->keyCode(XK_v);
        menu = std::make_unique<ClipboardMenuCommands>();
        monitor = std::make_unique<CopyLatestMonitor>(
            QtScheduler::main(), taps.makeTap(),
            [](const QKeyEvent& event) { return X11KeyCodes::keyDownOf(event.nativeScanCode(), event.nativeModifiers()); },
            [this] {
                ++copies;
                menu->commands.copyLatestTranscript();
            });
        ASSERT_TRUE(monitor->install());
        // Something of another kind on the clipboard before each test.
        menu->pasteboard.writeText(QStringLiteral("before"));
    }

    void remember(const QString& text)
    {
        QCoro::waitFor(menu->recent.record(DeliveryRecord(QUuid::createUuid().toString(), text, DictationMode::bilingual,
                                                          std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc(),
                                                          DeliveryOutcome::pasted)));
    }

    // The user's chord: the modifiers down in order, V pressed and released, then up again.
    void chord(std::initializer_list<KeySym> modifiers)
    {
        for (KeySym modifier : modifiers)
            client->key(modifier, true);
        client->tap(XK_v);
        for (auto modifier = std::rbegin(modifiers); modifier != std::rend(modifiers); ++modifier)
            client->key(*modifier, false);
    }

    // Waits until `count` copies ran; the tap's events arrive in order, so a copy also
    // means every key before it was judged.
    bool copiesReach(int count) { return TestEnvironment::waitUntil([&] { return copies >= count; }, 5000); }

    std::unique_ptr<X11TestClient> client;
    int vCode = 0;
    std::unique_ptr<ClipboardMenuCommands> menu;
    SharedInputEventTap taps { [] { return std::make_unique<X11InputEventTap>(SystemClock::shared()); } };
    std::unique_ptr<CopyLatestMonitor> monitor;
    int copies = 0;
};

} // namespace

TEST_F(CopyLatestShortcut, CopiesTheLatestTranscriptWhileAnotherApplicationKeepsTheKeys)
{
    KeyTarget target;
    ASSERT_TRUE(target.start());
    remember(QStringLiteral("older words"));
    remember(QStringLiteral("안녕 latest words"));

    chord({ XK_Control_L, XK_Alt_L });
    ASSERT_TRUE(copiesReach(1));
    EXPECT_EQ(clipboardSeenByAnotherClient(), QStringLiteral("안녕 latest words"));
    EXPECT_EQ(menu->huds, (QList<HUDState> { HUDState::copied() }));

    // The focused application got the chord as well: nothing was taken from it.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !target.pressesOf(vCode).isEmpty(); }, 5000));
    const unsigned state = target.pressesOf(vCode).first();
    EXPECT_EQ(state & (kControlMask | kMod1Mask), kControlMask | kMod1Mask);
    EXPECT_EQ(copies, 1);
}

TEST_F(CopyLatestShortcut, ShiftCapsLockAndHeldChordsDoNotCopyAgain)
{
    KeyTarget target;
    ASSERT_TRUE(target.start());
    remember(QStringLiteral("words"));

    chord({ XK_Control_L, XK_Alt_L, XK_Shift_L });
    chord({ XK_Control_L, XK_Super_L, XK_Alt_L });
    client->tap(XK_Caps_Lock);
    chord({ XK_Control_L, XK_Alt_L });
    client->tap(XK_Caps_Lock);
    chord({ XK_Alt_R, XK_Control_R }); // the right-hand keys count the same
    ASSERT_TRUE(copiesReach(1));

    // Held: V pressed, pressed again without a release as the key repeats, then released.
    client->key(XK_Control_L, true);
    client->key(XK_Alt_L, true);
    client->key(XK_v, true);
    client->key(XK_v, true);
    client->key(XK_v, false);
    client->key(XK_Alt_L, false);
    client->key(XK_Control_L, false);
    chord({ XK_Control_L, XK_Alt_L });
    ASSERT_TRUE(copiesReach(3));
    EXPECT_EQ(copies, 3);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return target.pressesOf(vCode).size() >= 6; }, 5000))
        << "every chord still reached the focused application";
}

TEST_F(CopyLatestShortcut, ThePastersOwnVNeverCopiesEvenUnderAHeldControlAndAlt)
{
    remember(QStringLiteral("words"));
    X11SyntheticKeyboard keyboard(QtScheduler::main());
    ASSERT_TRUE(keyboard.isAvailable());
    {
        // The user holds Control and Alt as the paste goes out: the paster lifts Alt (its
        // own release, which the tap does not see) and presses V under the user's Control.
        HeldKey control("Control_L");
        HeldKey alt("Alt_L");
        ASSERT_TRUE(control.isHeld() && alt.isHeld());
        QCoro::waitFor(keyboard.sendPaste(SyntheticKeyboard::PasteChord::controlV));
    }
    chord({ XK_Control_L, XK_Alt_L });
    ASSERT_TRUE(copiesReach(1));
    EXPECT_EQ(copies, 1) << "only the user's chord copied";
}

TEST_F(CopyLatestShortcut, InOurOwnWindowTheChordCopiesAndTheWindowNeverSeesIt)
{
    remember(QStringLiteral("own window words"));
    OwnWindow window;
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return window.isActive(); }, 5000));

    chord({ XK_Control_L, XK_Alt_L });
    client->tap(XK_a);
    const int aCode = client->keyCode(XK_a);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return window.pressedKeys.contains(aCode); }, 5000));
    ASSERT_TRUE(copiesReach(1));
    EXPECT_EQ(copies, 1) << "one copy: the tap's, not a second one from the window";
    EXPECT_FALSE(window.pressedKeys.contains(vCode));
    EXPECT_EQ(clipboardSeenByAnotherClient(), QStringLiteral("own window words"));
}

TEST_F(CopyLatestShortcut, WithNoRecentTranscriptTheClipboardStaysAsItWas)
{
    KeyTarget target;
    ASSERT_TRUE(target.start());
    chord({ XK_Control_L, XK_Alt_L });
    ASSERT_TRUE(copiesReach(1));
    EXPECT_EQ(clipboardSeenByAnotherClient(), QStringLiteral("before"));
    EXPECT_TRUE(menu->huds.isEmpty());
}

#if defined(PV_APP_EXECUTABLE)

// The program itself with the stand-in engine: the shortcut does not need the engine.
TEST(CopyLatestShortcutInTheProgram, CopiesWithTheStandInEngineWhileAnotherApplicationHasTheFocus)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "needs an X display and xclip (run under scripts/test)";
    AppSession session;
    QString whyNot;
    if (!session.start(&whyNot))
        GTEST_SKIP() << "no private session: " << whyNot.toStdString();

    // A recent transcript an earlier run left.
    ASSERT_TRUE(QDir().mkpath(session.applicationSupportFolder()));
    const DeliveryRecord record(QStringLiteral("R1"), QStringLiteral("지난 받아쓰기 last words"), DictationMode::bilingual,
                                std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc(), DeliveryOutcome::pasted);
    QFile file(session.applicationSupportFolder() + QLatin1Char('/') + RecentTranscripts::fileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonArray { record.toJson() }).toJson());
    file.close();

    AppSession::Program program(session.programEnvironment(), { QStringLiteral("--mock-engine") });
    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: launch_finished"), 20000)) << program.log().toStdString();
    EXPECT_EQ(program.lines(QStringLiteral("app info: copy_latest_shortcut_installed tap=true")).size(), 1);

    KeyTarget target;
    ASSERT_TRUE(target.start());
    X11TestClient client(qgetenv("DISPLAY"));
    ASSERT_TRUE(client.isOpen());
    client.key(XK_Control_L, true);
    client.key(XK_Alt_L, true);
    client.tap(XK_v);
    client.key(XK_Alt_L, false);
    client.key(XK_Control_L, false);

    ASSERT_TRUE(program.waitForLine(QStringLiteral("app info: copy_latest_shortcut_pressed"), 5000))
        << program.log().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] { return clipboardSeenByAnotherClient() == QStringLiteral("지난 받아쓰기 last words"); }, 5000));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !target.pressesOf(client.keyCode(XK_v)).isEmpty(); }, 5000));
    EXPECT_EQ(program.terminate(), std::optional<int>(0));
}

#endif
