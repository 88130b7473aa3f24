// The editor of the user's own hands-free commands: what the form accepts, which wake
// phrases it refuses, adding a command with its launcher, the rows' end words, launchers
// and live tests, the application chooser, and how it draws in both languages and
// appearances.
#include "../ShellTestSupport.h"

#include "Pelmor_Voice/ApplicationChooserDialog.h"
#include "Pelmor_Voice/HandsFreeCommandsView.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/CancellableSleep.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakeApplicationCatalog.h"
#include "Platform/fake/FakeLauncherStore.h"
#include "Platform/fake/FakeScheduler.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Destination = HandsFreeCommand::Destination;
using Phase = HandsFreeCursorBridge::LivePhase;

const QString ownID = QStringLiteral("ca.pelmorable.pelmor-voice");

// Builds a string of `times` copies of `character`. The validation test uses it to make texts of
// exactly 120 and 121 characters. A zero count gives an empty string.
QString repeated(const QString& character, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += character;
    return text;
}

// Makes a command as if already saved, with a fresh random id and the end word fixed to "over".
// The application and link stay empty unless given, so the default result is a plain cursor
// command.
HandsFreeCommand storedCommand(const QString& phrase, Destination destination = Destination::cursor,
                               std::optional<QString> bundleID = std::nullopt, std::optional<QString> link = std::nullopt)
{
    HandsFreeCommand command;
    command.id = QUuid::createUuid();
    command.destination = destination;
    command.bundleID = std::move(bundleID);
    command.link = std::move(link);
    command.wakePhrase = phrase;
    command.endWord = QStringLiteral("over");
    return command;
}

// A launcher store whose writes take a second of the test's virtual time.
class SlowLauncherStore final : public LauncherStore {
public:
    // Keeps a reference to the scheduler, which must outlive the store. In the tests it is the
    // fixture's scheduler, so it does.
    explicit SlowLauncherStore(FakeScheduler& scheduler)
        : m_scheduler(scheduler)
    {
    }
    // `make` suspends on one second of the fake scheduler's virtual time. The launcher path
    // resolves only after the test calls `scheduler.advance(1.0)`, so the view stays in its
    // signing state until then. The path comes from the spec id: id "abc" gives
    // "/launchers/abc.desktop".
    QCoro::Task<QString> make(Spec spec) override
    {
        QCoro::Task<void> waiting = sleepFor(m_scheduler, 1.0, CancellationToken());
        co_await waiting;
        co_return QStringLiteral("/launchers/") + spec.id + QStringLiteral(".desktop");
    }
    // Listing is empty and revealing always succeeds, so the only difference from an ordinary
    // store is the delay in `make`.
    QCoro::Task<QList<Launcher>> list() override { co_return QList<Launcher> {}; }
    bool reveal(const Launcher&) override { return true; }

private:
    FakeScheduler& m_scheduler;
};

// Each test gets its own temporary settings file, fake scheduler and clock, a bridge wired to a
// recording launcher store, and a fake application catalog. Members are built in declaration
// order: `folder` exists before `defaults` takes a path in it, and `scheduler` exists before
// `bridge` takes its clock.
class HandsFreeCommandsViewTest : public ::testing::Test {
protected:
    // Fonts are registered only once per process. The language is set to English so the expected
    // strings from `localized()` match what the view shows. The bridge receives the recording
    // store before any view exists.
    HandsFreeCommandsViewTest()
    {
        ShellTestSupport::registerFontsOnce();
        setUILanguage(QStringLiteral("en"));
        bridge.setLauncherStore(store);
    }

    // The view reaches the fixture's catalog through a pointer, so the catalog must outlive every
    // view. It does, because each view is a local `unique_ptr` that is destroyed before the
    // fixture. The settings callback only counts its calls and always reports success.
    std::unique_ptr<HandsFreeCommandsView> makeView()
    {
        HandsFreeCommandsView::Services services { .scheduler = scheduler, .defaults = defaults };
        services.applications = &catalog;
        services.openVocalShortcuts = [this] {
            ++settingsOpened;
            return true;
        };
        services.ownIdentifier = ownID;
        auto view = std::make_unique<HandsFreeCommandsView>(bridge, std::move(services));
        view->resize(560, 900);
        return view;
    }

    // Reads and writes the commands straight through `defaults`, bypassing any view. Tests use
    // this to change the list behind an open view and to check what was really persisted.
    void storeCommands(const QList<HandsFreeCommand>& commands) { HandsFreeCommand::save(commands, defaults); }
    QList<HandsFreeCommand> stored() const { return HandsFreeCommand::load(defaults); }

