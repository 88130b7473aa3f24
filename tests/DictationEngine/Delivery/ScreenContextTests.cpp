/*
 * Tests for ScreenContext: when it may read a window title and the focused field through the fake
 * accessibility reader, which part of the field's text it scans, which tokens it keeps as terms,
 * the limits on how many terms and how many units, and the prompt suffix built from those terms.
 * Each capture runs as a TaskHandle task on a FakeScheduler, and the harness drains pending work
 * once before it reads the result. So captureScreenTerms must finish within a single runPending.
 * The fake reader records every read, which lets each case check both the terms returned and
 * whether the accessibility layer was asked for anything at all.
 */
#include "DictationEngine/ScreenContext.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakeScheduler.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The PID given to ScreenContext as its own process; an application with this PID is refused
// before any read, as the "this program" case expects.
constexpr qint64 ownPID = 100;
constexpr qint64 browserPID = 555;
// The ordinary target application; its PID is the one Harness gives a window title, so title terms
// appear only for this application.
const RunningApplication browser { browserPID, QStringLiteral("firefox"), QStringLiteral("Firefox") };
// The focused element that every capture passes; Harness registers its default text under this
// same element.
const AccessibleElement field { QStringLiteral(":1.9"), QStringLiteral("/org/a11y/atspi/accessible/31") };

// A fresh Harness for each case keeps the reader's recorded reads and its trust setting from
// carrying over between cases.
struct Harness {
    FakeScheduler scheduler;
    std::shared_ptr<FakeAccessibilityReader> reader = std::make_shared<FakeAccessibilityReader>();
    // Declared after reader because members initialise in declaration order, so reader already
    // exists when context is built from it.
    ScreenContext context { reader, ownPID };

    Harness()
    {
        // Default title and field text; together they produce the `everything` list in the allowed
        // case.
        reader->setWindowTitle(browserPID, QStringLiteral("Visual Studio 2022"));
        FakeAccessibilityReader::Field text;
        text.value = QStringLiteral("Ask Minji about the GraphQL schema");
        reader->setField(field, text);
    }

    // Runs one capture to completion on the fake scheduler and returns its terms.
    QStringList capture(std::optional<RunningApplication> app, std::optional<AccessibleElement> element, bool enabled)
    {
        // The lambda refers to the arguments by reference, which works only because runPending
        // executes it before capture returns.
        auto task = TaskHandle<QStringList>::spawn(scheduler, [&](CancellationToken) {
            return context.captureScreenTerms(app, element, enabled);
        });
        scheduler.runPending();
        // Expects the capture to finish within a single drain of pending work, with no later timer
        // or event needed.
        EXPECT_TRUE(task.isFinished());
        return task.finishedValue();
    }
};

} // namespace

// Gating table: each case states the expected terms and whether the reader may be queried at all.
TEST(ScreenContext, ReadsTitleAndFieldOnlyWhereAllowed)
{
    // Title terms come first: the whole title, then its words, with the bare number left out. Then
    // come the field's terms: a capitalised two-word run kept whole and split into its words, and
    // one more identifier. The lower-case words are dropped.
    const QStringList everything { QStringLiteral("Visual Studio 2022"), QStringLiteral("Visual"), QStringLiteral("Studio"),
                                   QStringLiteral("Ask Minji"), QStringLiteral("Ask"), QStringLiteral("Minji"),
                                   QStringLiteral("GraphQL") };
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
        std::optional<RunningApplication> app;
        bool enabled;
        QStringList expected;
        // Separates refusing before any read from reading and then discarding the result, as the
        // password-field case does.
        bool readsAnything;
    };
    // Password-manager entries: this one is recognised by its reverse-domain id and the next by
    // its window class. Their PIDs have no title set, so only the name check can explain an empty
    // result with no reads.
    const RunningApplication vault { 77, QStringLiteral("com.bitwarden.desktop"), QStringLiteral("Bitwarden") };
    const RunningApplication keepass { 78, QStringLiteral("KeePassXC"), QStringLiteral("KeePassXC") };
    // Same PID as ownPID with an empty display name, so only the PID can mark it as the program
    // itself.
    const RunningApplication ourselves { ownPID, QStringLiteral("ca.pelmorable.pelmor-voice"), {} };
    // The first case succeeds. Each refusal case (setting off, reader not trusted, no application,
    // own process, password manager) expects no terms and no reads. The password field is read and
    // then ends the capture with nothing. A missing field still yields the title's terms.
    const Case cases[] = {
        { "title and field", [](Harness&) {}, browser, true, everything, true },
        { "screen context off", [](Harness&) {}, browser, false, {}, false },
        { "not trusted", [](Harness& h) { h.reader->setTrusted(false); }, browser, true, {}, false },
        { "no application", [](Harness&) {}, std::nullopt, true, {}, false },
        { "this program", [](Harness&) {}, ourselves, true, {}, false },
        { "a password manager by Flatpak id", [](Harness&) {}, vault, true, {}, false },
        { "a password manager by window class", [](Harness&) {}, keepass, true, {}, false },
        { "a password field drops the title too",
          [](Harness& h) {
              // The field is flagged as a password and has a password role; its content must not
              // appear, and the title is dropped as well.
              FakeAccessibilityReader::Field secret;
              secret.role = QStringLiteral("password text");
              secret.isPassword = true;
              secret.value = QStringLiteral("Hunter2Secret");
              h.reader->setField(field, secret);
          },
          browser, true, {}, true },
        { "title only when the field cannot be read", [](Harness& h) { h.reader->removeField(field); }, browser, true,
          { QStringLiteral("Visual Studio 2022"), QStringLiteral("Visual"), QStringLiteral("Studio") }, true },
    };
    // Each case builds a new Harness before its arrange step, so a case only changes the defaults
    // it needs.
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Harness h;
        entry.arrange(h);
        EXPECT_EQ(h.capture(entry.app, field, entry.enabled), entry.expected);
        // An empty read log must match readsAnything exactly, so a refusal has to happen before
        // the reader is touched.
        EXPECT_EQ(!h.reader->reads().isEmpty(), entry.readsAnything);
        for (const auto& read : h.reader->reads()) {
            // Every read, for the title or the field, has to pass ScreenContext::readTimeout to
            // the reader.
            EXPECT_DOUBLE_EQ(read.timeout, ScreenContext::readTimeout);
            // A password field is the end: the window title is never asked for.
            if (QString(entry.name).startsWith(QStringLiteral("a password field"))) {
                EXPECT_NE(read.what, QStringLiteral("title"));
            }
        }
    }
}

