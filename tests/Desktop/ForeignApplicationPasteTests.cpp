// Delivery into applications nobody here wrote: GTK 3 text views and entries, a GTK 3
// password entry, a VTE terminal, xterm, and a Qt window with a GTK 3 application open
// behind it. Each runs on the test's own display with openbox, over the run's
// accessibility bus; what arrived is read back without our reader (a saved file, the
// dialog's output, a recorder behind the terminal's pty).
#include "DeliveryStackTest.h"
#include "ForeignApplication.h"
#include "MainLoopTask.h"
#include "WindowManager.h"
#include "PasteTargetProcess.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Check = EnginePaster::Check;
using InsertResult = EnginePaster::InsertResult;

// Mixes Hangul, ASCII, a dash, accented letters and an emoji, so every delivery path must carry
// multi-byte UTF-8, including a character outside the basic plane.
const QString spoken = QStringLiteral("안녕하세요 hello — ünïcödé 🎉");

// The longest an insertion may take: the trust check, the focus check and two field
// reads, each bounded, and the chord.
constexpr qint64 insertBoundMs = 2500;

// Runs a command line tool without blocking the event loop, which serves our clipboard.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(3000))
        return std::nullopt;
    // A tool that runs past 5 s is killed and treated like a failed start or a non-zero exit:
    // callers see either nullopt or the tool's whole standard output.
    if (!TestEnvironment::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 5000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QByteArray samplePng()
{
    // A 4x3 image with one half-transparent pixel. It is rebuilt at each call, and comparisons
    // rely on the same image encoding to the same bytes each time.
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 90, 255));
    image.setPixelColor(1, 1, QColor(10, 220, 30, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::optional<QByteArray> fileContents(const QString& path)
{
    QFile file(path);
    // An unopenable file gives nullopt, which callers turn into empty with value_or.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

class ForeignApplicationPaste : public DeliveryStackTest {
protected:
    void SetUp() override
    {
        // Skips rather than fails without an X display on the xcb platform or without the window
        // manager, since capture and key chords need both.
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        if (!windowManager.start())
            GTEST_SKIP() << "needs openbox (scripts/install-deps)";
        buildDeliveryStack(8000);
    }

    // Starts `application` unless its package is missing, and waits for its window to
    // have the focus.
    bool startInFront(ForeignApplication& application, const QString& program)
    {
        // A missing program returns false so the test skips. A failed start only records a failure
        // and still goes on to the focus wait, which then times out.
        if (!ForeignApplication::isInstalled(program))
            return false;
        EXPECT_TRUE(application.start()) << program.toStdString();
        return waitForFront(application.processID());
    }

    // The window manager may keep a new window from taking the focus (it guards against
    // focus stealing): after a while the window is activated as a user's click would.
    bool waitForFront(qint64 processID)
    {
        // Front means the workspace's frontmost application has the same process ID; a null front
        // never matches.
        auto inFront = [&] {
            const auto front = workspace->frontmostApplication();
            return front && front->processID == processID;
        };
        if (TestEnvironment::waitUntil(inFront, 3000))
            return true;
        // The tool's own result is ignored. Only the second wait, up to 7 s more (10 s in all),
        // decides.
        runTool(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--pid"), QString::number(processID),
                                             QStringLiteral("--onlyvisible"), QStringLiteral("windowactivate") });
        return TestEnvironment::waitUntil(inFront, 7000);
    }

    // The user's clipboard: text and a PNG image, as one item.
    PasteboardSnapshot userClipboard()
    {
        // One item with two representations, so a test can check that the restored clipboard still
        // offers the image as well as the text.
        return PasteboardSnapshot { { {
            { QStringLiteral("text/plain;charset=utf-8"), QByteArray("previous words") },
            { QStringLiteral("image/png"), samplePng() },
        } } };
    }

    // Captures the target as a key press would; with `needsElement`, until the focused
    // element shows on the bus (an application registers a moment after its window).
    EnginePaster::Target capture(bool needsElement)
    {
        EnginePaster::Target captured;
        // Each poll captures afresh on the main loop, so the last capture is the one returned. A
        // capture that gives nothing becomes an empty Target.
        TestEnvironment::waitUntil(
            [&] {
                captured = awaitOnMainLoop<EnginePaster::Target>([this] { return paster->captureTarget(); })
                                     .value_or(EnginePaster::Target {});
                return !needsElement || captured.element.has_value();
            },
            needsElement ? 10000 : 1);
        return captured;
    }

    // One insert's result: the synchronous answer (refused with "no answer" when the main loop
    // gave none), the Check passed later to the completion, and the time taken by the insert call
    // alone.
    struct Delivery {
        InsertResult answer = InsertResult::refused(QStringLiteral("no answer"));
        std::optional<Check> outcome;
        qint64 insertMs = 0;
    };

    Delivery deliver(const QString& text, const EnginePaster::Target& into)
    {
        Delivery delivery;
        // The completion writes into delivery. An outcome is only waited for after a Pasted
        // answer; refused or secure-field answers return at once with no outcome.
        const EnginePaster::Completion completion = [&delivery](Check check) { delivery.outcome = check; };
        QElapsedTimer clock;
        clock.start();
        const std::optional<InsertResult> answer
            = awaitOnMainLoop<InsertResult>([&] { return paster->insert(text, into, completion); });
        // insertMs covers only the synchronous insert, not the wait for the outcome, and that is
        // what insertBoundMs limits.
        delivery.insertMs = clock.elapsed();
        if (answer)
            delivery.answer = *answer;
        if (answer && answer->is<InsertResult::Pasted>())
            TestEnvironment::waitUntil([&] { return delivery.outcome.has_value(); }, 5000);
        return delivery;
    }

    // The clipboard as another client reads it: our restored PNG and text.
    bool clipboardServes(const QString& type, const QByteArray& data)
    {
        // Polls a separate clipboard client for up to 3 s until it returns exactly these bytes for
        // the type. A failed tool gives nullopt, which never compares equal.
        return TestEnvironment::waitUntil(
            [&] { return runTool(QStringLiteral("xclip"), { "-selection", "clipboard", "-t", type, "-o" }) == data; },
            3000);
    }

    bool pressKeys(const QString& keys)
    {
        // True only when the key tool exited normally with status 0.
        return runTool(QStringLiteral("xdotool"), { QStringLiteral("key"), keys }).has_value();
    }

    // Started in SetUp; tests skip when it cannot run.
    WindowManager windowManager;
};

} // namespace

TEST_F(ForeignApplicationPaste, Gtk3TextViewIsConfirmedAndTheClipboardRestored)
{
    ForeignApplication editor(QStringLiteral("mousepad"), {});
    const QString note = editor.path(QStringLiteral("note.txt"));
    // The file is created empty before start and passed as an argument, so the editor opens it and
    // a later save writes where the test can read it.
    QFile(note).open(QIODevice::WriteOnly);
    // --disable-server keeps this instance in its own process, so the focus check by its process
    // ID can match.
    editor.setArguments({ QStringLiteral("--disable-server"), note });
    if (!startInFront(editor, QStringLiteral("mousepad")))
        GTEST_SKIP() << "needs mousepad";
    // Seeds the user's clipboard so the test can show it comes back after the paste.
    pasteboard->restore(userClipboard());
    // With keeping off, a confirmed paste must put the user's clipboard back, and the checks below
    // depend on that.
    paster->setKeepTranscriptOnClipboard(false);

    const EnginePaster::Target into = capture(true);
    ASSERT_TRUE(into.element) << "the text view never showed on the accessibility bus";
    const Delivery delivery = deliver(spoken, into);
    ASSERT_EQ(delivery.answer, InsertResult::pasted());
    EXPECT_LT(delivery.insertMs, insertBoundMs);
    EXPECT_EQ(delivery.outcome, Check::confirmed);
    // Zero means the chord left no key or modifier held down on the display.
    EXPECT_EQ(displayKeysDown(), 0);

    // The image, not just the text, must come back, as an outside client reads it.
    EXPECT_TRUE(clipboardServes(QStringLiteral("image/png"), samplePng()));
    EXPECT_EQ(pasteboard->snapshot(), userClipboard());
    // Saving and reading the file shows what the editor really holds, without using our
    // accessibility reader.
    ASSERT_TRUE(pressKeys(QStringLiteral("ctrl+s")));
    // Waits until the save has written something before comparing.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !fileContents(note).value_or("").isEmpty(); }));
    // The editor may end the saved file with a line break of its own.
    EXPECT_EQ(fileContents(note).value_or("").trimmed(), spoken.toUtf8());
}

TEST_F(ForeignApplicationPaste, Gtk3EntryIsConfirmed)
{
    // The entry dialog prints the accepted text on standard output, where output() reads it.
    ForeignApplication dialog(QStringLiteral("zenity"), { QStringLiteral("--entry"), QStringLiteral("--text=Name") });
    if (!startInFront(dialog, QStringLiteral("zenity")))
        GTEST_SKIP() << "needs zenity";
    pasteboard->restore(userClipboard());
    paster->setKeepTranscriptOnClipboard(false);

    const EnginePaster::Target into = capture(true);
    ASSERT_TRUE(into.element);
    const Delivery delivery = deliver(spoken, into);
    ASSERT_EQ(delivery.answer, InsertResult::pasted());
    EXPECT_LT(delivery.insertMs, insertBoundMs);
    EXPECT_EQ(delivery.outcome, Check::confirmed);
    EXPECT_EQ(displayKeysDown(), 0);
    EXPECT_TRUE(clipboardServes(QStringLiteral("image/png"), samplePng()));

    // Return accepts the dialog; output(5000) waits up to 5 s for it to exit, and the spoken text
    // plus one newline is expected.
    ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
    EXPECT_EQ(dialog.output(5000), spoken.toUtf8() + "\n");
}

TEST_F(ForeignApplicationPaste, Gtk3PasswordEntryIsHeldAndNeverRead)
{
    ForeignApplication dialog(QStringLiteral("zenity"), { QStringLiteral("--password") });
    if (!startInFront(dialog, QStringLiteral("zenity")))
        GTEST_SKIP() << "needs zenity";
    pasteboard->restore(userClipboard());
    // An unchanged change count afterwards proves the clipboard was never touched for a password
    // field.
    const qint64 clipboardBefore = pasteboard->changeCount();

    const EnginePaster::Target into = capture(true);
    ASSERT_TRUE(into.element);
    const Delivery delivery = deliver(spoken, into);
    // A secure field is answered with secureField instead of a paste.
    EXPECT_EQ(delivery.answer, InsertResult::secureField());
    EXPECT_LT(delivery.insertMs, insertBoundMs);
    EXPECT_EQ(pasteboard->changeCount(), clipboardBefore);
    // Reads the field directly with a 0.3 bound: it must report a password field yet give no
    // value.
    const auto reading = awaitOnMainLoop<AccessibleFieldReading>(
        [&] { return reader->readField(*into.element, AccessibilityReader::Value, 0.3); });
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->isPassword);
    EXPECT_FALSE(reading->value);

    ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
    // Only a newline comes out, so nothing was typed into the password field.
    EXPECT_EQ(dialog.output(5000), QByteArray("\n"));
}