    // Runs three rounds of pending scheduler work followed by Qt events. This lets an asynchronous
    // chain that hops between the two several times finish. Virtual time never moves here, so work
    // waiting on a later time, such as SlowLauncherStore's sleep, stays pending.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            scheduler.runPending();
            QCoreApplication::processEvents();
        }
    }

    // Types into a field as the user does, replacing what it holds.
    static void type(QLineEdit* field, const QString& text)
    {
        // Clears the field with select-all and Backspace rather than `setText`, so the field emits
        // its edit signals as it would for a real user.
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        // One key event carrying the text, as an input method commits it (Hangul included).
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        // `sendEvent` delivers synchronously, so the text is in the field by the time `type`
        // returns.
        QCoreApplication::sendEvent(field, &press);
    }

    ShellTestSupport::LanguageScope language;
    QTemporaryDir folder;
    Defaults defaults { folder.filePath(QStringLiteral("settings.json")) };
    FakeScheduler scheduler;
    HandsFreeCursorBridge bridge { scheduler.fakeClock() };
    std::shared_ptr<FakeLauncherStore> store = std::make_shared<FakeLauncherStore>();
    FakeApplicationCatalog catalog;
    int settingsOpened = 0;
};

} // namespace

// ---- validation

TEST(HandsFreeCommandValidation, LengthsCountCharactersAsTheUserSeesThem)
{
    // The limit counts characters as the user sees them. The family emoji joins several code
    // points yet counts as one, so 120 of them pass and 121 fail, exactly like single Hangul
    // syllables.
    const QString hangul = QStringLiteral("가");
    const QString family = QStringLiteral("👨‍👩‍👧");
    // Whitespace around a text does not count toward the limit, since 120 syllables wrapped in
    // spaces and a newline pass. Empty text and whitespace-only text are both refused.
    const struct {
        QString text;
        bool accepted;
    } cases[] = {
        { repeated(hangul, 120), true }, { repeated(hangul, 121), false },
        { repeated(family, 120), true }, { repeated(family, 121), false },
        { QStringLiteral("  ") + repeated(hangul, 120) + QStringLiteral(" \n"), true },
        { QStringLiteral("a"), true }, { QString(), false }, { QStringLiteral(" \n\t "), false },
    };
    // Each text is tried once as the wake phrase and once as the end word, with the other field
    // valid. Both fields therefore share the same limits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QUuid id = QUuid::createUuid();
        EXPECT_EQ(HandsFreeCommandsView::validatedCommand(id, Destination::cursor, {}, {}, c.text, QStringLiteral("over"), ownID)
                      .has_value(),
                  c.accepted);
        EXPECT_EQ(HandsFreeCommandsView::validatedCommand(id, Destination::cursor, {}, {}, QStringLiteral("go"), c.text, ownID)
                      .has_value(),
                  c.accepted);
    }
}

TEST(HandsFreeCommandValidation, TrimsAndStoresOnlyWhatTheDestinationUses)
{
    // One id is reused so the test can check that `validatedCommand` keeps the id it is given.
    const QUuid id = QUuid::createUuid();
    const std::optional<QString> app = QStringLiteral("org.gnome.TextEditor");
    const std::optional<QString> web = QStringLiteral("https://example.com/notes");

    // The cursor ignores a chosen application and a typed link.
    const auto cursor = HandsFreeCommandsView::validatedCommand(id, Destination::cursor, app, web,
                                                                QStringLiteral("  take a note \n"),
                                                                QStringLiteral("\tover  "), ownID);
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->id, id);
    EXPECT_EQ(cursor->wakePhrase, QStringLiteral("take a note"));
    EXPECT_EQ(cursor->endWord, QStringLiteral("over"));
    EXPECT_EQ(cursor->bundleID, std::nullopt);
    EXPECT_EQ(cursor->link, std::nullopt);

    // An app command keeps the application but drops the link.
    const auto inApp = HandsFreeCommandsView::validatedCommand(id, Destination::app, app, web, QStringLiteral("x"),
                                                               QStringLiteral("y"), ownID);
    ASSERT_TRUE(inApp.has_value());
    EXPECT_EQ(inApp->bundleID, app);
    EXPECT_EQ(inApp->link, std::nullopt);

    // A link command keeps both fields, because a link needs an application to open it.
    const auto withLink = HandsFreeCommandsView::validatedCommand(id, Destination::link, app, web, QStringLiteral("x"),
                                                                  QStringLiteral("y"), ownID);
    ASSERT_TRUE(withLink.has_value());
    EXPECT_EQ(withLink->bundleID, app);
    EXPECT_EQ(withLink->link, web);
}