// Tests the window of field text scanned around the caret, and windowAroundCaret directly.
TEST(ScreenContext, ScansOnlyTheTextAroundTheCaret)
{
    Harness h;
    // Removes the title so only field terms can appear.
    h.reader->setWindowTitle(browserPID, std::nullopt);
    // Words placed in 5000 spaces at fixed offsets. With the caret at 1000 the window covers 700
    // to 1300, 300 units on each side. Inside (750–756) and Edge1 (ending at 1300) fall within it.
    // Outside (ends at 657) and After (starts at 1302) do not.
    QString value(5000, QLatin1Char(' '));
    value.replace(650, 7, QStringLiteral("Outside")); // ends before unit 700
    value.replace(750, 6, QStringLiteral("Inside"));
    value.replace(1295, 5, QStringLiteral("Edge1")); // ends at 1300
    value.replace(1302, 5, QStringLiteral("After"));
    FakeAccessibilityReader::Field text;
    text.value = value;
    // A zero-length range at 1000, which is a bare caret.
    text.selection = AccessibleTextRange { 1000, 0 };
    h.reader->setField(field, text);
    EXPECT_EQ(h.capture(browser, field, true), (QStringList { QStringLiteral("Inside"), QStringLiteral("Edge1") }));

    // Without a readable caret the end of the text counts.
    text.selection.reset();
    // The text is now 5005 units long, so the last 300 units start at 4705. Only Tail falls there,
    // because every earlier word ends by 1307.
    text.value = value + QStringLiteral(" Tail");
    h.reader->setField(field, text);
    EXPECT_EQ(h.capture(browser, field, true), QStringList { QStringLiteral("Tail") });

    // Empty text gives empty output whatever the caret and radius.
    EXPECT_EQ(ScreenContext::windowAroundCaret(QString(), 3, 300), QString());
    // Caret 3 with radius 2 keeps indices 1 up to 5, which is "bcde".
    EXPECT_EQ(ScreenContext::windowAroundCaret(QStringLiteral("abcdef"), 3, 2), QStringLiteral("bcde"));
    // The caret is clamped to the end (6), so the window is 4 to 6, which is "ef".
    EXPECT_EQ(ScreenContext::windowAroundCaret(QStringLiteral("abcdef"), 99, 2), QStringLiteral("ef"));
    // An edge between the halves of a surrogate pair moves out to the text's end.
    EXPECT_EQ(ScreenContext::windowAroundCaret(QStringLiteral("ab😀cd"), 1, 2), QStringLiteral("ab😀cd"));
    // Caret 5 gives a start at 3, inside the pair, so the start moves out to 0; the end, 7, is
    // clamped to 6.
    EXPECT_EQ(ScreenContext::windowAroundCaret(QStringLiteral("ab😀cd"), 5, 2), QStringLiteral("ab😀cd"));
}