TEST_F(ForeignApplicationPaste, VteTerminalGetsTheTextWithoutAReturn)
{
    // The shell's end of the terminal records every byte it receives; echo stays on so
    // the terminal shows what arrived.
    ForeignApplication terminal(QStringLiteral("lxterminal"), {});
    const QString recorded = terminal.path(QStringLiteral("recorded"));
    // stty -icanon turns off line buffering, so cat receives bytes as they arrive without waiting
    // for a Return and writes them to the recorded file.
    terminal.setArguments({ QStringLiteral("--no-remote"), QStringLiteral("-e"),
                            QStringLiteral("sh -c 'stty -icanon; exec cat > %1'").arg(recorded) });
    if (!startInFront(terminal, QStringLiteral("lxterminal")))
        GTEST_SKIP() << "needs lxterminal";

    const EnginePaster::Target into = capture(true);
    ASSERT_TRUE(into.element);
    const Delivery delivery = deliver(spoken, into);
    ASSERT_EQ(delivery.answer, InsertResult::pasted());
    EXPECT_LT(delivery.insertMs, insertBoundMs);
    // Either outcome passes here; the recorded bytes are what matter.
    EXPECT_TRUE(delivery.outcome == Check::confirmed || delivery.outcome == Check::unconfirmed);
    EXPECT_EQ(displayKeysDown(), 0);
    // Equality with no trailing newline shows that no Return followed the text.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return fileContents(recorded).value_or("") == spoken.toUtf8(); }))
        << fileContents(recorded).value_or("(nothing)").toStdString();
}

