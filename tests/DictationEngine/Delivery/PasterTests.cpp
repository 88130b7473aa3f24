/*
 * Tests the paster, which delivers dictated text into whichever application is in front, by
 * driving it over a fake workspace, clipboard, keyboard, accessibility reader and scheduler. A
 * Harness wires those fakes into one paster and sets up an editor with a focused empty field and a
 * user clipboard. It also records each completion outcome with its time on the fake clock. Tests
 * arrange the fakes and call insert, which returns once the chord or typing is sent, then advance
 * the scheduler so the timed verification reads and the clipboard settling run. Pure helpers for
 * spacing, delivery choice, typing chunks and counting are checked directly against tables of
 * cases.
 */
#include "DictationEngine/Paster.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSyntheticKeyboard.h"
#include "Platform/fake/FakeWorkspace.h"
#include "Platform/fake/TestLogSink.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Check = EnginePaster::Check;
using InsertResult = EnginePaster::InsertResult;
using Field = FakeAccessibilityReader::Field;

// The paster is given this as its own process, so a frontmost application with this process counts
// as our own window.
constexpr qint64 ownPID = 100;
constexpr qint64 editorPID = 4242;

// Frontmost in every harness unless a test replaces it; its process is the one the Harness
// constructor gives a focused element.
const RunningApplication editor { editorPID, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor") };
const RunningApplication ourselves { ownPID, QStringLiteral("ca.pelmorable.pelmor-voice"), QStringLiteral("Pelmor Roduv") };
// Both elements share a bus name and differ only in path, so a change of focus within the same
// application can be told apart.
const AccessibleElement field { QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/7") };
const AccessibleElement otherField { QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/8") };

// A user clipboard with three formats, one of them binary, so restoring can be checked format by
// format through PasteboardSnapshot equality.
PasteboardSnapshot richClipboard()
{
    return PasteboardSnapshot { { {
        { QStringLiteral("text/plain;charset=utf-8"), QByteArray("user's words") },
        { QStringLiteral("text/html"), QByteArray("<b>user's words</b>") },
        { QStringLiteral("application/x-editor-fragment"), QByteArray("\x00\x01\x02", 3) },
    } } };
}

// Leaves the role and the password flag at Field's defaults; a null selection means the field
// reports none.
Field textField(const QString& value, std::optional<AccessibleTextRange> selection)
{
    Field result;
    result.value = value;
    result.selection = selection;
    return result;
}

// A paster over fakes, with the editor frontmost and its field focused.
struct Harness {
    // Drives all timed work, so every delay in these tests passes only through advance and never
    // on real time.
    FakeScheduler scheduler;
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeSyntheticKeyboard> keyboard = std::make_shared<FakeSyntheticKeyboard>();
    // The reader stamps reads with the scheduler's clock, so read times and completion times share
    // one timeline.
    std::shared_ptr<FakeAccessibilityReader> reader = std::make_shared<FakeAccessibilityReader>(&scheduler.clock());
    // The paster reaches the fakes only through these shared services, so tests can keep
    // reconfiguring them after construction.
    Paster paster { scheduler, Paster::Services { workspace, pasteboard, keyboard, reader }, ownPID };
    QList<std::pair<Check, double>> checks; // outcome and the time it came
    // Reset by insert, so recorded outcome times are seconds after the call that sent the chord or
    // the typing.
    double start = scheduler.now();

    // Default scene: the editor in front, its field focused, empty with the caret at 0, and the
    // rich clipboard in place for insert to save.
    Harness()
    {
        workspace->setFrontmostApplication(editor);
        reader->setFocusedElement(editorPID, field);
        reader->setField(field, textField(QString(), AccessibleTextRange { 0, 0 }));
        pasteboard->copyByUser(richClipboard());
    }

    template<typename T>
    T run(std::function<QCoro::Task<T>()> body)
    {
        // runPending runs only work that is ready now and never moves the clock, so the finished
        // check proves the call waits on no timer.
        auto task = TaskHandle<T>::spawn(scheduler, [body](CancellationToken) { return body(); });
        scheduler.runPending();
        EXPECT_TRUE(task.isFinished());
        return task.finishedValue();
    }

    EnginePaster::Target target() { return run<EnginePaster::Target>([this] { return paster.captureTarget(); }); }

    InsertResult insert(const QString& text, const EnginePaster::Target& into)
    {
        // The paster keeps this completion and may call it on a later advance, long after insert
        // returns, so this harness must outlive those advances.
        const EnginePaster::Completion completion = [this](Check check) { checks.append({ check, scheduler.now() - start }); };
        // Taken before the call, and since run does not move the clock, the chord's time equals
        // start; an outcome at the first read is then recorded as 0.15.
        start = scheduler.now();
        // The body captures text, into and completion by reference; they stay alive because run
        // finishes the task before returning.
        return run<InsertResult>([&] { return paster.insert(text, into, completion); });
    }

    // The app's answer to the chord: the clipboard's text lands at the caret.
    void pasteLandsInField(const QString& before, qsizetype caret)
    {
        // The fake keyboard calls this when the chord is sent, and the clipboard is read at that
        // moment. For example, before "Hello", caret 5 and clipboard "X" give the field "HelloX".
        keyboard->setOnPaste([this, before, caret](SyntheticKeyboard::PasteChord) {
            const QString pasted = pasteboard->text().value_or(QString());
            reader->setValue(field, before.left(caret) + pasted + before.mid(caret));
        });
    }

    // Exactly one outcome, `at` seconds after the chord.
    void expectOneCheck(Check outcome, double at) const
    {
        // A failed ASSERT returns from this helper only; the indexing below is skipped when the
        // count is wrong.
        ASSERT_EQ(checks.size(), 1);
        EXPECT_EQ(checks[0].first, outcome);
        // The tolerance absorbs rounding in differences of doubles on the fake clock.
        EXPECT_NEAR(checks[0].second, at, 1e-9);
    }

    // Absolute clock times of every field value read, including reads made during insert; callers
    // slice off those reads and subtract start.
    QList<double> fieldReadTimes() const
    {
        QList<double> times;
        for (const auto& read : reader->fieldReads())
            times.append(read.at);
        return times;
    }
};

} // namespace

// Each case starts from the default scene with the editor and its field as target and changes one
// thing. Insert must return its verdict before any side effect: no clipboard write, no key, no
// outcome and no remembered insertion, even five seconds later.
TEST(Paster, RefusesOrHandsOverBeforeTouchingClipboardOrKeyboard)
{
    struct Case {
        const char* name;
        std::function<void(Harness&, EnginePaster::Target&)> arrange;
        InsertResult expected;
    };
    // The shared verdict for a focus that is lost or cannot be checked: trust withdrawn, no
    // captured or frontmost application, or another application in front.
    const InsertResult focus = InsertResult::refused(QStringLiteral("focus_or_accessibility"));
    const Case cases[] = {
        { "our own window frontmost and targeted, even without trust",
          [](Harness& h, EnginePaster::Target& t) {
              // Our own window is decided before trust: ownWindow is expected even with an
              // untrusted reader.
              t = { ourselves, std::nullopt };
              h.workspace->setFrontmostApplication(ourselves);
              h.reader->setTrusted(false);
          },
          InsertResult::ownWindow() },
        { "captured while we were in front, another application in front now",
          [](Harness&, EnginePaster::Target& t) { t = { ourselves, std::nullopt }; }, focus },
        { "not trusted", [](Harness& h, EnginePaster::Target&) { h.reader->setTrusted(false); }, focus },
        { "no captured application", [](Harness&, EnginePaster::Target& t) { t.app.reset(); }, focus },
        { "no frontmost application",
          [](Harness& h, EnginePaster::Target&) { h.workspace->setFrontmostApplication(std::nullopt); }, focus },
        { "another application in front",
          [](Harness& h, EnginePaster::Target&) {
              // A different process and identifier now sit in front of a target captured for the
              // editor.
              h.workspace->setFrontmostApplication(RunningApplication { 7, QStringLiteral("org.other.App"), {} });
          },
          focus },
        { "focus moved to another field of the application",
          [](Harness& h, EnginePaster::Target&) { h.reader->setFocusedElement(editorPID, otherField); },
          InsertResult::refused(QStringLiteral("field_changed")) },
        { "a password field, checked before the role",
          [](Harness& h, EnginePaster::Target&) {
              // The password flag decides before the role; with this button role alone the field
              // would be refused as not a text field.
              Field secret;
              secret.role = QStringLiteral("push button");
              secret.isPassword = true;
              h.reader->setField(field, secret);
          },
          InsertResult::secureField() },
        { "a button", [](Harness& h, EnginePaster::Target&) {
              Field button;
              button.role = QStringLiteral("push button");
              h.reader->setField(field, button);
          },
          InsertResult::refused(QStringLiteral("not_text_field")) },
        { "a table cell", [](Harness& h, EnginePaster::Target&) {
              // A table cell is refused like a button, so only roles the paster accepts as text
              // get through.
              Field cell;
              cell.role = QStringLiteral("table cell");
              h.reader->setField(field, cell);
          },
          InsertResult::refused(QStringLiteral("not_text_field")) },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Harness h;
        EnginePaster::Target target { editor, field };
        entry.arrange(h, target);
        EXPECT_EQ(h.insert(QStringLiteral("hello"), target), entry.expected);
        // Five seconds covers every verification read and settling delay seen in the other tests,
        // so any deferred write or key would show up here.
        h.scheduler.advance(5);
        EXPECT_TRUE(h.pasteboard->writes().isEmpty());
        EXPECT_EQ(h.pasteboard->contents(), richClipboard());
        EXPECT_TRUE(h.keyboard->events().isEmpty());
        EXPECT_TRUE(h.checks.isEmpty());
        // A refused insert records no insertion.
        EXPECT_EQ(h.paster.lastInsertion(), std::nullopt);
    }
}

// Missing information does not block a paste: an unreadable focused element, an entry role and an
// unreadable role each lead to one chord and a pasted verdict.
TEST(Paster, UnreadableFocusDoesNotRefuseAndTextFieldsPaste)
{
    struct Case {
        const char* name;
        std::optional<AccessibleElement> focused;
        std::optional<QString> role;
    };
    const Case cases[] = {
        { "focused element unreadable", std::nullopt, QStringLiteral("text") },
        { "entry", field, QStringLiteral("entry") },
        { "role unreadable", field, std::nullopt },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Harness h;
        // Passing nullopt makes the editor process's focused element unreadable.
        h.reader->setFocusedElement(editorPID, entry.focused);
        Field kind = textField(QString(), AccessibleTextRange { 0, 0 });
        kind.role = entry.role;
        h.reader->setField(field, kind);
        EXPECT_EQ(h.insert(QStringLiteral("hello"), { editor, field }), InsertResult::pasted());
        // One keyboard event, the paste chord, with no typing.
        EXPECT_EQ(h.keyboard->events().size(), 1);
    }
}

TEST(Paster, WindowsThatNameNoProcessCompareByIdentifier)
{
    // Process -1 names no process, so the comparison falls to the identifier.
    const RunningApplication nameless { -1, QStringLiteral("XCalc"), QStringLiteral("XCalc") };
    Harness h;
    h.workspace->setFrontmostApplication(nameless);
    // A nameless application yields no element on capture; the target holds the application only.
    const EnginePaster::Target captured = h.target();
    EXPECT_EQ(captured, (EnginePaster::Target { nameless, std::nullopt }));
    EXPECT_EQ(h.insert(QStringLiteral("echo"), captured), InsertResult::pasted());
    // Same -1 process but another identifier, so the captured target no longer matches.
    h.workspace->setFrontmostApplication(RunningApplication { -1, QStringLiteral("Xmessage"), {} });
    EXPECT_EQ(h.insert(QStringLiteral("echo"), captured), InsertResult::refused(QStringLiteral("focus_or_accessibility")));
    // Neither side names a process or an identifier, and the paste is refused even though the two
    // applications are equal.
    h.workspace->setFrontmostApplication(RunningApplication { -1, std::nullopt, {} });
    EXPECT_EQ(h.insert(QStringLiteral("echo"), { RunningApplication { -1, std::nullopt, {} }, std::nullopt }),
              InsertResult::refused(QStringLiteral("focus_or_accessibility")));
}

TEST(Paster, CaptureReadsTheFocusOfOtherApplicationsOnly)
{
    Harness h;
    // With the editor in front, capture reads its focused element and returns it.
    EXPECT_EQ(h.target(), (EnginePaster::Target { editor, field }));

    h.workspace->setFrontmostApplication(ourselves);
    // This count must hold through all the captures below: our own window, no frontmost
    // application and the password manager.
    const qsizetype readsBefore = h.reader->reads().size();
    EXPECT_EQ(h.target(), (EnginePaster::Target { ourselves, std::nullopt }));
    EXPECT_EQ(h.reader->reads().size(), readsBefore);

    h.workspace->setFrontmostApplication(std::nullopt);
    EXPECT_EQ(h.target(), EnginePaster::Target {});

    // A password manager's focus is not even looked for.
    const RunningApplication vault { 77, QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("KeePassXC") };
    h.workspace->setFrontmostApplication(vault);
    // A focused element exists for this process, so the empty element in the result shows capture
    // skipped the lookup rather than finding nothing.
    h.reader->setFocusedElement(77, field);
    EXPECT_EQ(h.target(), (EnginePaster::Target { vault, std::nullopt }));
    EXPECT_EQ(h.reader->reads().size(), readsBefore + 0);
}

// spacedForCaret pads the text according to the characters on each side of location in the field.
// "world" at 5 in "Hello" becomes " world" because a letter precedes. "big" at 5 in "Hello there"
// becomes " big" with no trailing space because a space follows. At 2 in "Hello" it stays "big",
// inside a word.
TEST(Paster, CaretSpacingFollowsTheCharactersAround)
{
    struct Case {
        const char* name;
        QString text;
        QString fieldText;
        qsizetype location;
        QString expected;
    };
    // The text comes back unchanged when it or the field is empty, when the location is past the
    // end or splits a surrogate pair, and after an emoji, an opening parenthesis or before a
    // closing quote. A leading space follows a full stop, ellipsis, digit or Korean word; a text
    // ending in a full stop before a word gets a trailing space.
    const Case cases[] = {
        { "after a word at the end", QStringLiteral("world"), QStringLiteral("Hello"), 5, QStringLiteral(" world") },
        { "before whitespace", QStringLiteral("big"), QStringLiteral("Hello there"), 5, QStringLiteral(" big") },
        { "inside a word", QStringLiteral("big"), QStringLiteral("Hello"), 2, QStringLiteral("big") },
        { "at the start before a word", QStringLiteral("Hi"), QStringLiteral("there"), 0, QStringLiteral("Hi ") },
        { "empty field", QStringLiteral("Hi"), QString(), 0, QStringLiteral("Hi") },
        { "after a full stop", QStringLiteral("Next"), QStringLiteral("Done."), 5, QStringLiteral(" Next") },
        { "after an opening parenthesis", QStringLiteral("aside"), QStringLiteral("note ("), 6, QStringLiteral("aside") },
        { "before a closing quotation mark the text ends with a letter", QStringLiteral("quote"),
          QStringLiteral("\u201C\u201D"), 1, QStringLiteral("quote") },
        { "after an ellipsis", QStringLiteral("then"), QStringLiteral("so\u2026"), 3, QStringLiteral(" then") },
        { "Korean after a Korean word", QStringLiteral("안녕"), QStringLiteral("네"), 1, QStringLiteral(" 안녕") },
        { "a text ending in a full stop before a word", QStringLiteral("Yes."), QStringLiteral("and"), 0,
          QStringLiteral("Yes. ") },
        { "a text starting with a dash", QStringLiteral("- item"), QStringLiteral("list"), 4, QStringLiteral("- item") },
        { "empty text", QString(), QStringLiteral("Hello"), 5, QString() },
        { "location beyond the field", QStringLiteral("x"), QStringLiteral("ab"), 3, QStringLiteral("x") },
        { "inside a surrogate pair", QStringLiteral("x"), QStringLiteral("a😀b"), 2, QStringLiteral("x") },
        { "after an emoji", QStringLiteral("x"), QStringLiteral("a😀"), 3, QStringLiteral("x") },
        { "after a digit", QStringLiteral("apples"), QStringLiteral("12"), 2, QStringLiteral(" apples") },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Called statically with no harness: pure string logic.
        EXPECT_EQ(Paster::spacedForCaret(entry.text, entry.fieldText, entry.location), entry.expected);
    }
}

TEST(Paster, RemembersWhereTheSpacedTextWent)
{
    Harness h;
    // Caret at 5 with an empty selection in "Hello".
    h.reader->setField(field, textField(QStringLiteral("Hello"), AccessibleTextRange { 5, 0 }));
    h.pasteLandsInField(QStringLiteral("Hello"), 5);
    EXPECT_EQ(h.insert(QStringLiteral("world"), { editor, field }), InsertResult::pasted());
    // The remembered insertion holds the field, location 5 and the spaced text " world", not the
    // text as given.
    EXPECT_EQ(h.paster.lastInsertion(), (EnginePaster::Insertion { field, 5, QStringLiteral(" world") }));
    // The first verification read, at 0.15 s, finds the words and confirms.
    h.scheduler.advance(0.15);
    h.expectOneCheck(Check::confirmed, 0.15);
    // What stays on the clipboard is the text as given, without the added space.
    EXPECT_EQ(h.pasteboard->text(), QStringLiteral("world"));

    // A selection is replaced as it is: no spacing and no remembered insertion.
    h.reader->setField(field, textField(QStringLiteral("Hello there"), AccessibleTextRange { 0, 5 }));
    // With an empty before-value, the field simply becomes the clipboard text.
    h.pasteLandsInField(QString(), 0);
    EXPECT_EQ(h.insert(QStringLiteral("Bye"), { editor, field }), InsertResult::pasted());
    // A non-empty selection, here the first five characters, leaves no remembered insertion.
    EXPECT_EQ(h.paster.lastInsertion(), std::nullopt);
}

// Verification reads the field at 0.15, 0.5 and 1.2 seconds after the chord and stops at the first
// read that settles it. The outcome comes at the last read made.
TEST(Paster, VerificationReadsAtGrowingIntervals)
{
    struct Case {
        const char* name;
        QString text;
        QString fieldBefore;
        std::function<void(Harness&)> onPaste; // what the application does with the chord
        Check outcome;
        QList<double> readTimes; // after the chord
    };
    // A field that already held the words still confirms once they appear again, and differing
    // line breaks still confirm. Nothing arriving fails only after the third read. A vanished
    // field gives unconfirmed at the first read. Whitespace-only text confirms at once though the
    // field never changes.
    const Case cases[] = {
        { "the words arrive next to the same words", QStringLiteral("see you"), QStringLiteral("see you"),
          [](Harness& h) { h.reader->setValue(field, QStringLiteral("see you see you")); }, Check::confirmed,
          { 0.15 } },
        { "the words arrive with other line breaks", QStringLiteral("one two"), QString(),
          [](Harness& h) { h.reader->setValue(field, QStringLiteral("one\ntwo")); }, Check::confirmed, { 0.15 } },
        { "nothing ever arrives", QStringLiteral("lost"), QString(), [](Harness&) {}, Check::failed,
          { 0.15, 0.5, 1.2 } },
        { "the field becomes unreadable", QStringLiteral("gone"), QString(),
          [](Harness& h) { h.reader->removeField(field); }, Check::unconfirmed, { 0.15 } },
        { "only spaces and line breaks", QStringLiteral(" \n "), QString(), [](Harness&) {}, Check::confirmed,
          { 0.15 } },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Harness h;
        // The caret sits after the existing value, for example at 7 in "see you", the way an
        // application leaves it after typing.
        h.reader->setField(field, textField(entry.fieldBefore, AccessibleTextRange { entry.fieldBefore.size(), 0 }));
        // Both references stay valid, since every advance that can trigger the chord happens
        // within this iteration.
        h.keyboard->setOnPaste([&h, &entry](SyntheticKeyboard::PasteChord) { entry.onPaste(h); });
        EXPECT_EQ(h.insert(entry.text, { editor, field }), InsertResult::pasted());
        // Reads made during insert, before the chord, are left out of the timings.
        const qsizetype readsBeforeChord = h.reader->fieldReads().size();
        // Three seconds is past the last read at 1.2 s, so every case has settled.
        h.scheduler.advance(3);
        // The single outcome fires at the time of the last read, 1.2 when nothing arrives.
        h.expectOneCheck(entry.outcome, entry.readTimes.last());
        QList<double> readTimes = h.fieldReadTimes().mid(readsBeforeChord);
        ASSERT_EQ(readTimes.size(), entry.readTimes.size());
        for (qsizetype index = 0; index < readTimes.size(); ++index)
            EXPECT_NEAR(readTimes[index] - h.start, entry.readTimes[index], 1e-9);
        // Every read, including those before the chord, uses the paster's fixed field read
        // timeout.
        for (const auto& read : h.reader->fieldReads())
            EXPECT_DOUBLE_EQ(read.timeout, Paster::fieldReadTimeout);
    }
}

// With no field to verify, the paste still goes ahead and reports unconfirmed at 0.15 s without
// making any verification read.
TEST(Paster, WithoutAFieldToReadThePasteStaysUnconfirmed)
{
    struct Case {
        const char* name;
        EnginePaster::Target target;
        std::function<void(Harness&)> arrange;
    };
    const RunningApplication vault { 77, QStringLiteral("com.bitwarden.desktop"), QStringLiteral("Bitwarden") };
    const Case cases[] = {
        { "no captured element, and none focused at delivery", { editor, std::nullopt },
          [](Harness& h) { h.reader->setFocusedElement(editorPID, std::nullopt); } },
        { "the focused element unreadable", { editor, field },
          [](Harness& h) { h.reader->setFocusedElement(editorPID, std::nullopt); } },
        { "the value before the paste unreadable", { editor, field },
          [](Harness& h) {
              // The selection is readable but the value is not, so there is no before-value to
              // compare against.
              Field noValue;
              noValue.selection = AccessibleTextRange { 0, 0 };
              h.reader->setField(field, noValue);
          } },
        // A password manager is pasted into blind, even with an element in hand.
        { "a password manager", { vault, field },
          [&vault](Harness& h) {
              // The password manager is in front with a focused element, so the absence of reads
              // comes from the application, not from missing focus.
              h.workspace->setFrontmostApplication(vault);
              h.reader->setFocusedElement(77, field);
          } },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Harness h;
        entry.arrange(h);
        const qsizetype fieldReadsBefore = h.reader->fieldReads().size();
        EXPECT_EQ(h.insert(QStringLiteral("blind"), entry.target), InsertResult::pasted());
        // For the password manager, no read of any kind is made, not even during insert.
        if (entry.target.app == vault) {
            EXPECT_TRUE(h.reader->reads().isEmpty());
        }
        const qsizetype readsAfterInsert = h.reader->fieldReads().size();
        h.scheduler.advance(3);
        // Reported at the time the first verification read would have been made, though none
        // happens.
        h.expectOneCheck(Check::unconfirmed, 0.15);
        EXPECT_EQ(h.reader->fieldReads().size(), readsAfterInsert); // no verification reads
        EXPECT_GE(readsAfterInsert, fieldReadsBefore);
        // An unconfirmed paste leaves the transcript on the clipboard.
        EXPECT_EQ(h.pasteboard->text(), QStringLiteral("blind"));
    }
}

// Settling decides what the clipboard holds after the outcome. It is restored only when the paste
// is confirmed and the transcript is not kept, and a failure keeps the transcript whatever the
// setting. A copy the user makes at 0.1 s, before the first read, wins over both, and an empty
// clipboard is restored as empty.
TEST(Paster, SettlingTheClipboard)
{
    struct Case {
        const char* name;
        bool keepTranscript;
        bool confirms;
        PasteboardSnapshot userClipboard;
        bool userCopiesMeanwhile;
        PasteboardSnapshot expected;
        QString logLine;
    };
    // The transcript as a single plain-text format, which is what a kept clipboard holds.
    const PasteboardSnapshot transcript { { { { FakePasteboard::textFormat(), QByteArray("the words") } } } };
    const PasteboardSnapshot laterCopy { { { { FakePasteboard::textFormat(), QByteArray("copied later") } } } };
    const Case cases[] = {
        { "confirmed and restoring: every format comes back", false, true, richClipboard(), false, richClipboard(),
          QStringLiteral("clipboard_restored verified=true") },
        { "confirmed and keeping: the transcript stays", true, true, richClipboard(), false, transcript,
          QStringLiteral("transcript_kept_on_clipboard paste_check=confirmed") },
        { "failed: the transcript stays whatever the setting", false, false, richClipboard(), false, transcript,
          QStringLiteral("transcript_kept_on_clipboard paste_check=failed") },
        { "the user copied meanwhile: the copy stays", false, true, richClipboard(), true, laterCopy,
          QStringLiteral("clipboard_new_content_preserved") },
        { "the user copied meanwhile and the paste failed", true, false, richClipboard(), true, laterCopy,
          QStringLiteral("clipboard_new_content_preserved") },
        { "an empty clipboard stays empty", false, true, PasteboardSnapshot {}, false, PasteboardSnapshot {},
          QStringLiteral("clipboard_restored verified=true") },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Harness h;
        // Installed per case, so each case sees only its own log lines.
        const auto log = TestLogSink::install();
        // Replaces the harness's default clipboard before insert saves it.
        h.pasteboard->copyByUser(entry.userClipboard);
        h.paster.setKeepTranscriptOnClipboard(entry.keepTranscript);
        // Without this the field never changes, and verification fails after its three reads.
        if (entry.confirms)
            h.pasteLandsInField(QString(), 0);
        EXPECT_EQ(h.insert(QStringLiteral("the words"), { editor, field }), InsertResult::pasted());
        if (entry.userCopiesMeanwhile) {
            h.scheduler.advance(0.1);
            h.pasteboard->copyByUser(laterCopy);
        }
        h.scheduler.advance(3);
        ASSERT_EQ(h.checks.size(), 1);
        EXPECT_EQ(h.pasteboard->contents(), entry.expected);
        // Exactly one line in the paste category, naming the settling decision.
        EXPECT_EQ(log->lines(QStringLiteral("paste")), QStringList { entry.logLine });
        // No log line may contain the dictated words.
        for (const QString& line : log->lines())
            EXPECT_FALSE(line.contains(QStringLiteral("the words"))) << line.toStdString();
    }
}

// A second insert during the first one's verification must not save the first transcript as the
// user's clipboard: both confirm, and the original rich clipboard comes back.
TEST(Paster, OverlappingPastesGiveBackTheUsersClipboard)
{
    Harness h;
    h.paster.setKeepTranscriptOnClipboard(false);
    h.pasteLandsInField(QString(), 0);
    EXPECT_EQ(h.insert(QStringLiteral("first"), { editor, field }), InsertResult::pasted());
    // At 0.05 s the first paste has not reached its 0.15 s read, so it is still being checked.
    h.scheduler.advance(0.05);
    // The second paste comes while the first one is still being checked.
    h.reader->setField(field, textField(QStringLiteral("first"), AccessibleTextRange { 5, 0 }));
    // The field now holds the first paste with the caret after it, and the second chord inserts at
    // 5.
    h.pasteLandsInField(QStringLiteral("first"), 5);
    EXPECT_EQ(h.insert(QStringLiteral("second"), { editor, field }), InsertResult::pasted());
    h.scheduler.advance(3);
    ASSERT_EQ(h.checks.size(), 2);
    EXPECT_EQ(h.checks[0].first, Check::confirmed);
    EXPECT_EQ(h.checks[1].first, Check::confirmed);
    // Restored to the content from before the first paste, not to the first transcript.
    EXPECT_EQ(h.pasteboard->contents(), richClipboard());

    // Once settled, the next paste saves the clipboard afresh.
    h.pasteboard->copyTextByUser(QStringLiteral("new copy"));
    // Emptied again so the third paste confirms and the clipboard gets restored.
    h.reader->setField(field, textField(QString(), AccessibleTextRange { 0, 0 }));
    h.pasteLandsInField(QString(), 0);
    EXPECT_EQ(h.insert(QStringLiteral("third"), { editor, field }), InsertResult::pasted());
    h.scheduler.advance(3);
    // The third paste saved and restored the new copy, so the save from the overlapping pair was
    // not reused.
    EXPECT_EQ(h.pasteboard->text(), QStringLiteral("new copy"));
}

// The table fixes the choice. Some identifiers take control-shift-v whatever the role, and others
// are typed into. An unknown identifier is typed into when its role is terminal. An identifier
// that merely resembles a terminal name, or no identifier at all, gets plain control-v.
TEST(Paster, EachTerminalTakesTextItsOwnWay)
{
    struct Case {
        std::optional<QString> identifier;
        std::optional<QString> role;
        Paster::Delivery delivery;
    };
    using Delivery = Paster::Delivery;
    const Case cases[] = {
        { QStringLiteral("org.gnome.Terminal"), QStringLiteral("terminal"), Delivery::controlShiftV },
        { QStringLiteral("lxterminal"), QStringLiteral("terminal"), Delivery::controlShiftV },
        { QStringLiteral("kitty"), QStringLiteral("text"), Delivery::controlShiftV },
        { QStringLiteral("XTerm"), std::nullopt, Delivery::typing },
        { QStringLiteral("UXTerm"), std::nullopt, Delivery::typing },
        { QStringLiteral("URxvt"), std::nullopt, Delivery::typing },
        { QStringLiteral("st-256color"), std::nullopt, Delivery::typing },
        { QStringLiteral("org.example.Unknown"), QStringLiteral("terminal"), Delivery::typing },
        { QStringLiteral("org.example.NewTerminal"), std::nullopt, Delivery::typing },
        { QStringLiteral("org.gnome.TextEditor"), QStringLiteral("text"), Delivery::controlV },
        { QStringLiteral("thermostat"), std::nullopt, Delivery::controlV },
        { std::nullopt, std::nullopt, Delivery::controlV },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.identifier.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(Paster::delivery(entry.identifier, entry.role), entry.delivery);
        // isTerminal agrees with delivery: it is true exactly when the choice is not plain
        // control-v.
        EXPECT_EQ(Paster::isTerminal(entry.identifier, entry.role), entry.delivery != Delivery::controlV);
    }

    Harness h;
    // Same process as the editor, so the field the harness focused still applies.
    const RunningApplication terminal { editorPID, QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal") };
    h.workspace->setFrontmostApplication(terminal);
    EXPECT_EQ(h.insert(QStringLiteral("ls"), { terminal, field }), InsertResult::pasted());
    // A single control-shift-v chord, with no typing.
    EXPECT_EQ(h.keyboard->events(), QStringList { QStringLiteral("paste:control-shift-v") });
}

TEST(Paster, TerminalsWithoutAClipboardChordGetTheTextTypedAndTheClipboardKeptUntilTheOutcome)
{
    Harness h;
    const RunningApplication xterm { 5151, QStringLiteral("XTerm"), QStringLiteral("xterm") };
    h.workspace->setFrontmostApplication(xterm);
    // Must still be there after typing, since typed delivery does not go through the clipboard.
    h.pasteboard->copyTextByUser(QStringLiteral("user's copy"));
    // Records absolute clock time, unlike Harness::insert.
    const EnginePaster::Completion completion = [&h](Check check) { h.checks.append({ check, h.scheduler.now() }); };
    auto task = TaskHandle<InsertResult>::spawn(h.scheduler, [&](CancellationToken) {
        return h.paster.insert(QStringLiteral("echo one\ntwo"), { xterm, std::nullopt }, completion);
    });
    // Typing pauses between chunks, so the task finishes only once the clock moves; runPending
    // alone would leave it pending.
    h.scheduler.advance(0.1); // the pauses between typed chunks
    ASSERT_TRUE(task.isFinished());
    // "echo one\ntwo" is 12 units, one chunk, with the line feed sent as a space so no Return
    // reaches the terminal.
    EXPECT_EQ(task.finishedValue(), InsertResult::pasted());
    // Typed, the line break as a space, no chord and no Return; the clipboard untouched.
    EXPECT_EQ(h.keyboard->events(), QStringList { QStringLiteral("type:echo one two") });
    EXPECT_EQ(h.pasteboard->text(), QStringLiteral("user's copy"));
    // Nothing reads an xterm: unconfirmed, and the transcript is left for pasting by hand.
    h.scheduler.advance(1);
    // Exactly one outcome once the extra second has passed.
    ASSERT_EQ(h.checks.size(), 1);
    EXPECT_EQ(h.checks[0].first, Check::unconfirmed);
    // After the outcome, the transcript with its line break intact replaces the user's copy.
    EXPECT_EQ(h.pasteboard->text(), QStringLiteral("echo one\ntwo"));
}

TEST(Paster, AFieldFocusedAtDeliveryIsCheckedWhenThePressFoundNone)
{
    // The press's search missed its bound; by delivery the field is known, so a password
    // field there is held and a text field is read and confirmed.
    Harness h;
    h.pasteLandsInField(QString(), 0);
    // The target has no element, so the paster uses the field focused at delivery.
    EXPECT_EQ(h.insert(QStringLiteral("found late"), { editor, std::nullopt }), InsertResult::pasted());
    h.scheduler.advance(2);
    // Confirmed at the first read, which shows the field found at delivery is verified.
    h.expectOneCheck(Check::confirmed, 0.15);

    Harness secret;
    Field password;
    // A password field found only at delivery is still held as secureField before any key is sent.
    password.role = QStringLiteral("password text");
    password.isPassword = true;
    secret.reader->setField(field, password);
    EXPECT_EQ(secret.insert(QStringLiteral("never"), { editor, std::nullopt }), InsertResult::secureField());
    EXPECT_TRUE(secret.keyboard->events().isEmpty());
}

// fieldValue reads through the reader with the given timeout, and returns nothing for a password
// field or an element the reader does not know.
TEST(Paster, FieldValuesOfPasswordFieldsAreNeverRead)
{
    Harness h;
    h.reader->setField(field, textField(QStringLiteral("visible"), std::nullopt));
    EXPECT_EQ(h.run<std::optional<QString>>([&] { return h.paster.fieldValue(field, 0.5f); }), QStringLiteral("visible"));
    // 0.5f converts to exactly 0.5, so double equality holds.
    EXPECT_DOUBLE_EQ(h.reader->fieldReads().last().timeout, 0.5);
    Field secret = textField(QStringLiteral("hunter2"), std::nullopt);
    secret.role = QStringLiteral("password text");
    secret.isPassword = true;
    h.reader->setField(field, secret);
    EXPECT_EQ(h.run<std::optional<QString>>([&] { return h.paster.fieldValue(field, 0.5f); }), std::nullopt);
    // otherField was never set on the fake reader.
    EXPECT_EQ(h.run<std::optional<QString>>([&] { return h.paster.fieldValue(otherField, 0.5f); }), std::nullopt);
}

// typingChunks cuts text into chunks of at most 16 UTF-16 units, turns line feeds into spaces and
// never splits a surrogate pair.
TEST(Paster, TypingSendsShortChunksWithAPause)
{
    const QString emoji = QStringLiteral("😀");
    struct Case {
        const char* name;
        QString text;
        QStringList chunks;
    };
    // Seventeen x give 16 and then 1. After 15 y the emoji's high half would be unit 16, so the
    // chunk ends at 15 and the emoji opens the next one. After 14 y the emoji fills units 15 and
    // 16 exactly.
    const Case cases[] = {
        { "a line feed becomes a space", QStringLiteral("a\nb"), { QStringLiteral("a b") } },
        { "17 units", QString(17, QLatin1Char('x')), { QString(16, QLatin1Char('x')), QStringLiteral("x") } },
        { "an emoji whose high half would end the chunk", QString(15, QLatin1Char('y')) + emoji + QStringLiteral("z"),
          { QString(15, QLatin1Char('y')), emoji + QStringLiteral("z") } },
        { "an emoji ending the chunk whole", QString(14, QLatin1Char('y')) + emoji + QStringLiteral("z"),
          { QString(14, QLatin1Char('y')) + emoji, QStringLiteral("z") } },
        { "empty", QString(), {} },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(Paster::typingChunks(entry.text), entry.chunks);
    }

    Harness h;
    // Twenty units make two chunks, 16 and 4.
    auto typing = TaskHandle<void>::spawn(h.scheduler, [&h](CancellationToken) {
        return h.paster.typeUnicode(QString(20, QLatin1Char('k')));
    });
    // The first chunk goes out at once, with no clock movement.
    h.scheduler.runPending();
    EXPECT_EQ(h.keyboard->typedTexts(), QStringList { QString(16, QLatin1Char('k')) });
    // After a 6 ms pause the second chunk is typed.
    h.scheduler.advance(0.006);
    EXPECT_EQ(h.keyboard->typedTexts().size(), 2);
    // Still pending after the last chunk; it finishes only after one more 6 ms pause.
    EXPECT_FALSE(typing.isFinished());
    h.scheduler.advance(0.006);
    EXPECT_TRUE(typing.isFinished());
}

TEST(Paster, CountsOccurrencesWithoutOverlap)
{
    // Matches do not overlap: "aa" occurs twice in "aaaa" and once in "aaa", and an empty text
    // holds none.
    EXPECT_EQ(Paster::occurrences(QStringLiteral("aa"), QStringLiteral("aaaa")), 2);
    EXPECT_EQ(Paster::occurrences(QStringLiteral("aa"), QStringLiteral("aaa")), 1);
    EXPECT_EQ(Paster::occurrences(QStringLiteral("ab"), QString()), 0);
    EXPECT_EQ(Paster::occurrences(QStringLiteral("안녕"), QStringLiteral("안녕hello안녕")), 2);
}