TEST(HandsFreeCommandValidation, ApplicationsAndLinksThatAreRefused)
{
    // The wake phrase and end word are valid in every case, so only the destination fields decide
    // the outcome. The cases cover three refusals: the view's own identifier, alone or with a
    // launcher suffix; a link whose scheme is not a web page; and a URL carrying credentials.
    const struct {
        const char* name;
        Destination destination;
        std::optional<QString> bundleID;
        std::optional<QString> link;
        bool accepted;
    } cases[] = {
        { "app without an application", Destination::app, std::nullopt, std::nullopt, false },
        { "app with an empty identifier", Destination::app, QString(), std::nullopt, false },
        { "app that is ours", Destination::app, ownID, std::nullopt, false },
        { "app that is one of our launchers", Destination::app, ownID + ".launcher-command-1", std::nullopt, false },
        { "app of someone else", Destination::app, QStringLiteral("org.gnome.TextEditor"), std::nullopt, true },
        { "link without an application", Destination::link, std::nullopt, QStringLiteral("https://example.com"), false },
        { "link in our own application", Destination::link, ownID, QStringLiteral("https://example.com"), false },
        { "link without a link", Destination::link, QStringLiteral("firefox-esr"), std::nullopt, false },
        { "link to a script", Destination::link, QStringLiteral("firefox-esr"), QStringLiteral("javascript:alert(1)"), false },
        { "link to a file", Destination::link, QStringLiteral("firefox-esr"), QStringLiteral("file:///etc/passwd"), false },
        { "link with a password", Destination::link, QStringLiteral("firefox-esr"),
          QStringLiteral("https://user:pw@example.com"), false },
        { "link to a page", Destination::link, QStringLiteral("firefox-esr"), QStringLiteral("https://example.com/a"), true },
    };
    // A fresh id is used per case, so acceptance never depends on the id.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HandsFreeCommandsView::validatedCommand(QUuid::createUuid(), c.destination, c.bundleID, c.link,
                                                          QStringLiteral("go"), QStringLiteral("over"), ownID)
                      .has_value(),
                  c.accepted);
    }
}

TEST_F(HandsFreeCommandsViewTest, TheFormsCandidateTrimsTheLinkBeforeParsingIt)
{
    // The link is set with surrounding spaces and a newline. The candidate must hold it trimmed,
    // and only once an application is chosen.
    auto view = makeView();
    view->startCreating();
    view->setDestination(Destination::link);
    view->setLink(QStringLiteral("  https://example.com/notes \n"));
    EXPECT_FALSE(view->candidate().has_value()) << "no application chosen yet";
    // The add button follows the candidate: it stays disabled while no valid candidate exists.
    EXPECT_FALSE(view->addShortcutButton()->isEnabled());
    view->setChosenApp(ApplicationCatalog::Application { QStringLiteral("firefox-esr"), QStringLiteral("Firefox ESR"), {} });
    const std::optional<HandsFreeCommand> candidate = view->candidate();
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->link, QStringLiteral("https://example.com/notes"));
    EXPECT_EQ(candidate->bundleID, QStringLiteral("firefox-esr"));
    EXPECT_TRUE(view->addShortcutButton()->isEnabled());
    // Each evaluation draws a new id.
    EXPECT_NE(view->candidate()->id, candidate->id);
    // Text that is no link at all, and a refused one.
    view->setLink(QStringLiteral("not a link at all"));
    // Free text that does not parse as a link, and a refused scheme, both leave no candidate.
    EXPECT_FALSE(view->candidate().has_value());
    view->setLink(QStringLiteral("javascript:alert(1)"));
    EXPECT_FALSE(view->candidate().has_value());
    // Changing the destination keeps the link and the application.
    view->setDestination(Destination::cursor);
    view->setDestination(Destination::link);
    // The form keeps the raw link text even though it is invalid, so switching destinations loses
    // nothing the user typed.
    EXPECT_EQ(view->link(), QStringLiteral("javascript:alert(1)"));
    EXPECT_EQ(view->chosenAppBundleID(), QStringLiteral("firefox-esr"));
}

// ---- conflicts

TEST_F(HandsFreeCommandsViewTest, WakePhrasesInUseAreRefusedWhateverTheirLetterCase)
{
    // One command is stored before the view reads the list. A second is written afterwards, so the
    // view's own list still holds one.
    storeCommands({ storedCommand(QStringLiteral("Take a Note")) });
    auto view = makeView();
    // Stored after the view last read the list: it counts all the same.
    storeCommands({ storedCommand(QStringLiteral("Take a Note")), storedCommand(QStringLiteral("Open Mail")) });
    // The view's list is still stale here, yet "OPEN MAIL" is refused below. The conflict check
    // must therefore read the store when adding.
    ASSERT_EQ(view->commands().size(), 1);
    // The first four phrases match nothing stored, yet each is refused, so the view reserves them
    // on its own. The last two match stored phrases only after trimming and case folding.
    for (const QString& phrase : { QStringLiteral("Hey Pelmor"), QStringLiteral("hEY pELMOR"), QStringLiteral("HEY PELMOR"),
                                   QStringLiteral("헤이 펠모르"), QStringLiteral("  take a note "),
                                   QStringLiteral("OPEN MAIL") }) {
        SCOPED_TRACE(phrase.toStdString());
        view->startCreating();
        type(view->wakePhraseField(), phrase);
        view->addCommand();
        settle();
        // On a conflict the error is shown, the form stays open and the typed phrase is kept.
        EXPECT_EQ(view->error(), localized(QStringLiteral("handsfree.command.conflict")));
        EXPECT_TRUE(view->isCreating());
        EXPECT_TRUE(view->errorLine()->isVisibleTo(view.get()));
        EXPECT_EQ(view->wakePhrase().trimmed(), phrase.trimmed());
    }
    // A refused phrase never reaches the launcher store, and the stored list keeps its two
    // entries.
    EXPECT_TRUE(store->made.isEmpty());
    EXPECT_EQ(stored().size(), 2);
    // A decomposed Hangul phrase is the same phrase.
    EXPECT_TRUE(HandsFreeCommandsView::samePhrase(QStringLiteral("헤이 펠모르").normalized(QString::NormalizationForm_D),
                                                  QStringLiteral("헤이 펠모르")));
    // Punctuation is not ignored when phrases are compared.
    EXPECT_FALSE(HandsFreeCommandsView::samePhrase(QStringLiteral("Hey Pelmor!"), QStringLiteral("Hey Pelmor")));
}