TEST_F(ForeignApplicationPaste, XtermGetsTheTextTypedExactly)
{
    ForeignApplication terminal(QStringLiteral("xterm"), {});
    const QString recorded = terminal.path(QStringLiteral("recorded"));
    // stty raw -echo passes every byte through unchanged with no echo; -u8 runs the terminal in
    // UTF-8.
    terminal.setArguments({ QStringLiteral("-u8"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("stty raw -echo; exec cat > %1").arg(recorded) });
    if (!startInFront(terminal, QStringLiteral("xterm")))
        GTEST_SKIP() << "needs xterm";
    pasteboard->restore(userClipboard());

    // xterm is not accessible: nothing to read, the text is typed.
    const EnginePaster::Target into = capture(false);
    // With no element, capture must still name the application.
    ASSERT_TRUE(into.app);
    // A newline and "ls" are appended to see how a line break is typed into a terminal.
    const Delivery delivery = deliver(spoken + QStringLiteral("\nls"), into);
    ASSERT_EQ(delivery.answer, InsertResult::pasted());
    EXPECT_LT(delivery.insertMs, insertBoundMs);
    EXPECT_EQ(delivery.outcome, Check::unconfirmed);
    EXPECT_EQ(displayKeysDown(), 0);
    // A space must stand where the newline was, so the break never reaches the shell as a Return:
    // "…🎉\nls" arrives as "…🎉 ls".
    const QByteArray expected = (spoken + QStringLiteral(" ls")).toUtf8();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return fileContents(recorded).value_or("") == expected; }))
        << fileContents(recorded).value_or("(nothing)").toStdString();
    // Unconfirmed: the transcript is left for pasting by hand.
    EXPECT_TRUE(clipboardServes(QStringLiteral("UTF8_STRING"), (spoken + QStringLiteral("\nls")).toUtf8()));
}

