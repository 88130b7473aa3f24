// The clipboard tidy with a real tidy client against the loopback backend's tidy route,
// an in-memory clipboard and the HUD in virtual time.
#include "DictationEngine/AccessTokenProvider.h"
#include "DictationEngine/Tidier.h"
#include "DictationEngine/TidyError.h"
#include "Pelmor_Voice/ClipboardTidy.h"
#include "Pelmor_Voice/HUD.h"
#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/SelectedTextReader.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/TestLogSink.h"
#include "support/EngineBackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/ResponseHold.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// The backend is scripted to answer with `tidied`, and it differs from `sloppy` in case, spelling
// and the final period, so a tidy of `sloppy` always changes the text and leads to a clipboard
// write.
const QString sloppy = QStringLiteral("pls send the report to kim@example.com by 5");
const QString tidied = QStringLiteral("Please send the report to kim@example.com by 5.");

// Every call finishes at once and the token never changes, so a tidy request never waits on
// sign-in and always carries the same bearer token.
class StaticTokens final : public AccessTokenProvider {
public:
    QCoro::Task<QString> accessToken() override { co_return QStringLiteral("token-1"); }
    QCoro::Task<void> reportDiagnostic(QString) override { co_return; }
    QCoro::Task<void> markConsentRequired() override { co_return; }
    QCoro::Task<void> invalidate(QString) override { co_return; }
};

// Builds a streamed rewrite answer whose only chunk is `text` and whose finish reason is "stop".
// The tests queue it on the backend's rewrite route.
ScriptedResponse tidyAnswer(const QString& text)
{
    return EngineBackendRoutes::rewriteStream({ text }, QStringLiteral("stop"), "tidy");
}