// ---- adding

TEST_F(HandsFreeCommandsViewTest, AddingStoresTheCommandClosesTheFormAndShowsItsLauncher)
{
    const HandsFreeCommand earlier = storedCommand(QStringLiteral("Open mail"));
    storeCommands({ earlier });
    auto view = makeView();
    view->show();
    // The add button is what opens the form.
    view->addButton()->click();
    ASSERT_TRUE(view->isCreating());
    type(view->wakePhraseField(), QStringLiteral("  Start notes  "));
    type(view->endWordField(), QStringLiteral(" done "));
    view->addShortcutButton()->click();
    // `settle` lets the asynchronous work of making and revealing the launcher finish.
    settle();

    const QList<HandsFreeCommand> commands = stored();
    ASSERT_EQ(commands.size(), 2);
    // The earlier command keeps its place, and the new one is appended after it.
    EXPECT_EQ(commands.first(), earlier);
    const HandsFreeCommand added = commands.last();
    EXPECT_EQ(added.wakePhrase, QStringLiteral("Start notes"));
    EXPECT_EQ(added.endWord, QStringLiteral("done"));
    EXPECT_EQ(added.destination, Destination::cursor);
    EXPECT_EQ(view->commands(), commands);
    EXPECT_EQ(view->rows().size(), 2);
    EXPECT_FALSE(view->isCreating());
    EXPECT_FALSE(view->isSigning());
    EXPECT_EQ(view->error(), std::nullopt);

    // Exactly one launcher is made. Its only argument is the command's wake URL, and its name
    // comes from `shortcutName`. That name contains the first eight characters of the id in upper
    // case, without braces: id {1a2b3c4d-…} contributes "1A2B3C4D".
    ASSERT_EQ(store->made.size(), 1);
    EXPECT_EQ(store->made.first().arguments, QStringList { added.wakeURL() });
    EXPECT_EQ(store->made.first().name, HandsFreeCommandsView::shortcutName(added));
    EXPECT_TRUE(HandsFreeCommandsView::shortcutName(added).contains(added.id.toString(QUuid::WithoutBraces).toUpper().left(8)));
    // The new launcher is revealed after it is made.
    ASSERT_EQ(store->revealed.size(), 1);
    EXPECT_EQ(store->revealed.first().name, HandsFreeCommandsView::shortcutName(added));
}

TEST_F(HandsFreeCommandsViewTest, AWriteFailureStoresNothingAndKeepsTheForm)
{
    // With `failMake` set, making the launcher fails. The form is submitted as opened, with the
    // suggested phrase.
    store->failMake = true;
    auto view = makeView();
    view->startCreating();
    view->addCommand();
    settle();
    // Nothing is written at all: even the key for the list is absent. The form stays open and the
    // add button is enabled again, so the user can retry.
    EXPECT_FALSE(defaults.contains(HandsFreeCommand::storeKey()));
    EXPECT_EQ(view->error(), localized(QStringLiteral("handsfree.command.error")));
    EXPECT_TRUE(view->isCreating());
    EXPECT_FALSE(view->isSigning());
    EXPECT_TRUE(view->addShortcutButton()->isEnabled());
    EXPECT_TRUE(store->revealed.isEmpty());
}

TEST_F(HandsFreeCommandsViewTest, ARevealFailureKeepsTheStoredCommandAndSaysSo)
{
    // Here making succeeds but revealing fails. The command still persists and gets its row, and
    // only the error tells the user.
    store->failReveal = true;
    auto view = makeView();
    view->startCreating();
    view->addCommand();
    settle();
    ASSERT_EQ(stored().size(), 1);
    // No text was typed, so the stored wake phrase is the localized suggestion the form opens
    // with.
    EXPECT_EQ(stored().first().wakePhrase, localized(QStringLiteral("handsfree.command.suggestion")));
    EXPECT_EQ(view->error(), localized(QStringLiteral("handsfree.command.error")));
    EXPECT_FALSE(view->isCreating());
    EXPECT_EQ(view->rows().size(), 1);
}

TEST_F(HandsFreeCommandsViewTest, AddingKeepsGoodCommandsAndSetsUnreadableOnesAside)
{
    // The stored array holds one valid command and one object with only an unusable id.
    const HandsFreeCommand good = storedCommand(QStringLiteral("Open mail"));
    const QByteArray mixed = QJsonDocument(QJsonArray { good.toJson(), QJsonObject { { "id", "broken" } } })
                                 .toJson(QJsonDocument::Compact);
    defaults.setData(HandsFreeCommand::storeKey(), mixed);
    auto view = makeView();
    view->startCreating();
    view->addCommand();
    settle();
    const QList<HandsFreeCommand> commands = stored();
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands.first(), good);
    // The original bytes are copied unchanged under the corrupt-store key. The main list keeps
    // only the good entry plus the new one.
    EXPECT_EQ(defaults.dataValue(HandsFreeCommand::corruptStoreKey()), mixed);
}