TEST_F(ForeignApplicationPaste, QtWindowWithAGtk3ApplicationBehindIsConfirmed)
{
    // GTK 3 applications answer the bus on connections of their own; one open behind
    // the target must not stall or confuse the reads.
    ForeignApplication behind(QStringLiteral("mousepad"), { QStringLiteral("--disable-server") });
    if (!startInFront(behind, QStringLiteral("mousepad")))
        GTEST_SKIP() << "needs mousepad";
    // The Qt target starts after the GTK application and is brought to the front, so the GTK
    // application sits behind it.
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(waitForFront(target.processID()));
    pasteboard->restore(userClipboard());
    paster->setKeepTranscriptOnClipboard(false);

    const EnginePaster::Target into = capture(true);
    ASSERT_TRUE(into.element);
    const Delivery delivery = deliver(spoken, into);
    ASSERT_EQ(delivery.answer, InsertResult::pasted());
    EXPECT_LT(delivery.insertMs, insertBoundMs);
    EXPECT_EQ(delivery.outcome, Check::confirmed);
    EXPECT_EQ(displayKeysDown(), 0);
    // The target's own report of its field and its clipboard confirms the text and the restored
    // image, not our reader.
    EXPECT_TRUE(target.waitForText(spoken)) << target.lastText().toStdString();
    EXPECT_TRUE(target.waitForClipboard({ { QStringLiteral("image/png"), samplePng() } }));
}