// Calls extractTerms directly, without a reader, to test the token filter alone.
TEST(ScreenContext, FiltersCandidates)
{
    struct Case {
        const char* name;
        std::optional<QString> title;
        std::optional<QString> fieldText;
        QStringList expected;
    };
    // The rules these cases check: a lone number and stop words are dropped, and so are plain
    // lower-case words. Identifiers are kept, including camel case, snake case, file names, C# and
    // v2. A 7-character hex run is kept, but an 8-character one and a UUID are dropped. Links and
    // mail addresses are dropped with all their parts. Repeats are compared without case, and the
    // first spelling is kept. Edge punctuation is trimmed, and Hangul attached to a Latin word is
    // split off.
    const Case cases[] = {
        { "a product name with a version", QStringLiteral("Visual Studio 2022"), std::nullopt,
          { QStringLiteral("Visual Studio 2022"), QStringLiteral("Visual"), QStringLiteral("Studio") } },
        { "a title of stop words only", QStringLiteral("New Tab - Search Inbox"), std::nullopt, {} },
        { "plain lower-case words", std::nullopt, QStringLiteral("just some ordinary words here"), {} },
        { "identifiers", std::nullopt, QStringLiteral("call parseJson in main_loop of README.md with C# or v2"),
          { QStringLiteral("parseJson"), QStringLiteral("main_loop"), QStringLiteral("README.md"), QStringLiteral("C#"),
            QStringLiteral("v2") } },
        { "hashes", std::nullopt,
          QStringLiteral("commit a1b2c3d4 and a1b2c3d, id c0ffee00-1234-5678-9abc-def012345678 done"),
          { QStringLiteral("a1b2c3d") } },
        { "links and addresses", std::nullopt,
          QStringLiteral("see https://Example.com/GraphQL?Token=X1 or mail Minji.Kim@Example.org today"), {} },
        { "the same term in title and field", QStringLiteral("GraphQL Docs"), QStringLiteral("the graphql schema"),
          { QStringLiteral("GraphQL Docs"), QStringLiteral("GraphQL"), QStringLiteral("Docs") } },
        { "trimmed of edge punctuation", std::nullopt, QStringLiteral("(\"Kotlin\"), [Rust]!"),
          { QStringLiteral("Kotlin"), QStringLiteral("Rust") } },
        { "Korean around names", std::nullopt, QStringLiteral("오늘 Figma에서 Jira 티켓"),
          { QStringLiteral("Figma"), QStringLiteral("Jira") } },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // extractTerms takes the title and the field text as separate optionals, so either one can
        // be absent.
        EXPECT_EQ(ScreenContext::extractTerms(entry.title, entry.fieldText), entry.expected);
    }
}

// Tests both caps: at most 18 terms, and at most maxTotalUnits units with separators counted.
TEST(ScreenContext, TakesAtMostEighteenTermsWithin220Units)
{
    // k0 to k18 are 19 distinct short identifiers; only the first 18 are kept, in their original
    // order.
    QStringList nineteen;
    for (int index = 0; index < 19; ++index)
        nineteen.append(QStringLiteral("k%1").arg(index));
    const QStringList taken = ScreenContext::extractTerms(std::nullopt, nineteen.join(QLatin1Char(' ')));
    EXPECT_EQ(taken, nineteen.mid(0, 18));

    // Six 39-unit terms cost 39 + 5 × 41 = 244 units: the sixth does not fit, a later short one does.
    QStringList words;
    // Each word is "Long" plus 35 copies of one letter, 39 units in all. Five of them cost 39 + 4
    // × 41 = 203 units. Go2 then adds 2 + 3, for 208 of the 220.
    for (int index = 0; index < 6; ++index)
        words.append(QStringLiteral("Long%1").arg(QString(35, QChar(u'a' + index))));
    words.append(QStringLiteral("Go2"));
    const QStringList fitted = ScreenContext::extractTerms(std::nullopt, words.join(QLatin1Char(' ')));
    EXPECT_EQ(fitted, words.mid(0, 5) + QStringList { QStringLiteral("Go2") });
    // Counts a two-unit separator between neighbouring terms, the same cost the budget comment
    // above uses.
    qsizetype total = 2 * (fitted.size() - 1);
    for (const QString& term : fitted)
        total += term.size();
    EXPECT_LE(total, ScreenContext::maxTotalUnits);
}

// screenTermsPromptSuffix adds whole terms one by one and drops any that would go past the limit.
TEST(ScreenContext, PromptSuffixFitsItsLimit)
{
    const QStringList terms { QStringLiteral("GraphQL"), QStringLiteral("Minji"), QStringLiteral("Kubernetes") };
    EXPECT_EQ(screenTermsPromptSuffix(terms, 23), QString());
    // No terms give an empty suffix, even with a large limit.
    EXPECT_EQ(screenTermsPromptSuffix({}, 500), QString());
    EXPECT_EQ(screenTermsPromptSuffix(terms, 500), QStringLiteral(" Screen terms: GraphQL, Minji, Kubernetes."));
    // 15 + 7 + 2 + 5 + 1 = 30 units hold two terms.
    EXPECT_EQ(screenTermsPromptSuffix(terms, 30), QStringLiteral(" Screen terms: GraphQL, Minji."));
    // One term costs 15 + 7 + 1 = 23 units; adding Minji would need 30.
    EXPECT_EQ(screenTermsPromptSuffix(terms, 29), QStringLiteral(" Screen terms: GraphQL."));
    // A single 20-unit term would need 15 + 20 + 1 = 36 units, more than 30. The suffix is empty
    // rather than holding a shortened term.
    EXPECT_EQ(screenTermsPromptSuffix({ QStringLiteral("Supercalifragilistic") }, 30), QString());
}