TEST_F(HandsFreeCommandsViewTest, TheFormOpensWithTheSuggestionAndTheSuggestedEndWord)
{
    auto view = makeView();
    // A fixed default end word is shown even with the English UI. It is not written to the
    // settings until the user edits it.
    EXPECT_EQ(view->defaultEndWordField()->text(), QStringLiteral("입력완료"));
    EXPECT_FALSE(defaults.contains(HandsFreeCommand::defaultEndWordKey())) << "shown, not written";
    type(view->defaultEndWordField(), QStringLiteral("over and out"));
    // Editing the default field writes it at once, without any save button.
    EXPECT_EQ(HandsFreeCommand::defaultEndWord(defaults), QStringLiteral("over and out"));

    // The form opens with the localized suggestion as its wake phrase.
    view->startCreating();
    EXPECT_EQ(view->wakePhraseField()->text(), localized(QStringLiteral("handsfree.command.suggestion")));
    EXPECT_EQ(view->endWordField()->text(), QStringLiteral("입력완료"));
    // Closing keeps the values; opening again starts from the suggestion.
    type(view->wakePhraseField(), QStringLiteral("Something"));
    view->cancelCreating();
    EXPECT_FALSE(view->isCreating());
    EXPECT_EQ(view->wakePhrase(), QStringLiteral("Something"));
    view->startCreating();
    EXPECT_EQ(view->wakePhrase(), localized(QStringLiteral("handsfree.command.suggestion")));
}

TEST_F(HandsFreeCommandsViewTest, SigningDisablesEveryButtonThatWouldStartItAgain)
{
    // The slow store replaces the recording store the fixture installed, so `make` now waits on
    // virtual time.
    bridge.setLauncherStore(std::make_shared<SlowLauncherStore>(scheduler));
    storeCommands({ storedCommand(QStringLiteral("Open mail")) });
    auto view = makeView();
    view->show();
    view->startCreating();
    view->addCommand();
    // `settle` does not advance time, so `make` is still waiting here and the view is still
    // signing.
    settle();
    ASSERT_TRUE(view->isSigning());
    EXPECT_FALSE(view->addShortcutButton()->isEnabled());
    // Each row's make-launcher button is disabled while signing as well, not just the form's
    // button.
    EXPECT_FALSE(view->rows().first().makeShortcutButton->isEnabled());
    EXPECT_TRUE(view->signingIndicator()->isVisibleTo(view.get()));
    // Advancing one virtual second lets the sleep end, and `settle` then finishes storing and
    // closing the form.
    scheduler.advance(1.0);
    settle();
    EXPECT_FALSE(view->isSigning());
    EXPECT_FALSE(view->isCreating());
    EXPECT_TRUE(view->addButton()->isEnabled());
    EXPECT_EQ(stored().size(), 2);
    for (const HandsFreeCommandsView::Row& row : view->rows())
        EXPECT_TRUE(row.makeShortcutButton->isEnabled());
}

// ---- rows

TEST_F(HandsFreeCommandsViewTest, EndWordsAreSavedTrimmedAndOnlyAfterAnEdit)
{
    const HandsFreeCommand command = storedCommand(QStringLiteral("Open mail"));
    storeCommands({ command });
    auto view = makeView();
    view->show();
    ASSERT_EQ(view->rows().size(), 1);
    QLineEdit* field = view->rows().first().endWordField;
    EXPECT_EQ(field->text(), QStringLiteral("over"));
    // A row's save button stays hidden until its end word is edited.
    EXPECT_FALSE(view->rows().first().saveButton->isVisibleTo(view.get()));

    // Return without an edit.
    QTest::keyClick(field, Qt::Key_Return);
    // Pressing Return with no pending edit reports the generic error rather than saving.
    EXPECT_EQ(view->error(), localized(QStringLiteral("handsfree.command.error")));

    // Typed and typed back: still an edit, and saving it keeps the word.
    type(field, QStringLiteral("send"));
    type(field, QStringLiteral("over"));
    EXPECT_TRUE(view->rows().first().saveButton->isVisibleTo(view.get()));
    view->rows().first().saveButton->click();
    // Saving writes to the store and hides the save button again.
    EXPECT_EQ(stored().first().endWord, QStringLiteral("over"));
    EXPECT_FALSE(view->rows().first().saveButton->isVisibleTo(view.get()));
    EXPECT_EQ(view->error(), std::nullopt);

    // Spaces around the word go; the row shows the stored word.
    type(view->rows().first().endWordField, QStringLiteral("  send it \t"));
    QTest::keyClick(view->rows().first().endWordField, Qt::Key_Return);
    EXPECT_EQ(stored().first().endWord, QStringLiteral("send it"));
    EXPECT_EQ(view->rows().first().endWordField->text(), QStringLiteral("send it"));
    // A successful save clears the row's pending edit.
    EXPECT_TRUE(view->editedEndWords().isEmpty());

    // A blank word is refused and stays pending.
    type(view->rows().first().endWordField, QStringLiteral("   "));
    QTest::keyClick(view->rows().first().endWordField, Qt::Key_Return);
    EXPECT_EQ(view->error(), localized(QStringLiteral("handsfree.command.error")));
    // A refused blank word keeps the raw pending text, and the stored word stays unchanged.
    EXPECT_EQ(view->editedEndWords().value(command.id), QStringLiteral("   "));
    EXPECT_EQ(stored().first().endWord, QStringLiteral("send it"));
}