TEST_F(ForeignApplicationPaste, AnApplicationThatNeverAnswersCostsOnlyTheBoundsAndIsStillPasted)
{
    // Asks the session bus for the accessibility bus address, which is handed to the stalled
    // application as its only argument.
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 3000);
    ASSERT_EQ(address.type(), QDBusMessage::ReplyMessage);
    ForeignApplication stalled(QStringLiteral(PV_STALLED_ACCESSIBLE_APP), { address.arguments().value(0).toString() });
    ASSERT_TRUE(stalled.start());
    // "unregistered" also contains "registered\n"'s letters, hence the second check that it never
    // printed that word.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stalled.output().contains("registered\n"); }));
    ASSERT_FALSE(stalled.output().contains("unregistered"));
    ASSERT_TRUE(waitForFront(stalled.processID()));

    // The main thread's longest pause while the stalled application is asked.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestPauseMs = 0;
    // A 5 ms ticker records the longest gap between firings; a gap far above 5 ms means the main
    // thread was blocked.
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestPauseMs = std::max(longestPauseMs, sinceTick.restart()); });
    ticker.start();

    QElapsedTimer clock;
    clock.start();
    const EnginePaster::Target into = capture(false);
    // Capture may spend at most captureTimeout plus 300 ms even though the application never
    // answers.
    EXPECT_LT(clock.elapsed(), qint64(Paster::captureTimeout * 1000) + 300);
    ASSERT_TRUE(into.app);
    // No element, since the application never answers, yet delivery still goes ahead as a paste.
    EXPECT_FALSE(into.element);
    const Delivery delivery = deliver(spoken, into);
    ASSERT_EQ(delivery.answer, InsertResult::pasted());
    EXPECT_LT(delivery.insertMs, insertBoundMs);
    EXPECT_EQ(delivery.outcome, Check::unconfirmed);
    // The application prints the text it received in base64 after "text ", and that is matched
    // here.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return stalled.output().contains("text " + spoken.toUtf8().toBase64()); }));
    ticker.stop();
    // Under 200 ms means the unanswered queries never held the main thread for long.
    EXPECT_LT(longestPauseMs, 200);
}

// Run by hand (bench/delivery-hand-runs): Chromium starts too slowly on a shared machine
// to be part of every run.
TEST_F(ForeignApplicationPaste, DISABLED_ChromiumTextareaIsConfirmed)
{
    // The page shows the textarea's text in its title, read back through the window.
    const QString page = QStringLiteral(
        "data:text/html;charset=utf-8,<title>empty</title><textarea autofocus "
        "oninput=\"document.title='got:'%2BencodeURIComponent(this.value)\"></textarea>");
    ForeignApplication browser(QStringLiteral("chromium"), {});
    // The profile lives in the application's temporary folder, and --app opens the page in a
    // window of its own whose title is read back.
    QStringList arguments { QStringLiteral("--force-renderer-accessibility"), QStringLiteral("--no-first-run"),
                            QStringLiteral("--disable-gpu"), QStringLiteral("--password-store=basic"),
                            QStringLiteral("--user-data-dir=") + browser.path(QStringLiteral("profile")),
                            QStringLiteral("--app=") + page };
    // Running as root needs --no-sandbox, or the browser refuses to start.
    if (getuid() == 0)
        arguments.prepend(QStringLiteral("--no-sandbox"));
    browser.setArguments(arguments);
    // Chromium joins the accessibility bus only when told assistive technology is on.
    browser.setEnvironmentValue(QStringLiteral("ACCESSIBILITY_ENABLED"), QStringLiteral("1"));
    // Timing starts before launch, so the printed figure covers start, page load and capture.
    QElapsedTimer started;
    started.start();
    if (!startInFront(browser, QStringLiteral("chromium")))
        GTEST_SKIP() << "needs chromium";
    // The page is in the window once its title shows.
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] {
            // The title "empty" shows the page has loaded and its autofocused textarea can take
            // the text.
            return runTool(QStringLiteral("xdotool"), { "getactivewindow", "getwindowname" }).value_or("").trimmed()
                == "empty";
        },
        10000));
    pasteboard->restore(userClipboard());
    paster->setKeepTranscriptOnClipboard(false);

    const EnginePaster::Target into = capture(true);
    std::printf("chromium: window and focused element after %lld ms\n", static_cast<long long>(started.elapsed()));
    ASSERT_TRUE(into.element);
    const Delivery delivery = deliver(spoken, into);
    ASSERT_EQ(delivery.answer, InsertResult::pasted());
    EXPECT_LT(delivery.insertMs, insertBoundMs);
    EXPECT_EQ(delivery.outcome, Check::confirmed);
    EXPECT_EQ(displayKeysDown(), 0);
    EXPECT_TRUE(clipboardServes(QStringLiteral("image/png"), samplePng()));
    // The title becomes "got:" plus encodeURIComponent of the value; toPercentEncoding of the
    // spoken text is compared against it.
    const QByteArray expected = "got:" + QUrl::toPercentEncoding(spoken);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
        return runTool(QStringLiteral("xdotool"), { "getactivewindow", "getwindowname" }).value_or("").trimmed() == expected;
    })) << runTool(QStringLiteral("xdotool"), { "getactivewindow", "getwindowname" }).value_or("").toStdString();
    std::printf("chromium: inserted in %lld ms, outcome %s\n", static_cast<long long>(delivery.insertMs),
                delivery.outcome ? qPrintable(checkName(*delivery.outcome)) : "none");
}

