// The selected-text reader over fakes: its order of sources, its refusals and its copy
// fallback in virtual time.
#include "../ShellTestSupport.h"

#include "Pelmor_Voice/SelectedTextReader.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSyntheticKeyboard.h"
#include "Platform/fake/FakeWorkspace.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using Failure = SelectedTextReader::Failure;

// The reader gets ownPID at construction so it can recognise the application's own window as a
// target.
constexpr qint64 ownPID = 100;
constexpr qint64 editorPID = 200;
// The element reported as focused for editorPID; setField attaches the scripted text field to it.
const AccessibleElement editorField { QStringLiteral(":1.7"), QStringLiteral("/org/a11y/atspi/accessible/12") };

// Frontmost in every test unless changed, and the usual read target. Its PID matches editorPID, so
// the frontmost check passes.
RunningApplication editor()
{
    return RunningApplication { editorPID, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor") };
}

// What one read ended with: text, nothing, or a failure.
using Outcome = std::variant<std::optional<QString>, Failure>;

// Starts each test with the editor frontmost and editorField focused, so the accessibility path is
// tried first unless a test removes the element.
class SelectedTextReaderTest : public ::testing::Test {
protected:
    SelectedTextReaderTest()
    {
        workspace.setFrontmostApplication(editor());
        accessibility.setFocusedElement(editorPID, editorField);
    }

    // Runs one read to its end in virtual time; answers when it ended.
    Outcome read(std::optional<RunningApplication> target, double* endedAt = nullptr)
    {
        const double start = scheduler.now();
        auto task = TaskHandle<Outcome>::spawn(scheduler, [this, target](CancellationToken) -> QCoro::Task<Outcome> {
            try {
                std::optional<QString> text = co_await reader.read(target, pasteboard);
                co_return Outcome(text);
            } catch (const SelectedTextReader::Error& error) {
                co_return Outcome(error.failure());
            }
        });
        // 400 steps of 5 ms give at most 2 s of virtual time, more than the 1 s modifier wait or
        // the 0.75 s copy wait need.
        for (int step = 0; step < 400 && !task.isFinished(); ++step)
            scheduler.advance(0.005);
        EXPECT_TRUE(task.isFinished());
        if (endedAt)
            *endedAt = scheduler.now() - start;
        // If the task never finished, the EXPECT above has already failed the test; the returned
        // value only keeps the helper total.
        return task.isFinished() ? task.finishedValue() : Outcome(std::nullopt);
    }

    void setField(FakeAccessibilityReader::Field field) { accessibility.setField(editorField, std::move(field)); }

    FakeScheduler scheduler;
    FakePermissionProbe probe;
    FakeAccessibilityReader accessibility;
    FakeSyntheticKeyboard keyboard;
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    // Declared last, so every fake it is built over already exists when it is constructed.
    SelectedTextReader reader { scheduler, probe, accessibility, keyboard, workspace, ownPID };
};

// Wraps a string as the outcome of a read that found text.
Outcome text(const QString& value)
{
    return Outcome(std::optional<QString>(value));
}

// A read that ended without text and without a failure, which differs from every Failure outcome.
const Outcome nothing = Outcome(std::optional<QString>());

// Its own PID or no target at all ends the read before any accessibility read or keystroke.
TEST_F(SelectedTextReaderTest, OurOwnWindowOrNoTargetGivesNothingWithoutAskingAnyone)
{
    EXPECT_EQ(read(RunningApplication { ownPID, QStringLiteral("ca.pelmorable.pelmor-voice"), {} }), nothing);
    EXPECT_EQ(read(std::nullopt), nothing);
    EXPECT_TRUE(accessibility.reads().isEmpty());
    EXPECT_TRUE(keyboard.events().isEmpty());
}

// The field's range {6, 4} is offset 6, length 4 of "hello wide world", which is "wide". The stale
// primary selection is never read. The first accessibility read carries the application timeout,
// and the second asks only for the selected text.
TEST_F(SelectedTextReaderTest, TheAccessibilitySelectionComesFirst)
{
    setField({ QStringLiteral("text"), false, QStringLiteral("hello wide world"), AccessibleTextRange { 6, 4 } });
    pasteboard.selectByUser(editorPID, QStringLiteral("stale primary"));
    EXPECT_EQ(read(editor()), text(QStringLiteral("wide")));
    EXPECT_EQ(pasteboard.primarySelectionReads(), 0);
    ASSERT_EQ(accessibility.reads().size(), 2);
    EXPECT_EQ(accessibility.reads()[0].timeout, SelectedTextReader::applicationTimeoutSeconds);
    EXPECT_EQ(accessibility.reads()[1].parts, int(AccessibilityReader::SelectedText));
}

// A field flagged secure refuses with secureField even though it holds a selection, and no copy
// keystroke follows.
TEST_F(SelectedTextReaderTest, APasswordFieldGivesSecureFieldEvenWithASelection)
{
    FakeAccessibilityReader::Field field { QStringLiteral("password text"), true, QStringLiteral("hunter2"),
                                           AccessibleTextRange { 0, 7 } };
    setField(field);
    EXPECT_EQ(read(editor()), Outcome(Failure::secureField));
    EXPECT_TRUE(keyboard.events().isEmpty());
}

// A zero-length range is a caret, not a selection: the read ends with nothing and falls back
// neither to the primary selection nor to a copy.
TEST_F(SelectedTextReaderTest, ACaretWithoutSelectionGivesNothingAndSendsNoKeystroke)
{
    setField({ QStringLiteral("text"), false, QStringLiteral("hello"), AccessibleTextRange { 3, 0 } });
    pasteboard.selectByUser(editorPID, QStringLiteral("old selection"));
    EXPECT_EQ(read(editor()), nothing);
    EXPECT_TRUE(keyboard.events().isEmpty());
    EXPECT_EQ(pasteboard.primarySelectionReads(), 0);
}

// With no focused element, the target's primary selection is used, still without a keystroke.
TEST_F(SelectedTextReaderTest, WithoutAnAccessibleFieldThePrimarySelectionOfTheTargetIsRead)
{
    accessibility.setFocusedElement(editorPID, std::nullopt);
    pasteboard.selectByUser(editorPID, QStringLiteral("선택한 글"));
    EXPECT_EQ(read(editor()), text(QStringLiteral("선택한 글")));
    EXPECT_TRUE(keyboard.events().isEmpty());
}

// Without accessibility trust the reader asks for the prompt only once. After that it relies on
// the clipboard: an empty clipboard or files only still give permission, while any text, even
// empty, gives nothing. The accessibility reader is never consulted.
TEST_F(SelectedTextReaderTest, UntrustedPromptsOnceThenFallsBackToTheClipboard)
{
    probe.setAccessibilityTrusted(false);
    EXPECT_EQ(read(editor()), Outcome(Failure::permission));
    EXPECT_EQ(probe.accessibilityRequests(), 1);
    EXPECT_TRUE(reader.hasPrompted());
    // Empty clipboard: still refused.
    EXPECT_EQ(read(editor()), Outcome(Failure::permission));
    // Only a file on it: refused.
    pasteboard.copyByUser(PasteboardSnapshot { { { { QStringLiteral("text/uri-list"), "file:///home/u/a.txt\r\n" },
                                                   { QStringLiteral("text/plain"), "/home/u/a.txt" } } } });
    EXPECT_EQ(read(editor()), Outcome(Failure::permission));
    // Text, even empty: nothing, so the caller tidies the clipboard.
    pasteboard.copyTextByUser(QString());
    EXPECT_EQ(read(editor()), nothing);
    EXPECT_EQ(probe.accessibilityRequests(), 1) << "the prompt is asked for once";
    EXPECT_TRUE(accessibility.reads().isEmpty());
}

// A frontmost application other than the target, here PID 300, ends the read with focusChanged.
TEST_F(SelectedTextReaderTest, AnotherFrontmostApplicationGivesFocusChanged)
{
    workspace.setFrontmostApplication(RunningApplication { 300, QStringLiteral("firefox"), {} });
    EXPECT_EQ(read(editor()), Outcome(Failure::focusChanged));
}

// With no focused element and no primary selection, the reader sends one copy keystroke and reads
// the text it left. The clipboard keeps the copied text afterwards.
TEST_F(SelectedTextReaderTest, TheCopyFallbackReadsWhatTheCopyPutOnTheClipboard)
{
    accessibility.setFocusedElement(editorPID, std::nullopt);
    keyboard.setOnCopy([this] { pasteboard.copyTextByUser(QStringLiteral("copied words")); });
    EXPECT_EQ(read(editor()), text(QStringLiteral("copied words")));
    EXPECT_EQ(keyboard.events(), QStringList { QStringLiteral("copy") });
    EXPECT_EQ(pasteboard.text(), QStringLiteral("copied words")) << "the clipboard is not restored here";
}

TEST_F(SelectedTextReaderTest, HeldModifiersDelayTheCopyAndAfterOneSecondGiveFocusChanged)
{
    accessibility.setFocusedElement(editorPID, std::nullopt);
    keyboard.setOnCopy([this] { pasteboard.copyTextByUser(QStringLiteral("late")); });
    // Eight looks with the last one clear means seven waits of pollStepSeconds before the copy is
    // sent.
    keyboard.holdModifiersFor(8); // released after eight looks: seven waits of 25 ms
    double took = 0;
    EXPECT_EQ(read(editor(), &took), text(QStringLiteral("late")));
    EXPECT_GE(took, 7 * SelectedTextReader::pollStepSeconds);

    // Holding for good: the reader looks modifierWaitSteps + 1 times, taking at least one second,
    // then gives up with focusChanged.
    keyboard.holdModifiersFor(-1);
    const int looksBefore = keyboard.modifierQuestions();
    EXPECT_EQ(read(editor(), &took), Outcome(Failure::focusChanged));
    EXPECT_EQ(keyboard.modifierQuestions() - looksBefore, SelectedTextReader::modifierWaitSteps + 1);
    EXPECT_GE(took, 1.0 - 1e-9);
    // The one copy listed is the first read's; the second read sent none.
    EXPECT_EQ(keyboard.events(), QStringList { QStringLiteral("copy") }) << "no copy under a held modifier";
}

// A copy that leaves the clipboard unchanged is waited on for at least 0.75 s and then gives
// nothing.
TEST_F(SelectedTextReaderTest, ACopyThatChangesNothingWithin750msGivesNothing)
{
    accessibility.setFocusedElement(editorPID, std::nullopt);
    double took = 0;
    EXPECT_EQ(read(editor(), &took), nothing);
    EXPECT_EQ(keyboard.events(), QStringList { QStringLiteral("copy") });
    EXPECT_GE(took, 0.75 - 1e-9);
}

// A copy that does produce a change but yields no usable text gives copyFailed: empty text, a
// copied file or an image. A copy keystroke that fails outright does the same.
TEST_F(SelectedTextReaderTest, ACopyWithoutTextGivesCopyFailed)
{
    accessibility.setFocusedElement(editorPID, std::nullopt);
    struct Case {
        const char* name;
        PasteboardSnapshot copied;
    };
    const QList<Case> cases {
        { "empty text", PasteboardSnapshot { { { { FakePasteboard::textFormat(), QByteArray() } } } } },
        { "only a file",
          PasteboardSnapshot { { { { QStringLiteral("x-special/gnome-copied-files"), "copy\nfile:///tmp/a" },
                                   { QStringLiteral("text/plain"), "/tmp/a" } } } } },
        { "an image", PasteboardSnapshot { { { { QStringLiteral("image/png"), "\x89PNG" } } } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures the case by value so its snapshot is still there when the copy fires inside
        // read.
        keyboard.setOnCopy([this, c] { pasteboard.copyByUser(c.copied); });
        EXPECT_EQ(read(editor()), Outcome(Failure::copyFailed));
    }
    keyboard.setCopyFails(true);
    EXPECT_EQ(read(editor()), Outcome(Failure::copyFailed));
}

// The frontmost application changes 0.1 s after the copy, while the reader is still waiting for
// the clipboard; the read ends with focusChanged.
TEST_F(SelectedTextReaderTest, SwitchingApplicationsDuringTheCopyWaitGivesFocusChanged)
{
    accessibility.setFocusedElement(editorPID, std::nullopt);
    keyboard.setOnCopy([this] {
        scheduler.after(0.1, [this] { workspace.setFrontmostApplication(RunningApplication { 300, {}, {} }); });
    });
    EXPECT_EQ(read(editor()), Outcome(Failure::focusChanged));
}

// A terminal is recognised either by its application id or by its focused element's accessible
// role. Either way the read ends with nothing and no copy keystroke is sent.
TEST_F(SelectedTextReaderTest, ATerminalNeverGetsTheCopyKeystroke)
{
    accessibility.setFocusedElement(editorPID, std::nullopt);
    EXPECT_EQ(read(RunningApplication { editorPID, QStringLiteral("org.gnome.Terminal"), {} }), nothing);
    // Recognised by its accessible role as well.
    accessibility.setFocusedElement(editorPID, editorField);
    setField({ QStringLiteral("terminal"), false, std::nullopt, std::nullopt });
    EXPECT_EQ(read(editor()), nothing);
    EXPECT_TRUE(keyboard.events().isEmpty());
}

// plainText accepts text/plain with parameters and prefers it to HTML. A web address on the
// uri-list counts as text. File entries, even after a comment line or beside a text/plain form,
// give no text, as do a cut marker, HTML only or an empty snapshot.
TEST(SelectedTextPlainText, FilesAreNeverText)
{
    struct Case {
        QMap<QString, QByteArray> formats;
        std::optional<QString> expected;
    };
    const QList<Case> cases {
        { { { "text/plain;charset=utf-8", "안녕 hello" } }, QStringLiteral("안녕 hello") },
        { { { "text/plain", "plain" }, { "text/html", "<b>plain</b>" } }, QStringLiteral("plain") },
        { { { "text/uri-list", "https://example.org/\r\n" }, { "text/plain", "https://example.org/" } },
          QStringLiteral("https://example.org/") },
        { { { "text/uri-list", "# comment\r\nfile:///tmp/a\r\n" }, { "text/plain", "/tmp/a" } }, std::nullopt },
        { { { "application/x-kde-cutselection", "1" }, { "text/plain", "a" } }, std::nullopt },
        { { { "text/html", "<b>x</b>" } }, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectedTextReader::plainText(PasteboardSnapshot { { c.formats } }), c.expected);
    EXPECT_EQ(SelectedTextReader::plainText(PasteboardSnapshot {}), std::nullopt);
}

} // namespace