TEST_F(HandsFreeCommandsViewTest, SavingRevalidatesTheWholeCommand)
{
    // Stored by an older version, or by hand: each would be refused by the form now.
    const HandsFreeCommand script = storedCommand(QStringLiteral("run it"), Destination::link, QStringLiteral("firefox-esr"),
                                                  QStringLiteral("javascript:alert(1)"));
    const HandsFreeCommand ours = storedCommand(QStringLiteral("myself"), Destination::app, ownID);
    storeCommands({ script, ours });
    auto view = makeView();
    for (const HandsFreeCommand& command : { script, ours }) {
        SCOPED_TRACE(command.wakePhrase.toStdString());
        // The end word itself is valid. `saveEndWord` rebuilds the whole command, though, so a
        // stored script link or the view's own application makes the save fail anyway.
        view->editEndWord(command.id, QStringLiteral("fine"));
        view->saveEndWord(command);
        EXPECT_EQ(view->error(), localized(QStringLiteral("handsfree.command.error")));
        EXPECT_EQ(view->editedEndWords().value(command.id), QStringLiteral("fine"));
    }
    // Neither command is rewritten, and their order stays the same.
    EXPECT_EQ(stored(), (QList<HandsFreeCommand> { script, ours }));
}

TEST_F(HandsFreeCommandsViewTest, SavingTheEndWordOfACommandNoLongerStoredSaysSo)
{
    const HandsFreeCommand gone = storedCommand(QStringLiteral("Open mail"));
    const HandsFreeCommand other = storedCommand(QStringLiteral("Take a note"));
    storeCommands({ gone, other });
    auto view = makeView();
    view->show();
    ASSERT_EQ(view->rows().size(), 2);
    // Another copy of the program removed it meanwhile.
    storeCommands({ other });
    type(view->rows().first().endWordField, QStringLiteral("send"));
    QTest::keyClick(view->rows().first().endWordField, Qt::Key_Return);
    // The save fails and the pending edit stays under the removed id. The view then reloads from
    // the store, leaving a single row for the remaining command.
    EXPECT_EQ(view->error(), localized(QStringLiteral("handsfree.command.error")));
    EXPECT_EQ(view->editedEndWords().value(gone.id), QStringLiteral("send"));
    EXPECT_EQ(stored(), QList<HandsFreeCommand> { other });
    EXPECT_EQ(view->commands(), QList<HandsFreeCommand> { other });
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows().first().id, other.id);
}

TEST_F(HandsFreeCommandsViewTest, RowLauncherButtons)
{
    const HandsFreeCommand command = storedCommand(QStringLiteral("Open mail"));
    storeCommands({ command });
    // A launcher is preloaded under the command's name, so opening it can reveal it without making
    // a new one.
    store->add(QStringLiteral("command-x"), HandsFreeCommandsView::shortcutName(command));
    auto view = makeView();
    view->show();
    const HandsFreeCommandsView::Row row = view->rows().first();

    // Opening reveals the existing launcher. Nothing is made, as the later count of one made
    // launcher shows.
    row.openShortcutButton->click();
    settle();
    ASSERT_EQ(store->revealed.size(), 1);
    EXPECT_EQ(store->revealed.first().name, HandsFreeCommandsView::shortcutName(command));

    row.openSettingsButton->click();
    EXPECT_EQ(settingsOpened, 1);

    // Made again: the same command, nothing stored anew.
    view->rows().first().makeShortcutButton->click();
    settle();
    ASSERT_EQ(store->made.size(), 1);
    EXPECT_EQ(store->made.first().arguments, QStringList { command.wakeURL() });
    EXPECT_EQ(store->revealed.size(), 2);
    EXPECT_EQ(stored(), QList<HandsFreeCommand> { command });
    EXPECT_EQ(view->error(), std::nullopt);
}