// Run by hand (bench/delivery-hand-runs): eight busy processes load every core of a
// shared machine.
TEST_F(ForeignApplicationPaste, DISABLED_QtFieldIsConfirmedUnderLoad)
{
    PasteTargetProcess target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(waitForFront(target.processID()));
    std::vector<std::unique_ptr<QProcess>> busy;
    // Eight endless shell loops keep the cores busy through every run and are killed after the
    // loop.
    for (int index = 0; index < 8; ++index) {
        busy.push_back(std::make_unique<QProcess>());
        busy.back()->start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("while :; do :; done") });
    }
    int confirmed = 0;
    qint64 slowestCaptureMs = 0;
    qint64 slowestInsertMs = 0;
    const int runs = 20;
    // Twenty runs, each with a distinct text carrying its index, so a late arrival from one run
    // cannot count for another.
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        // One capture, as at a key press: no retries.
        const EnginePaster::Target into
            = awaitOnMainLoop<EnginePaster::Target>([this] { return paster->captureTarget(); })
                  .value_or(EnginePaster::Target {});
        slowestCaptureMs = std::max(slowestCaptureMs, clock.elapsed());
        const QString text = QStringLiteral("run %1 안녕").arg(run);
        const Delivery delivery = deliver(text, into);
        slowestInsertMs = std::max(slowestInsertMs, delivery.insertMs);
        const bool arrived
            = TestEnvironment::waitUntil([&] { return target.lastText().contains(text); }, 3000);
        // A run counts only when the paste was confirmed and the target saw the text within 3 s;
        // any other run is printed with its outcome.
        if (delivery.outcome == Check::confirmed && arrived)
            ++confirmed;
        else
            std::printf("run %d: outcome %s, %s\n", run,
                        delivery.outcome ? qPrintable(checkName(*delivery.outcome)) : "none",
                        arrived ? "arrived" : "did not arrive");
    }
    for (auto& process : busy) {
        process->kill();
        process->waitForFinished(2000);
    }
    // The load average is printed with the results to show how busy the machine was.
    QFile loadFile(QStringLiteral("/proc/loadavg"));
    loadFile.open(QIODevice::ReadOnly);
    std::printf("under load: %d of %d confirmed; slowest capture %lld ms, slowest insert %lld ms; load average %s\n",
                confirmed, runs, static_cast<long long>(slowestCaptureMs), static_cast<long long>(slowestInsertMs),
                loadFile.readAll().trimmed().constData());
    // At least 19 of the 20 runs must succeed, allowing one miss under load.
    EXPECT_GE(confirmed, 19);
}