// A clipboard as a rich application leaves it: text, markup and an image.
PasteboardSnapshot richClipboard(const QString& text)
{
    // The snapshot holds one item with three formats. After an undo, the tests compare it whole,
    // which shows that the markup and image come back and not just the text.
    return PasteboardSnapshot { { { { FakePasteboard::textFormat(), text.toUtf8() },
                                    { QStringLiteral("text/html"), "<b>" + text.toUtf8() + "</b>" },
                                    { QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n-bytes", 14) } } } };
}

class ClipboardTidyTest : public ::testing::Test {
protected:
    // The UI language is fixed to English so that `localized` matches what the HUD shows. The
    // pointer locator gives the HUD a fixed spot. The default rewrite answer lets a test that
    // queues nothing still get `tidied`.
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        hud.setPointerLocator([] { return QPoint(100, 100); });
        backend.answerRewrite({ tidyAnswer(tidied) });
    }

    // Releasing the hold lets any response still held by a test finish. The 50 ms settle has a
    // predicate that never succeeds, so it only drains the scheduler and event loop before the
    // fixture is destroyed.
    void TearDown() override
    {
        hold->release();
        settle([] { return false; }, 50);
    }

    // Each poll first runs whatever the fake scheduler has due and then asks `done`, because the
    // tidy and the HUD move only when the scheduler runs. It returns false if `done` never held
    // within `timeoutMs`.
    bool settle(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        return TestEnvironment::waitUntil(
            [&] {
                scheduler.runPending();
                return done();
            },
            timeoutMs);
    }

    // Runs one tidy to its end.
    void runToEnd()
    {
        // `run` starts the tidy without waiting for it. Busy turning false is the only sign that
        // the request and the HUD update are finished.
        tidy.run();
        ASSERT_TRUE(settle([this] { return !tidy.isBusy(); }));
    }

    void selectionReads(std::optional<QString> selection)
    {
        // The selection reader is replaced by one that yields `selection`. As the tests show, a
        // value is tidied in place of the clipboard, and `std::nullopt` makes the tidy fall back
        // to the clipboard text.
        tidy.setReadSelection([selection]() -> QCoro::Task<std::optional<QString>> { co_return selection; });
    }

    void selectionFails(SelectedTextReader::Failure kind)
    {
        // The throw happens inside the coroutine, so the reader's task fails with this error when
        // the tidy awaits it.
        tidy.setReadSelection([kind]() -> QCoro::Task<std::optional<QString>> {
            throw SelectedTextReader::Error(kind);
            // This line is never reached. The `co_return` is what makes the lambda a coroutine
            // returning the task type.
            co_return std::nullopt;
        });
    }

    QString errorText() const
    {
        // When the HUD shows no error, this returns a marker holding the current state's case
        // name, so a failed comparison shows what the HUD showed instead.
        const auto* error = hud.state().as<HUDState::Error>();
        return error ? error->text : QStringLiteral("<no error: %1>").arg(hud.state().caseName());
    }

    // Counts the requests recorded on the rewrite route, whether or not they were answered.
    int tidyRequests() const { return int(backend.requests("api/rewrite").size()); }

    // Members are built in declaration order, and the order is needed here. The log sink comes
    // first so every line is caught. The backend needs the server, the HUD needs the scheduler,
    // the tidier needs the backend URL and the scheduler, and the tidy needs all of these.
    std::shared_ptr<TestLogSink> log = TestLogSink::install();
    ShellTestSupport::LanguageScope language;
    LoopbackServer server;
    EngineBackendRoutes backend { server };
    FakeScheduler scheduler;
    HUD hud { scheduler };
    FakePasteboard board;
    std::shared_ptr<Tidier> tidier = std::make_shared<Tidier>(backend.baseURL(), std::make_shared<StaticTokens>(), scheduler);
    bool signedIn = true;
    // The provider is called on each run and reads `signedIn` at that time. A test that sets
    // `signedIn` to false before `run` therefore gets no operation and sees the sign-in error.
    ClipboardTidy tidy { hud, board, scheduler, [this]() -> std::optional<ClipboardTidy::TidyOperation> {
                            if (!signedIn)
                                return std::nullopt;
                            return ClipboardTidy::operationOf(tidier);
                        } };
    // Responses built with `heldBy(hold)` are not sent until `release`, which lets a test act
    // while a request is in flight.
    std::shared_ptr<ResponseHold> hold = std::make_shared<ResponseHold>();
};

} // namespace

// Tidies a clipboard of text, markup and image that has blanks around its text. Only the trimmed
// text goes to the backend. The tidy clears the clipboard and writes just the text, so the markup
// and image come back only through the undo snapshot.
TEST_F(ClipboardTidyTest, ClipboardTextIsTidiedAndUndoPutsBackEveryFormat)
{
    const PasteboardSnapshot before = richClipboard("  " + sloppy + "\n");
    board.copyByUser(before);
    runToEnd();

    EXPECT_EQ(hud.state(), HUDState::tidied());
    EXPECT_EQ(board.text(), tidied);
    EXPECT_EQ(board.writes(), (QStringList { "clear", "text" }));
    // The request carries the trimmed text: two leading blanks and a trailing newline are removed,
    // leaving 43 characters.
    EXPECT_EQ(backend.lastRequest("api/rewrite")->json().object().value("text").toString(), sloppy);
    ASSERT_TRUE(tidy.saved());
    EXPECT_EQ(tidy.saved()->items, before);
    // The saved change count is taken after the tidy's own write. Undo compares it with the
    // clipboard's count to tell whether anyone copied since.
    EXPECT_EQ(tidy.saved()->changeCount, board.changeCount());
    // The counts are of trimmed text: `sloppy` has 43 characters and `tidied` has 47, so the line
    // reads "chars=43->47".
    EXPECT_TRUE(log->lines("tidy").contains(QStringLiteral("tidy_result ok chars=%1->%2").arg(sloppy.size()).arg(tidied.size())));

    // The first undo restores the whole snapshot and drops it. The second has nothing saved, so it
    // only hides the HUD.
    tidy.undo();
    EXPECT_EQ(board.contents(), before); // text, markup and image, as they were
    EXPECT_EQ(hud.state(), HUDState::tidyRestored());
    EXPECT_FALSE(tidy.saved());

    tidy.undo(); // nothing left to undo
    EXPECT_EQ(hud.state(), HUDState::hidden());
    EXPECT_EQ(board.contents(), before);
}

// The later copy moves the clipboard's change count past the saved one, so undo leaves the
// clipboard alone and only hides the HUD. The snapshot stays saved, because it is not consumed
// when it is not applied.
TEST_F(ClipboardTidyTest, UndoAfterALaterCopyOnlyHidesAndKeepsTheNewContent)
{
    board.copyTextByUser(sloppy);
    runToEnd();
    ASSERT_EQ(hud.state(), HUDState::tidied());
    board.copyTextByUser(QStringLiteral("copied later"));
    const QStringList writes = board.writes();

    tidy.undo();
    EXPECT_EQ(hud.state(), HUDState::hidden());
    EXPECT_EQ(board.text(), QStringLiteral("copied later"));
    EXPECT_EQ(board.writes(), writes);
    EXPECT_TRUE(tidy.saved()); // kept, though it can no longer apply
}

// The same unchanged backend answer is treated in two ways. For a selection, it is still written
// to the clipboard, and the user's clipboard is saved for undo. For the clipboard, nothing is
// written and nothing is saved.
TEST_F(ClipboardTidyTest, AnUnchangedResultIsWrittenForASelectionButLeftAloneForTheClipboard)
{
    backend.answerRewrite({ tidyAnswer(tidied) });

    // From the selection: written although nothing changed.
    board.copyTextByUser(QStringLiteral("what the user had"));
    selectionReads(tidied);
    runToEnd();
    EXPECT_EQ(hud.state(), HUDState::tidied());
    EXPECT_EQ(board.text(), tidied);
    ASSERT_TRUE(tidy.saved());
    // The saved snapshot holds the clipboard from before the write, which is not the selection.
    // That is why undo gives back "what the user had".
    EXPECT_EQ(tidy.saved()->items.items.value(0).value(FakePasteboard::textFormat()), "what the user had");
    tidy.undo();
    EXPECT_EQ(board.text(), QStringLiteral("what the user had"));

    // The same text from the clipboard: left alone.
    selectionReads(std::nullopt);
    // The clipboard already holds `tidied`, so the answer equals the input and the state is
    // `tidyUnchanged`. The request count of 2 shows that the comparison comes after the backend is
    // asked.
    board.copyTextByUser(tidied);
    const QStringList writes = board.writes();
    runToEnd();
    EXPECT_EQ(hud.state(), HUDState::tidyUnchanged());
    EXPECT_EQ(board.writes(), writes);
    EXPECT_FALSE(tidy.saved());
    EXPECT_EQ(tidyRequests(), 2);
}

TEST_F(ClipboardTidyTest, ACopyDuringTheRequestDropsTheResult)
{
    backend.answerRewrite({ tidyAnswer(tidied).heldBy(hold) });
    board.copyTextByUser(sloppy);
    tidy.run();
    // The test waits until the request has reached the server, so that the copy lands while the
    // answer is held.
    ASSERT_TRUE(settle([this] { return tidyRequests() == 1; }));
    board.copyTextByUser(QStringLiteral("copied meanwhile"));
    hold->release();
    ASSERT_TRUE(settle([this] { return !tidy.isBusy(); }));

    // The change count moved during the request, so the answer is dropped. The HUD shows the
    // "changed" error with only a close action, and nothing is written or saved.
    EXPECT_EQ(errorText(), localized("tidy.error.changed"));
    EXPECT_EQ(hud.state().as<HUDState::Error>()->action, HUDAction::close);
    EXPECT_EQ(board.text(), QStringLiteral("copied meanwhile"));
    EXPECT_TRUE(board.writes().isEmpty());
    EXPECT_FALSE(tidy.saved());
}

// Each case fails before any request is made, and the clipboard stays as it was. A clipboard
// carrying a file list counts as empty even when it also has the file's name as text.
TEST_F(ClipboardTidyTest, InputThatCannotBeTidiedNeverReachesTheBackend)
{
    struct Case {
        const char* name;
        PasteboardSnapshot clipboard;
        QString key;
    };
    // Wrapped in blanks, the trimmed text is still 24,001 characters, one over the 24,000 limit,
    // so the length is checked after trimming.
    const QString tooLong = QString(24'001, QLatin1Char('a'));
    const Case cases[] = {
        { "only a file", { { { { "text/uri-list", "file:///home/u/report.pdf\r\n" } } } }, "tidy.error.empty" },
        { "a file with its name as text",
          { { { { "text/uri-list", "file:///home/u/a.pdf\r\n" }, { FakePasteboard::textFormat(), "a.pdf" } } } },
          "tidy.error.empty" },
        { "an empty clipboard", {}, "tidy.error.empty" },
        { "only blanks", { { { { FakePasteboard::textFormat(), " \n\t " } } } }, "tidy.error.empty" },
        { "an image", { { { { "image/png", "png" } } } }, "tidy.error.empty" },
        { "24,001 characters", { { { { FakePasteboard::textFormat(), ("  " + tooLong + "\n").toUtf8() } } } },
          "tidy.error.tooLong" },
    };
    for (const Case& testCase : cases) {
        board.copyByUser(testCase.clipboard);
        runToEnd();
        // Only the too-long text takes an argument: the limit written with digit grouping.
        const QString expected = testCase.key == "tidy.error.tooLong" ? localized(testCase.key, QStringLiteral("24,000"))
                                                                     : localized(testCase.key);
        EXPECT_EQ(errorText(), expected) << testCase.name;
        EXPECT_EQ(board.contents(), testCase.clipboard) << testCase.name;
    }
    EXPECT_EQ(tidyRequests(), 0);
    // There is one "tidy_result failed" line for each of the six cases.
    EXPECT_EQ(log->lines("tidy").filter("tidy_result failed").size(), 6);
    EXPECT_TRUE(localized("tidy.error.tooLong", QStringLiteral("24,000")).contains("24,000"));
}

// `groupedNumber` follows the `QLocale` default and always groups digits, even for the C locale.
// German uses a period, giving "24.000". The saved default is restored at the end because the
// default is process-wide.
TEST_F(ClipboardTidyTest, TheLengthLimitIsWrittenWithTheLocalesDigitGrouping)
{
    const QLocale saved;
    const std::pair<QLocale, const char*> cases[] = {
        { QLocale(QLocale::English, QLocale::UnitedStates), "24,000" },
        { QLocale(QLocale::Korean, QLocale::SouthKorea), "24,000" },
        { QLocale(QLocale::German, QLocale::Germany), "24.000" },
        { QLocale::c(), "24,000" }, // the C locale groups too when asked
    };
    for (const auto& [locale, grouped] : cases) {
        QLocale::setDefault(locale);
        EXPECT_EQ(ClipboardTidy::groupedNumber(24'000), QString::fromUtf8(grouped)) << locale.name().toStdString();
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    language.defaults().setString(Localization::settingKey(), QStringLiteral("ko"));
    // The message is built from the Korean table with the grouped limit filled in. It must
    // therefore contain "24,000" and differ from the bare Korean template.
    const QString korean = ClipboardTidy::tidyErrorMessage(std::make_exception_ptr(TidyError::tooLong(24'000)));
    EXPECT_TRUE(korean.contains("24,000")) << korean.toStdString();
    EXPECT_NE(korean, localized("tidy.error.tooLong")); // the Korean table has the key
    QLocale::setDefault(saved);
}

// A run while busy sends no second request. It shows `tidying` again even though the HUD had been
// hidden, and the log records the press with busy=1.
TEST_F(ClipboardTidyTest, APressWhileBusyOnlyShowsTidyingAgain)
{
    backend.answerRewrite({ tidyAnswer(tidied).heldBy(hold) });
    board.copyTextByUser(sloppy);
    tidy.run();
    ASSERT_TRUE(settle([this] { return tidyRequests() == 1; }));
    hud.show(HUDState::hidden());
    tidy.run();
    EXPECT_EQ(hud.state(), HUDState::tidying());
    hold->release();
    ASSERT_TRUE(settle([this] { return !tidy.isBusy(); }));
    EXPECT_EQ(hud.state(), HUDState::tidied());
    EXPECT_EQ(tidyRequests(), 1);
    EXPECT_EQ(log->lines("tidy").filter("tidy_invoked").join('|'), "tidy_invoked busy=0|tidy_invoked busy=1");
}

TEST_F(ClipboardTidyTest, NobodySignedInShowsTheSignInTextAndTouchesNothing)
{
    signedIn = false;
    board.copyTextByUser(sloppy);
    // With no operation available, `run` fails before doing any work: it is not busy afterwards,
    // and the error is already on the HUD without settling.
    tidy.run();
    EXPECT_FALSE(tidy.isBusy());
    EXPECT_EQ(errorText(), localized("tidy.error.signIn"));
    EXPECT_TRUE(log->lines("tidy").contains("tidy_result error=signed_out"));
    // The settle gives any stray request time to arrive, so the zero count that follows means
    // something.
    settle([] { return false; }, 50);
    EXPECT_EQ(tidyRequests(), 0);
    EXPECT_TRUE(board.writes().isEmpty());
}

TEST_F(ClipboardTidyTest, SelectionFailuresShowTheirTextAndAction)
{
    using Kind = SelectedTextReader::Failure;
    // Each reader failure has its own text. Only the permission failure offers a way to the
    // accessibility settings; the rest offer only close. The clipboard keeps `sloppy` throughout,
    // and no failure sends a request.
    const std::tuple<Kind, const char*, HUDAction> cases[] = {
        { Kind::permission, "tidy.error.permission", HUDAction::accessibilitySettings },
        { Kind::secureField, "tidy.error.secure", HUDAction::close },
        { Kind::focusChanged, "tidy.error.focus", HUDAction::close },
        { Kind::copyFailed, "tidy.error.copy", HUDAction::close },
    };
    board.copyTextByUser(sloppy);
    for (const auto& [kind, key, action] : cases) {
        selectionFails(kind);
        runToEnd();
        EXPECT_EQ(errorText(), localized(key)) << key;
        EXPECT_EQ(hud.state().as<HUDState::Error>()->action, action) << key;
    }
    EXPECT_EQ(tidyRequests(), 0);

    // Next time the reader finds nothing to read: the clipboard is tidied.
    selectionReads(std::nullopt);
    runToEnd();
    EXPECT_EQ(hud.state(), HUDState::tidied());
    EXPECT_EQ(board.text(), tidied);
}

TEST_F(ClipboardTidyTest, BackendFailuresShowTheirReason)
{
    // The route answers 429 with the code "quota_exceeded". The quota text is shown, the clipboard
    // keeps `sloppy`, and nothing is saved.
    backend.answerRewrite({ EngineBackendRoutes::failure(429, QStringLiteral("quota_exceeded")) });
    board.copyTextByUser(sloppy);
    runToEnd();
    EXPECT_EQ(errorText(), localized("error.quota"));
    EXPECT_EQ(board.text(), sloppy);
    EXPECT_FALSE(tidy.saved());
}

// The table maps failures to texts. An exception that is not a `TidyError` gets the generic text.
// For `failed(reason)`, the cases show that "timeout" maps to the timeout reason, codes starting
// "network_" and exactly "connection_lost" map to network, "rate_limited" maps to busy, and
// anything else, such as "connection_lost_again", maps to server.
TEST(ClipboardTidyTexts, EveryFailureHasItsText)
{
    ShellTestSupport::LanguageScope language;
    language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
    const QString network = localized("tidy.reason.network");
    struct Case {
        std::exception_ptr failure;
        QString text;
    };
    const Case cases[] = {
        { std::make_exception_ptr(std::runtime_error("boom")), localized("tidy.error.failed") },
        { std::make_exception_ptr(TidyError::failed("timeout")),
          localized("tidy.error.failedReason", localized("tidy.reason.timeout")) },
        { std::make_exception_ptr(TidyError::failed("network_-1009")), localized("tidy.error.failedReason", network) },
        { std::make_exception_ptr(TidyError::failed("network_timed_out")), localized("tidy.error.failedReason", network) },
        { std::make_exception_ptr(TidyError::failed("connection_lost")), localized("tidy.error.failedReason", network) },
        { std::make_exception_ptr(TidyError::failed("connection_lost_again")),
          localized("tidy.error.failedReason", localized("tidy.reason.server")) },
        { std::make_exception_ptr(TidyError::failed("rate_limited")),
          localized("tidy.error.failedReason", localized("tidy.reason.busy")) },
        { std::make_exception_ptr(TidyError::failed("http_500")),
          localized("tidy.error.failedReason", localized("tidy.reason.server")) },
        { std::make_exception_ptr(TidyError::empty()), localized("tidy.error.empty") },
        { std::make_exception_ptr(TidyError::notSignedIn()), localized("tidy.error.signIn") },
        { std::make_exception_ptr(TidyError::quotaExceeded()), localized("error.quota") },
        { std::make_exception_ptr(TidyError::serverOutdated()), localized("tidy.error.outdated") },
        { std::make_exception_ptr(TidyError::unsafe()), localized("tidy.error.unsafe") },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(ClipboardTidy::tidyErrorMessage(testCase.failure), testCase.text);
    // Every key the tidy shows is in both tables.
    for (const QString& language : { QStringLiteral("en"), QStringLiteral("ko") }) {
        Localization::setUILanguage(language);
        for (const char* key : { "tidy.error.changed", "tidy.error.copy", "tidy.error.empty", "tidy.error.failed",
                                 "tidy.error.failedReason", "tidy.error.focus", "tidy.error.outdated",
                                 "tidy.error.permission", "tidy.error.secure", "tidy.error.signIn", "tidy.error.tooLong",
                                 "tidy.error.unsafe", "tidy.reason.busy", "tidy.reason.network", "tidy.reason.server",
                                 "tidy.reason.timeout", "error.quota", "settings.tidy.taken" })
            EXPECT_NE(localized(key), QString::fromUtf8(key)) << language.toStdString() << " " << key;
    }
}