TEST_F(HandsFreeCommandsViewTest, TheLiveTestShowsItsPhaseInItsOwnRowOnly)
{
    const HandsFreeCommand first = storedCommand(QStringLiteral("Open mail"));
    const HandsFreeCommand second = storedCommand(QStringLiteral("Take a note"));
    storeCommands({ first, second });
    QList<HandsFreeCommand> tested;
    int stops = 0;
    // These hooks record each test start and each stop request made through the bridge.
    bridge.onTestCommand = [&](const HandsFreeCommand& command) { tested.append(command); };
    bridge.onStop = [&] { ++stops; };
    // A leftover transcript is placed first, to check that starting a test clears it.
    bridge.appendTestTranscript(QStringLiteral("left over"));
    auto view = makeView();
    view->show();
    // `rowOf` reads the view's current rows on every call instead of holding an earlier copy.
    const auto rowOf = [&](int index) { return view->rows().at(index); };
    const auto visible = [&](QWidget* widget) { return widget->isVisibleTo(view.get()); };

    EXPECT_EQ(view->testStatus(first), std::nullopt);
    rowOf(0).testButton->click();
    EXPECT_EQ(tested, QList<HandsFreeCommand> { first });
    EXPECT_EQ(view->testingID(), first.id);
    EXPECT_TRUE(bridge.isTestArmed());
    EXPECT_TRUE(bridge.testTranscript().isEmpty()) << "the test starts afresh";

    // Status rules for the tested row, per phase. Idle shows nothing. Listening shows a badge,
    // with the stop button replacing the test button. Processing shows its own text. Success shows
    // the transcript, or a visible empty status when there is none. Failure shows the message.
    // Test buttons are disabled only while listening or processing.
    const struct {
        Phase phase;
        QString transcript;
        std::optional<QString> status;
        bool stopShown;
        bool testEnabled;
    } cases[] = {
        { Phase::idle(), {}, std::nullopt, false, true },
        { Phase::listening(), {}, localized(QStringLiteral("handsfree.test.listeningBadge")), true, false },
        { Phase::processing(), {}, localized(QStringLiteral("handsfree.test.processing")), false, false },
        { Phase::succeeded(), QStringLiteral("Note this down."), QStringLiteral("Note this down."), false, true },
        { Phase::succeeded(), {}, QString(), false, true },
        { Phase::failed(QStringLiteral("No microphone")), {}, QStringLiteral("No microphone"), false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or(QStringLiteral("(none)")).toStdString());
        bridge.setTestTranscript(c.transcript);
        bridge.setLivePhase(c.phase);
        EXPECT_EQ(view->testStatus(first), c.status);
        EXPECT_EQ(view->testStatus(second), std::nullopt);
        EXPECT_EQ(visible(rowOf(0).stopButton), c.stopShown);
        EXPECT_EQ(visible(rowOf(0).testButton), !c.stopShown);
        EXPECT_EQ(visible(rowOf(0).status), c.status.has_value());
        EXPECT_EQ(rowOf(0).status->text(), c.status.value_or(QString()));
        // Every other row waits while one test runs.
        EXPECT_EQ(rowOf(1).testButton->isEnabled(), c.testEnabled);
        EXPECT_FALSE(visible(rowOf(1).stopButton));
        EXPECT_FALSE(visible(rowOf(1).status));
        // While the stop button is shown the test button is hidden, so its enabled state is
        // checked only otherwise.
        if (!c.stopShown) {
            EXPECT_EQ(rowOf(0).testButton->isEnabled(), c.testEnabled);
        }
    }

    bridge.setLivePhase(Phase::listening());
    // Pressing stop reaches the bridge's stop hook once.
    rowOf(0).stopButton->click();
    EXPECT_EQ(stops, 1);

    // Another row's test moves the status there.
    bridge.setLivePhase(Phase::failed(QStringLiteral("Busy")));
    // The phase is set to failed first, which by the table above leaves the second row's test
    // button enabled to click.
    rowOf(1).testButton->click();
    EXPECT_EQ(view->testingID(), second.id);
    // The failure now belongs to the second row. The first row loses its status.
    bridge.fail(QStringLiteral("Busy"));
    EXPECT_EQ(view->testStatus(first), std::nullopt);
    EXPECT_EQ(view->testStatus(second), QStringLiteral("Busy"));
}

// ---- choosing an application

TEST_F(HandsFreeCommandsViewTest, TheChooserListsMenuApplicationsAndOnlyAConfirmedChoiceCounts)
{
    // The two catalog entries have different names, so a filter on "text" keeps only the second.
    catalog.installed = { { QStringLiteral("firefox-esr"), QStringLiteral("Firefox ESR"), QStringLiteral("firefox-esr") },
                          { QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"), QString() } };
    auto view = makeView();
    view->show();
    view->startCreating();
    view->setDestination(Destination::app);
    // The choose button appears once the destination is an application, labelled with the
    // localized prompt until a choice is made.
    EXPECT_TRUE(view->chooseAppButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->chooseAppButton()->text(), localized(QStringLiteral("handsfree.command.choose")));

    view->chooseAppButton()->click();
    ApplicationChooserDialog* chooser = view->chooser();
    ASSERT_NE(chooser, nullptr);
    settle();
    ASSERT_TRUE(chooser->isLoaded());
    EXPECT_EQ(chooser->list()->count(), 2);
    // Choosing is disabled until an entry is selected.
    EXPECT_FALSE(chooser->chooseButton()->isEnabled());
    // The filter narrows by name.
    chooser->filterField()->setText(QStringLiteral("text"));
    // `select` returns false for an entry the filter has hidden.
    EXPECT_FALSE(chooser->select(QStringLiteral("firefox-esr")));
    ASSERT_TRUE(chooser->select(QStringLiteral("org.gnome.TextEditor")));
    EXPECT_TRUE(chooser->chooseButton()->isEnabled());
    // Cancelled: nothing changes.
    chooser->reject();
    EXPECT_EQ(view->chosenApp(), std::nullopt);
    settle();

    view->chooseApp();
    // Each opening builds a new chooser with an empty filter and the full list.
    ASSERT_NE(view->chooser(), chooser) << "a fresh chooser";
    chooser = view->chooser();
    ASSERT_NE(chooser, nullptr);
    settle();
    ASSERT_TRUE(chooser->isLoaded());
    EXPECT_EQ(chooser->applications().size(), 2) << catalog.listings;
    EXPECT_EQ(chooser->list()->count(), 2) << chooser->list()->item(0)->text().toStdString();
    EXPECT_TRUE(chooser->filterField()->text().isEmpty());
    ASSERT_TRUE(chooser->select(QStringLiteral("firefox-esr")));
    // Confirming sets the chosen application, and the choose button now shows its display name.
    // This completes a valid app candidate.
    chooser->chooseButton()->click();
    EXPECT_EQ(view->chosenAppBundleID(), QStringLiteral("firefox-esr"));
    EXPECT_EQ(view->chooseAppButton()->text(), QStringLiteral("Firefox ESR"));
    EXPECT_TRUE(view->candidate().has_value());
}

// ---- looks

namespace {

// Forces the colour scheme, shows the widget at the given width with a height of 400, then resizes
// the height to the size hint so the whole content fits. It renders at a device pixel ratio of 2
// onto an image filled with the window background, so a 560 wide widget gives a 1120 pixel wide
// image.
QImage snapshot(QWidget* widget, bool dark, int width)
{
    ViewEnvironment::forceColorScheme(widget, dark ? ColorScheme::dark : ColorScheme::light);
    widget->resize(width, 400);
    widget->show();
    QCoreApplication::processEvents();
    widget->resize(width, widget->sizeHint().height());
    QCoreApplication::processEvents();
    const QColor background = OnboardingColors::windowBackground(dark ? ColorScheme::dark : ColorScheme::light);
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(background);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

// The editor with the form open and two rows, the first one listening, in both languages
// and appearances ("handsfree-commands-<code>-<light|dark>" under PV_VIEW_SNAPSHOT_DIR).
TEST_F(HandsFreeCommandsViewTest, TheEditorDrawsInBothLanguagesAndAppearances)
{
    // Snapshots are saved as files only when this variable names a directory. Otherwise they are
    // only compared in memory.
    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    const HandsFreeCommand first = storedCommand(QStringLiteral("Take a note"));
    // The second row carries a Hangul phrase and a link destination, so both scripts and both row
    // kinds are drawn.
    const HandsFreeCommand second
        = storedCommand(QStringLiteral("메일 열기"), Destination::link, QStringLiteral("firefox-esr"),
                        QStringLiteral("https://mail.example.com"));
    storeCommands({ first, second });
    QMap<QString, QImage> pictures;
    for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
        // The language changes before each view is made, so each view is built in the language it
        // draws.
        setUILanguage(code);
        QCoreApplication::processEvents();
        for (const bool dark : { false, true }) {
            const QString name = QStringLiteral("handsfree-commands-%1-%2").arg(code, dark ? "dark" : "light");
            SCOPED_TRACE(name.toStdString());
            // Resetting the live test clears the previous round's test, so every view starts with
            // its first row listening.
            bridge.resetLiveTest();
            auto view = makeView();
            view->show();
            view->startTest(first);
            bridge.setLivePhase(Phase::listening());
            view->startCreating();
            view->setDestination(Destination::link);
            view->setLink(QStringLiteral("https://example.com"));
            const QImage image = snapshot(view.get(), dark, 560);
            const QColor background = OnboardingColors::windowBackground(dark ? ColorScheme::dark : ColorScheme::light);
            // The image is shrunk to a quarter of its size, so 1120 pixels wide becomes 280. More
            // than 1500 of those pixels must differ from the background, which shows that real
            // content was drawn.
            EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image.scaled(image.size() / 4), background), 1500);
            EXPECT_TRUE(view->rows().first().stopButton->isVisibleTo(view.get()));
            EXPECT_FALSE(view->rows().last().testButton->isEnabled());
            pictures.insert(name, image);
            if (!keep.isEmpty()) {
                QDir().mkpath(keep);
                image.save(QDir(keep).filePath(name + QStringLiteral(".png")));
            }
        }
    }
    // Each language must render differently in light and dark, and English must differ from
    // Korean.
    EXPECT_NE(pictures.value("handsfree-commands-en-light"), pictures.value("handsfree-commands-en-dark"));
    EXPECT_NE(pictures.value("handsfree-commands-ko-light"), pictures.value("handsfree-commands-ko-dark"));
    EXPECT_NE(pictures.value("handsfree-commands-en-light"), pictures.value("handsfree-commands-ko-light"));
}
