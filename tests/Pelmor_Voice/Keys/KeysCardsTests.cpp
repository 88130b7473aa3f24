// The rest of the keys screen: the tidy key card, the auto-enter rows, the send-by-voice
// card, the list of every key and the restore of the defaults, over the model and the
// real engine (fake tap, virtual time) or a recording engine where what the engine is
// handed matters; and pictures of each in both languages and appearances.
#include "Pelmor_Voice/Keys/KeysViewRig.h"

#include "Pelmor_Voice/App/RecordingEngine.h"

#include "DictationEngine/EndPhrase.h"
#include "Pelmor_Voice/ActionKeyCard.h"
#include "Pelmor_Voice/AdvancedKeys.h"
#include "Pelmor_Voice/AutoEnterOptionRow.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/CapturePrompt.h"
#include "Pelmor_Voice/CardTitle.h"
#include "Pelmor_Voice/CheckboxToggle.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeyStatusLine.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/PolishKeyCard.h"
#include "Pelmor_Voice/RestoreDefaultsRow.h"
#include "Pelmor_Voice/ReturnRuleNotes.h"
#include "Pelmor_Voice/SendByVoiceCard.h"
#include "Pelmor_Voice/KeyTestRow.h"
#include "Pelmor_Voice/ShortcutCaptureBox.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace KeysTest;
using Mode = DictationMode;

// Tests the rest of the keys screen against one OnboardingModel. Each test sets the model's keys
// or flags, builds a card or the whole KeysStep over it, drives it by clicks, captured key presses
// or direct model calls, then checks the widget, the model, the stored defaults and what the
// engine was handed. KeysCardsTest takes its model, store, scheduler, key helpers and picture
// helpers from KeysViewRig. KeysSettingsRowsTest builds its own model over a RecordingEngine whose
// CallLog lets a test count engine calls. Table-driven tests name each row with SCOPED_TRACE and
// return the shared model to idle between rows, because the model outlives every widget built over
// it.
const TidyShortcut controlOptionT { quint32(kKeyT), kControlOption };
const TidyShortcut controlOptionY { 16, kControlOption };
const TidyShortcut controlOptionJ { quint32(kKeyJ), kControlOption };

// Widget fixture over the rig's model; KeysViewRig is a second base, so its members and helpers
// (auth, store(), settle(), tidyRegistrations, controlOptionKey and the picture helpers) are used
// directly in each test.
class KeysCardsTest : public ::testing::Test, public KeysViewRig {
protected:
    // Clicks at the button's centre, then runs whatever is pending on the rig's scheduler, so work
    // the click queued has happened before the caller's expectations; a null button fails the test
    // but returns only from this helper, and the caller goes on.
    void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        auth.scheduler.runPending();
    }
    // Reads the key texts a row of the list shows, in the order AdvancedKeys gives them, so
    // duplicates and order can be compared.
    QStringList shownKeys(const AdvancedKeys& list, AdvancedKeys::Row row) { return list.keyTexts(row); }
};

// Types `text` character by character as key events with text (QTest's own typing
// keeps Latin-1 only).
void type(QWidget* widget, const QString& text)
{
    // Each character becomes its own press and release pair, with key code 0 and the character as
    // the event text, so the field inserts it from the text and each pair is a separate edit; the
    // send-by-voice test relies on this to see one engine call per character.
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(widget, &release);
    }
}

// The model over an engine that records what it is handed: auto-enter and send by voice.
class KeysSettingsRowsTest : public ::testing::Test {
protected:
    // The order of steps matters: the language is set before any text is read, auth starts before
    // its service goes to APIClient, and the extra bundle ids are in the defaults before the model
    // is built, so the auto-enter test can expect exactly this pair in what the engine receives.
    KeysSettingsRowsTest()
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        auth.start();
        api = std::make_unique<APIClient>(auth.service());
        // The monitor's callback ignores every permission change; nothing here depends on one.
        monitor = std::make_unique<PermissionMonitor>(probe, auth.scheduler, [](Permission) {}, nullptr);
        auth.defaults->setStringList(QStringLiteral("autoEnterExtraBundleIDs"),
                                     { QStringLiteral("org.gnome.Fractal"), QStringLiteral("element-desktop") });
        model = std::make_unique<OnboardingModel>(auth.service(), *api, *monitor, engine, *auth.defaults, nullptr);
    }

    // Unlike the other fixture's click, this one presses 6 pixels in from the left edge, halfway
    // down, and runs no scheduler afterwards, so only effects the click has at once are checked;
    // it is static because it uses no member.
    static void click(QAbstractButton* button)
    {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

    // Members are built in declaration order and the constructor body uses them all; engine must
    // follow log because it is built from it, and model comes last because it takes api, monitor,
    // engine and the defaults, so it is also destroyed first.
    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    FakePermissionProbe probe;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<PermissionMonitor> monitor;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    // Shares log with the tests, which filter its calls by name to count what reached the engine.
    RecordingEngine engine { log };
    std::unique_ptr<OnboardingModel> model;
};

} // namespace

// ---- the tidy key card

TEST_F(KeysCardsTest, TheTidyCardFollowsTheCaptureStateTable)
{
    // One capture state per row: the card must show either the prompt or the key box, never both,
    // and keep the box enabled only while no capture of any kind runs.
    struct Row {
        const char* name;
        std::function<void(KeysCardsTest&, PolishKeyCard&)> arrange;
        bool prompt;
        bool boxEnabled;
    };
    // Only a capture started from this card prompts on it; a tidy capture started from the list
    // (not replacing the primary) or any trigger capture leaves the box shown but disabled.
    const QList<Row> rows = {
        { "no capture", [](KeysCardsTest&, PolishKeyCard&) {}, false, true },
        { "started on the card", [](KeysCardsTest&, PolishKeyCard& card) { card.startCapture(); }, true, false },
        { "started in the list",
          [](KeysCardsTest& t, PolishKeyCard&) {
              t.model->setTidyCaptureReplacesPrimary(false);
              t.model->startTidyCapture(std::nullopt);
          },
          false, false },
        { "a trigger capture", [](KeysCardsTest& t, PolishKeyCard&) { t.model->startCapture(Mode::english, std::nullopt); },
          false, false },
    };
    // The keys are reset and a fresh card built for each row, since the model carries state from
    // row to row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->setTidyKeys({ controlOptionT });
        PolishKeyCard card(*model);
        row.arrange(*this, card);
        EXPECT_EQ(card.showsCapturePrompt(), row.prompt);
        EXPECT_EQ(card.capturePrompt()->isVisibleTo(&card), row.prompt);
        EXPECT_EQ(card.keyBox()->isVisibleTo(&card), !row.prompt);
        EXPECT_EQ(!card.keyBox()->content().disabled, row.boxEnabled);
        // Cancelling must bring every row back to the idle card, and also leaves the model idle
        // for the next row.
        model->cancelCapture();
        EXPECT_FALSE(card.showsCapturePrompt());
        EXPECT_FALSE(card.keyBox()->content().disabled);
    }
}

TEST_F(KeysCardsTest, TheTidyCardNamesOnlyTheFirstKey)
{
    // keyName is nullopt when there is no key; the location hint is expected only when the named
    // key carries modifiers, as the F5 row without modifiers shows.
    struct Row {
        const char* name;
        QList<TidyShortcut> keys;
        std::optional<QString> keyName;
        bool hint;
    };
    const QList<Row> rows = {
        { "no key", {}, std::nullopt, false },
        { "without modifiers", { { 96, 0 } }, QStringLiteral("F5"), false },
        { "Control and Option", { controlOptionT }, QStringLiteral("Ctrl + Alt + T"), true },
        { "the first of two", { controlOptionJ, controlOptionT }, QStringLiteral("Ctrl + Alt + J"), true },
        // A stored code beyond 16 bits names no key: not the key of its low bits.
        { "a code beyond 16 bits", { { 0x10000u + quint32(kKeyT), kControlOption } }, QStringLiteral("Ctrl + Alt + ?"),
          true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the first key in the list is ever named on the card, whatever follows it.
        model->setTidyKeys(row.keys);
        PolishKeyCard card(*model);
        EXPECT_EQ(card.title()->name(), localized("mode.polish.name"));
        EXPECT_EQ(card.keyBox()->content().verb, localized("keys.press"));
        EXPECT_EQ(card.keyBox()->content().keyName, row.keyName);
        EXPECT_EQ(card.keyBox()->content().locationHint.has_value(), row.hint);
        // The box's action reads change when a key is named and add when none is.
        EXPECT_EQ(card.keyBox()->actionText(), localized(row.keyName ? "keys.change" : "keys.add"));
    }
}

TEST_F(KeysCardsTest, TheTidyBoxCapturesInPlaceOfTheFirstKeyOrAddsOne)
{
    // Two keys, so the test can show that capture touches the first and leaves the second where it
    // is.
    model->setTidyKeys({ controlOptionT, controlOptionY });
    PolishKeyCard card(*model);
    click(card.keyBox());
    EXPECT_TRUE(model->capturingTidy());
    EXPECT_TRUE(card.showsCapturePrompt());
    EXPECT_EQ(tidyRegistrations.last(), QList<TidyShortcut>()) << "no tidy key is held while one is pressed";
    // The captured key takes the first entry's place in order, T becomes J while Y stays second,
    // and the new list is stored.
    controlOptionKey(kKeyJ);
    EXPECT_FALSE(model->capturing());
    EXPECT_EQ(model->tidyKeys(), (QList<TidyShortcut> { controlOptionJ, controlOptionY }));
    EXPECT_EQ(TidyShortcut::loadAll(store()), model->tidyKeys());
    EXPECT_EQ(card.keyBox()->content().keyName, QStringLiteral("Ctrl + Alt + J"));
    EXPECT_FALSE(card.showsCapturePrompt());

    // With the list emptied the same click appends rather than replaces.
    model->setTidyKeys({});
    click(card.keyBox());
    EXPECT_TRUE(card.showsCapturePrompt()) << "with no key, the capture adds one";
    controlOptionKey(kKeyT);
    EXPECT_EQ(model->tidyKeys(), QList<TidyShortcut> { controlOptionT });
}

// ---- auto-enter

TEST_F(KeysSettingsRowsTest, SwitchingAutoEnterStoresItTellsTheEngineAndShowsTheNotesOnThatCardOnly)
{
    // Two cards over one model, so a change made through one must reach the other through the
    // model alone.
    ActionKeyCard bilingual(*model, Mode::bilingual, true, KeysStep::Context::onboarding);
    ActionKeyCard english(*model, Mode::english, false, KeysStep::Context::onboarding);
    // The row sits before the key test row.
    QVBoxLayout* rows = bilingual.rowsLayout();
    EXPECT_LT(rows->indexOf(bilingual.autoEnterRow()), rows->indexOf(bilingual.keyTestRow()));
    EXPECT_FALSE(english.autoEnterRow()->notes()->isVisibleTo(&english));
    EXPECT_FALSE(bilingual.autoEnterRow()->notes()->isVisibleTo(&bilingual));

    // Turning English on stores only autoEnterEnglish and hands the engine the set of modes now on
    // together with the stored extra bundle ids.
    click(english.autoEnterRow()->toggle());
    EXPECT_TRUE(auth.defaults->boolValue(QStringLiteral("autoEnterEnglish"), false));
    EXPECT_FALSE(auth.defaults->boolValue(QStringLiteral("autoEnterBilingual"), false));
    EXPECT_EQ(engine.autoEnterModes, std::set<DictationMode> { DictationMode::english });
    EXPECT_EQ(engine.autoEnterExtraBundleIDs,
              (QSet<QString> { QStringLiteral("org.gnome.Fractal"), QStringLiteral("element-desktop") }));
    EXPECT_TRUE(english.autoEnterRow()->toggle()->isChecked());
    EXPECT_TRUE(english.autoEnterRow()->notes()->isVisibleTo(&english));
    EXPECT_EQ(english.autoEnterRow()->notes()->hintText(), localized("keys.autoEnter.chatOnlyHint"));
    EXPECT_EQ(english.autoEnterRow()->notes()->warningText(), localized("keys.autoEnter.emailDocsWarning"));
    EXPECT_FALSE(bilingual.autoEnterRow()->toggle()->isChecked());
    EXPECT_FALSE(bilingual.autoEnterRow()->notes()->isVisibleTo(&bilingual));

    // A change made elsewhere shows without any action of the row.
    model->setAutoEnter(true, Mode::bilingual);
    EXPECT_TRUE(bilingual.autoEnterRow()->toggle()->isChecked());
    EXPECT_TRUE(bilingual.autoEnterRow()->notes()->isVisibleTo(&bilingual));
    // The engine is handed the whole set of enabled modes each time, not only the mode that
    // changed.
    EXPECT_EQ(engine.autoEnterModes, (std::set<DictationMode> { DictationMode::bilingual, DictationMode::english }));

    // Turning English off again hides its notes and leaves the engine with bilingual only.
    click(english.autoEnterRow()->toggle());
    EXPECT_FALSE(english.autoEnterRow()->notes()->isVisibleTo(&english)) << "both notes go at once";
    EXPECT_FALSE(auth.defaults->boolValue(QStringLiteral("autoEnterEnglish"), true));
    EXPECT_EQ(engine.autoEnterModes, std::set<DictationMode> { DictationMode::bilingual });
}

// ---- send by voice

TEST_F(KeysSettingsRowsTest, SendByVoiceStoresEveryEditAndHandsTheEngineTheParsedPhrases)
{
    // The settings context, where the phrases field and reset link exist.
    SendByVoiceCard card(*model, KeysStep::Context::settings);
    QLineEdit* field = card.phrasesField();
    ASSERT_NE(field, nullptr);
    // With nothing stored yet the field shows the built-in text, which is also its placeholder,
    // and the reset link stays hidden.
    const QString builtIn = EndPhrase::defaultSendPhrasesText();
    EXPECT_EQ(field->text(), builtIn);
    EXPECT_EQ(field->placeholderText(), builtIn);
    EXPECT_FALSE(card.resetLink()->isVisibleTo(&card));
    // Counts engine.setSendByVoice calls in the shared log; each step compares the count before
    // and after its action.
    const auto edits = [this] { return log->calls().filter(QStringLiteral("engine.setSendByVoice")).size(); };

    struct Step {
        const char* name;
        std::function<void()> act;
        QString stored;
        bool resetShown;
    };
    // After each step the stored text must agree in the model, the defaults and the field, and the
    // engine must hold it parsed by EndPhrase::phrases; the reset link shows exactly when the text
    // differs from the built-in one, so empty counts as different.
    const QList<Step> steps = {
        { "emptied",
          [field] {
              // Emptying must store an empty string rather than drop the setting, as the contains
              // check in the loop requires.
              field->selectAll();
              QTest::keyClick(field, Qt::Key_Backspace);
          },
          QString(), true },
        { "typed back by hand", [field, builtIn] { type(field, builtIn); }, builtIn, false },
        { "a phrase added",
          [field] {
              // Moves the cursor to the end without selecting, so the typed text is appended
              // rather than replacing anything.
              field->end(false);
              // Hangul text, which is why the key-event helper above is used instead of QTest
              // typing.
              type(field, QStringLiteral(", 전송"));
          },
          builtIn + QStringLiteral(", 전송"), true },
        { "reset", [this, &card] { click(card.resetLink()); }, builtIn, false },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const qsizetype before = edits();
        step.act();
        EXPECT_EQ(model->sendByVoicePhrasesText(), step.stored);
        // The setting must exist even when its text is empty; the sentinel default turns any
        // absence into a mismatch.
        EXPECT_TRUE(auth.defaults->contains(QStringLiteral("sendByVoicePhrasesText")));
        EXPECT_EQ(auth.defaults->stringValue(QStringLiteral("sendByVoicePhrasesText"), QStringLiteral("<none>")),
                  step.stored);
        EXPECT_EQ(field->text(), step.stored);
        EXPECT_EQ(card.resetLink()->isVisibleTo(&card), step.resetShown);
        ASSERT_TRUE(engine.sendByVoice);
        EXPECT_EQ(engine.sendByVoice->phrases, EndPhrase::phrases(step.stored));
        EXPECT_GE(edits() - before, 1) << "every edit reaches the engine";
    }
    // Typing hands the engine each character's text, not only the last.
    const qsizetype before = edits();
    // After the reset step the cursor is at the end of the built-in text, so the two letters
    // extend its last phrase, which the test expects to parse as enterab.
    type(field, QStringLiteral("ab"));
    EXPECT_EQ(edits() - before, 2);
    EXPECT_TRUE(engine.sendByVoice->phrases.contains(QStringLiteral("enterab")));
}

TEST_F(KeysSettingsRowsTest, SwitchingSendByVoiceOffAndOnKeepsThePhrasesAndTheAllAppsSwitch)
{
    SendByVoiceCard card(*model, KeysStep::Context::settings);
    // Phrases are set through the model before any click, to show that toggling keeps them.
    model->setSendByVoicePhrasesText(QStringLiteral("ship it"));
    click(card.allAppsToggle());
    EXPECT_TRUE(model->sendByVoiceAllApps());
    EXPECT_TRUE(auth.defaults->boolValue(QStringLiteral("sendByVoiceAllApps"), false));
    ASSERT_TRUE(engine.sendByVoice);
    // The recorded value compares as enabled, parsed phrases and all-apps, in that order, as the
    // later off and on checks show.
    EXPECT_EQ(*engine.sendByVoice, (RecordingEngine::SendByVoice { true, { QStringLiteral("ship it") }, true }));

    // Turning the feature off hides the details but still hands the engine the same phrases and
    // the all-apps flag.
    click(card.toggle());
    EXPECT_FALSE(model->sendByVoiceEnabled());
    EXPECT_FALSE(auth.defaults->boolValue(QStringLiteral("sendByVoiceEnabled"), true));
    EXPECT_FALSE(card.details()->isVisibleTo(&card));
    EXPECT_EQ(*engine.sendByVoice, (RecordingEngine::SendByVoice { false, { QStringLiteral("ship it") }, true }));

    // Turning it back on shows the kept text and the all-apps switch still checked.
    click(card.toggle());
    EXPECT_TRUE(card.details()->isVisibleTo(&card));
    EXPECT_EQ(card.phrasesField()->text(), QStringLiteral("ship it"));
    EXPECT_TRUE(card.allAppsToggle()->isChecked());
    EXPECT_EQ(*engine.sendByVoice, (RecordingEngine::SendByVoice { true, { QStringLiteral("ship it") }, true }));
}

TEST_F(KeysSettingsRowsTest, OnboardingNeverShowsThePhrasesOrTheAllAppsSwitch)
{
    // In onboarding the card builds neither the field nor the all-apps switch at all (both null,
    // and no QLineEdit child), whether the feature is on or off; only its details area follows the
    // switch.
    for (const bool enabled : { true, false }) {
        SCOPED_TRACE(enabled ? "on" : "off");
        model->setSendByVoiceEnabled(enabled);
        SendByVoiceCard onboarding(*model, KeysStep::Context::onboarding);
        EXPECT_EQ(onboarding.phrasesField(), nullptr);
        EXPECT_EQ(onboarding.allAppsToggle(), nullptr);
        EXPECT_EQ(onboarding.findChildren<QLineEdit*>().size(), 0);
        EXPECT_EQ(onboarding.details()->isVisibleTo(&onboarding), enabled);
        EXPECT_EQ(onboarding.toggle()->isChecked(), enabled);
        EXPECT_EQ(onboarding.notes()->warningText(), localized("keys.sendByVoice.emailDocsWarning"));
        // A settings card over the same model shows its field exactly when the feature is on.
        SendByVoiceCard settings(*model, KeysStep::Context::settings);
        EXPECT_EQ(settings.phrasesField()->isVisibleTo(&settings), enabled);
    }
}

// ---- the list of every key

TEST_F(KeysCardsTest, TheHeaderCountsTheKeysOnlyWhileTheListIsClosed)
{
    struct Row {
        const char* name;
        QList<TriggerKind> triggers;
        QList<TidyShortcut> tidy;
        QString count;
    };
    // The count is a middle dot and the number of triggers plus tidy keys, and empty when there
    // are none; the two default triggers and two tidy keys give 4.
    const QList<Row> rows = {
        { "no keys", {}, {}, QString() },
        { "one tidy key", {}, { controlOptionT }, QStringLiteral("\u00B7 1") },
        { "one trigger", { controlShiftHold }, {}, QStringLiteral("\u00B7 1") },
        { "the defaults and a second tidy key", TriggerKind::defaultTriggers(), { controlOptionT, controlOptionY },
          QStringLiteral("\u00B7 4") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->setTriggers(row.triggers);
        model->setTidyKeys(row.tidy);
        AdvancedKeys list(*model);
        EXPECT_FALSE(list.isExpanded());
        EXPECT_EQ(list.countText(), row.count);
        // Opening through the header clears the count and shows the list.
        click(list.header());
        EXPECT_TRUE(list.isExpanded());
        EXPECT_TRUE(list.list()->isVisibleTo(&list));
        EXPECT_EQ(list.countText(), QString()) << "never while open";
    }
}

TEST_F(KeysCardsTest, RemovingKeysFromTheList)
{
    // The stored list may hold duplicates; the third entry repeats the first.
    model->setTidyKeys({ controlOptionT, controlOptionY, controlOptionT, controlOptionJ });
    AdvancedKeys list(*model);
    list.setExpanded(true);
    EXPECT_EQ(shownKeys(list, AdvancedKeys::Row::bilingual), QStringList { QStringLiteral("Ctrl") });
    EXPECT_EQ(shownKeys(list, AdvancedKeys::Row::english), QStringList { QStringLiteral("Ctrl + Shift") });
    EXPECT_EQ(shownKeys(list, AdvancedKeys::Row::tidy),
              (QStringList { QStringLiteral("Ctrl + Alt + T"), QStringLiteral("Ctrl + Alt + Y"),
                             QStringLiteral("Ctrl + Alt + T"), QStringLiteral("Ctrl + Alt + J") }));
    // Each remove button's accessible name is the localized verb, a space, then the key text.
    EXPECT_EQ(list.removeButtons(AdvancedKeys::Row::tidy).first()->accessibleName(),
              localized("keys.remove") + QStringLiteral(" Ctrl + Alt + T"));

    // The English mode's last trigger: its row keeps only the add button.
    click(list.removeButtons(AdvancedKeys::Row::english).first());
    // Lets the model's follow-up work finish before the model and the store are read.
    settle();
    EXPECT_EQ(model->triggers(), QList<TriggerKind> { controlHold });
    EXPECT_EQ(StoredEngineSettings::triggers(store()), model->triggers());
    EXPECT_TRUE(shownKeys(list, AdvancedKeys::Row::english).isEmpty());
    EXPECT_TRUE(list.removeButtons(AdvancedKeys::Row::english).isEmpty());
    EXPECT_TRUE(list.addButton(AdvancedKeys::Row::english)->isVisibleTo(&list));
    EXPECT_TRUE(list.addButton(AdvancedKeys::Row::english)->isEnabled());

    // A tidy key goes with every copy of it; the rest keep their order and are held again.
    click(list.removeButtons(AdvancedKeys::Row::tidy).at(2));
    settle();
    // Removing the copy at index 2 (Ctrl + Alt + T) also drops index 0, leaving Y then J in their
    // old order.
    EXPECT_EQ(model->tidyKeys(), (QList<TidyShortcut> { controlOptionY, controlOptionJ }));
    EXPECT_EQ(TidyShortcut::loadAll(store()), model->tidyKeys());
    EXPECT_EQ(tidyRegistrations.last(), model->tidyKeys());
    EXPECT_EQ(shownKeys(list, AdvancedKeys::Row::tidy),
              (QStringList { QStringLiteral("Ctrl + Alt + Y"), QStringLiteral("Ctrl + Alt + J") }));

    // Removes the last two keys one at a time, asking for the buttons again after each removal
    // instead of holding the first list.
    for (int left = 2; left > 0; --left) {
        click(list.removeButtons(AdvancedKeys::Row::tidy).first());
        settle();
    }
    EXPECT_TRUE(model->tidyKeys().isEmpty());
    ASSERT_TRUE(store().contains(TidyShortcut::listKey()));
    EXPECT_TRUE(TidyShortcut::loadAll(store()).isEmpty()) << "an empty list is stored, not the default";
}

TEST_F(KeysCardsTest, EveryAddButtonIsDisabledDuringAnyCaptureWhileRemovingStillWorks)
{
    model->setTidyKeys({ controlOptionT, controlOptionY });
    AdvancedKeys list(*model);
    list.setExpanded(true);
    const QList<AdvancedKeys::Row> rows { AdvancedKeys::Row::bilingual, AdvancedKeys::Row::english,
                                          AdvancedKeys::Row::tidy };
    // For each kind of capture, every add button is disabled while it runs and enabled again once
    // it is cancelled.
    for (const bool tidyCapture : { false, true }) {
        SCOPED_TRACE(tidyCapture ? "a tidy capture" : "a trigger capture");
        if (tidyCapture)
            model->startTidyCapture(controlOptionT);
        else
            model->startCapture(Mode::bilingual, controlHold);
        for (const AdvancedKeys::Row row : rows)
            EXPECT_FALSE(list.addButton(row)->isEnabled());
        model->cancelCapture();
        for (const AdvancedKeys::Row row : rows)
            EXPECT_TRUE(list.addButton(row)->isEnabled());
    }
    // A trigger capture is running when the last tidy key is removed: the removal goes through and
    // the capture stays.
    model->startCapture(Mode::english, controlShiftHold);
    click(list.removeButtons(AdvancedKeys::Row::tidy).last());
    settle();
    EXPECT_EQ(model->tidyKeys(), QList<TidyShortcut> { controlOptionT });
    EXPECT_TRUE(model->capturing()) << "removing does not end the capture";
    // The tidy add button is disabled during that capture, so clicking it must not switch to a
    // tidy capture.
    click(list.addButton(AdvancedKeys::Row::tidy));
    EXPECT_FALSE(model->capturingTidy()) << "a disabled add button starts nothing";
}

TEST_F(KeysCardsTest, ACaptureIsPromptedInTheListOrOnTheCardButNeverBoth)
{
    KeysStep step(*model, KeysStep::Context::settings);
    AdvancedKeys* list = step.advancedKeys();
    list->setExpanded(true);

    // Adding to a mode that has a trigger: the list prompts.
    click(list->addButton(AdvancedKeys::Row::bilingual));
    EXPECT_EQ(model->capturingMode(), Mode::bilingual);
    // The list's add button starts an add, not a replacement.
    EXPECT_FALSE(model->capturingReplacement());
    EXPECT_TRUE(list->capturePrompt(AdvancedKeys::Row::bilingual)->isVisibleTo(list));
    EXPECT_FALSE(list->addButton(AdvancedKeys::Row::bilingual)->isVisibleTo(list));
    EXPECT_FALSE(step.card(false)->showsCapturePrompt());
    click(list->capturePrompt(AdvancedKeys::Row::bilingual)->cancelButton());
    EXPECT_FALSE(model->capturing());
    EXPECT_FALSE(list->capturePrompt(AdvancedKeys::Row::bilingual)->isVisibleTo(list));

    // Adding to a mode without triggers: the card prompts, the list keeps its disabled button.
    model->removeTrigger(controlShiftHold);
    // Removing Ctrl + Shift leaves the English mode with no trigger, so its add goes to the card
    // instead.
    click(list->addButton(AdvancedKeys::Row::english));
    EXPECT_TRUE(step.card(true)->showsCapturePrompt());
    EXPECT_FALSE(list->capturePrompt(AdvancedKeys::Row::english)->isVisibleTo(list));
    EXPECT_TRUE(list->addButton(AdvancedKeys::Row::english)->isVisibleTo(list));
    EXPECT_FALSE(list->addButton(AdvancedKeys::Row::english)->isEnabled());
    model->cancelCapture();

    // A tidy key added here: the list prompts, the tidy card's box waits disabled.
    model->setTidyCaptureReplacesPrimary(true);
    // The flag is set first to show that starting from the list clears it: an add from the list
    // never replaces the first tidy key.
    click(list->addButton(AdvancedKeys::Row::tidy));
    EXPECT_TRUE(model->capturingTidy());
    EXPECT_FALSE(model->tidyCaptureReplacesPrimary());
    EXPECT_TRUE(list->capturePrompt(AdvancedKeys::Row::tidy)->isVisibleTo(list));
    EXPECT_FALSE(step.tidyCard()->showsCapturePrompt());
    EXPECT_TRUE(step.tidyCard()->keyBox()->content().disabled);
    controlOptionKey(kKeyJ);
    // The new key is appended after the default first key, so the card still names Ctrl + Alt + T.
    EXPECT_EQ(model->tidyKeys(), (QList<TidyShortcut> { controlOptionT, controlOptionJ }));
    EXPECT_EQ(step.tidyCard()->keyBox()->content().keyName, QStringLiteral("Ctrl + Alt + T"));

    // Closing the list hides its prompt but the capture goes on.
    click(list->addButton(AdvancedKeys::Row::bilingual));
    // Started again from the list, then the list is closed while it runs.
    list->setExpanded(false);
    EXPECT_FALSE(list->capturePrompt(AdvancedKeys::Row::bilingual)->isVisibleTo(&step));
    EXPECT_TRUE(model->capturing());
}

TEST_F(KeysCardsTest, AnEnglishTriggerAddedInTheListIsAppendedAndShownLast)
{
    AdvancedKeys list(*model);
    list.setExpanded(true);
    // English has its default trigger, so the list's add button starts an add in the list.
    click(list.addButton(AdvancedKeys::Row::english));
    controlOptionKey(kKeyJ);
    // The expected trigger is an English key trigger with the key code narrowed to 16 bits.
    const TriggerKind controlAltJ = TriggerKind::key(quint16(kKeyJ), kControlOption, Mode::english);
    EXPECT_EQ(model->triggers(), (QList<TriggerKind> { controlHold, controlShiftHold, controlAltJ }));
    EXPECT_EQ(shownKeys(list, AdvancedKeys::Row::english),
              (QStringList { QStringLiteral("Ctrl + Shift"), QStringLiteral("Ctrl + Alt + J") }));
    // While open there is no count; closed it counts three triggers and the one default tidy key,
    // giving 4.
    EXPECT_EQ(list.countText(), QString());
    list.setExpanded(false);
    EXPECT_EQ(list.countText(), QStringLiteral("\u00B7 4"));
}

TEST_F(KeysCardsTest, TheHeaderChevronTurnsWithAShortEaseOutUnlessMotionIsReduced)
{
    AdvancedKeys list(*model);
    list.resize(500, 300);
    list.show();
    settle();
    EXPECT_EQ(list.chevronDegrees(), 0);

    // With reduced motion forced on, each click sets the chevron straight to 90 or back to 0 and
    // no turn is in progress.
    ViewEnvironment::forceReduceMotion(&list, true);
    click(list.header());
    EXPECT_FALSE(list.isTurning());
    EXPECT_EQ(list.chevronDegrees(), 90);
    click(list.header());
    EXPECT_EQ(list.chevronDegrees(), 0);

    // With motion allowed, right after the click the chevron is mid-turn below 90 while the list
    // is already visible; the turn must finish within 2000 ms of real time.
    ViewEnvironment::forceReduceMotion(&list, false);
    click(list.header());
    EXPECT_TRUE(list.isTurning());
    EXPECT_LT(list.chevronDegrees(), 90);
    EXPECT_TRUE(list.list()->isVisible()) << "the list opens at once; only the chevron turns";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list.isTurning(); }, 2000));
    EXPECT_EQ(list.chevronDegrees(), 90);
}

// ---- restoring the defaults

TEST_F(KeysCardsTest, TheRestoreLinkEndsACaptureWithoutAKeyAndAsks)
{
    RestoreDefaultsRow row(*model);
    EXPECT_TRUE(row.restoreLink()->isVisibleTo(&row));
    EXPECT_FALSE(row.strip()->isVisibleTo(&row));
    // A trigger capture runs when the link is clicked; the click ends it without a key and opens
    // the question strip.
    model->startCapture(Mode::bilingual, controlHold);
    click(row.restoreLink());
    EXPECT_FALSE(model->capturing());
    EXPECT_TRUE(model->confirmingReset());
    EXPECT_TRUE(row.strip()->isVisibleTo(&row));
    EXPECT_FALSE(row.restoreLink()->isVisibleTo(&row));
    EXPECT_EQ(row.question()->text(), localized("keys.restore.confirm"));
    // The abandoned capture applies nothing.
    controlOptionKey(kKeyJ);
    // The key pressed after the capture was dropped leaves the default triggers as they were.
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());

    // Cancel leaves the keys and the message as they were.
    model->setTriggers({ controlHold });
    // A known saved state, so cancel can be checked against it.
    model->saveAndApplyTriggers();
    // An English capture is left to time out on the scheduler's virtual clock, which leaves a key
    // message that cancel must keep.
    model->startCapture(Mode::english, std::nullopt);
    auth.scheduler.advance(OnboardingModel::captureTimeoutSeconds);
    const std::optional<QString> message = model->keyMessage();
    ASSERT_TRUE(message);
    // Asking is opened through the model directly; the cancel link must close it.
    model->setConfirmingReset(true);
    click(row.cancelLink());
    EXPECT_FALSE(model->confirmingReset());
    EXPECT_TRUE(row.restoreLink()->isVisibleTo(&row));
    EXPECT_EQ(model->triggers(), QList<TriggerKind> { controlHold });
    EXPECT_EQ(model->keyMessage(), message);
}

TEST_F(KeysCardsTest, ACaptureStartedWhileAskingWithdrawsTheQuestion)
{
    KeysStep step(*model, KeysStep::Context::settings);
    click(step.restoreRow()->restoreLink());
    ASSERT_TRUE(step.restoreRow()->strip()->isVisibleTo(&step));
    // Clicking a card's key box starts a capture, which takes the question away and leaves the
    // default triggers untouched.
    click(step.card(true)->keyBox());
    EXPECT_TRUE(model->capturing());
    EXPECT_FALSE(model->confirmingReset());
    EXPECT_FALSE(step.restoreRow()->strip()->isVisibleTo(&step));
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
}

TEST_F(KeysCardsTest, LeavingAndReturningShowsTheLinkNotTheQuestion)
{
    KeysStep step(*model, KeysStep::Context::onboarding);
    step.resize(560, 900);
    step.show();
    settle();
    click(step.restoreRow()->restoreLink());
    ASSERT_TRUE(step.restoreRow()->strip()->isVisible());
    // Hiding and showing again returns the row to its link, dropping the open question.
    step.hide();
    step.show();
    settle();
    EXPECT_TRUE(step.restoreRow()->restoreLink()->isVisible());
    EXPECT_FALSE(step.restoreRow()->strip()->isVisible());
}

TEST_F(KeysCardsTest, ConfirmingLeavesExactlyTheDefaultKeysAndTouchesNothingElse)
{
    // Every setting is moved off its default first: extra triggers, a reordered tidy list,
    // auto-enter on, send by voice off with its own phrases and all apps, and a pending move.
    const TriggerKind controlAltJ = TriggerKind::key(quint16(kKeyJ), kControlOption, Mode::english);
    model->setTriggers({ controlHold, controlShiftHold, controlAltJ,
                         TriggerKind::mouseButton(4, Mode::bilingual) });
    model->saveAndApplyTriggers();
    model->setTidyKeys({ controlOptionY, controlOptionT });
    model->applyTidyShortcuts();
    model->setAutoEnter(true, Mode::english);
    model->setSendByVoiceEnabled(false);
    model->setSendByVoicePhrasesText(QStringLiteral("ship it"));
    model->setSendByVoiceAllApps(true);
    model->setPendingMove(PendingKeyMove { controlAltJ, Mode::english, std::nullopt, Mode::bilingual });

    KeysStep step(*model, KeysStep::Context::settings);
    click(step.restoreRow()->restoreLink());
    click(step.restoreRow()->confirmButton());
    EXPECT_FALSE(model->confirmingReset());
    EXPECT_TRUE(step.restoreRow()->restoreLink()->isVisibleTo(&step));
    EXPECT_EQ(model->triggers(), TriggerKind::defaultTriggers());
    EXPECT_EQ(StoredEngineSettings::triggers(store()), TriggerKind::defaultTriggers());
    EXPECT_EQ(model->tidyKeys(), TidyShortcut::defaultList());
    EXPECT_EQ(TidyShortcut::loadAll(store()), TidyShortcut::defaultList());
    EXPECT_EQ(tidyRegistrations.last(), TidyShortcut::defaultList());
    EXPECT_FALSE(model->pendingMove());
    EXPECT_FALSE(model->keyMessage());
    EXPECT_EQ(step.statusLine()->shown(), KeyStatusLine::Shown::nothing);
    EXPECT_EQ(step.tidyCard()->keyBox()->content().keyName, QStringLiteral("Ctrl + Alt + T"));

    // Auto-enter and every send-by-voice setting keep the values set above in the model and the
    // store; confirming resets keys only.
    EXPECT_TRUE(model->autoEnter(Mode::english));
    EXPECT_TRUE(store().boolValue(QStringLiteral("autoEnterEnglish"), false));
    EXPECT_FALSE(model->sendByVoiceEnabled());
    EXPECT_EQ(model->sendByVoicePhrasesText(), QStringLiteral("ship it"));
    EXPECT_TRUE(model->sendByVoiceAllApps());
    EXPECT_EQ(store().stringValue(QStringLiteral("sendByVoicePhrasesText"), {}), QStringLiteral("ship it"));
}

// ---- the whole screen

TEST_F(KeysCardsTest, TheScreenShowsEveryPartInItsOrder)
{
    KeysStep step(*model, KeysStep::Context::onboarding);
    // Tall enough that every part gets its own place down the screen.
    step.resize(560, 1400);
    step.show();
    settle();
    const QList<QWidget*> parts = { step.card(false),  step.card(true),     step.tidyCard(), step.sendByVoiceCard(),
                                    step.statusLine(), step.advancedKeys(), step.restoreRow() };
    // Each part's top, mapped into the step, must lie below the previous one, so the list gives
    // the order down the screen; starting at -1 lets the first part sit at 0.
    int lastTop = -1;
    for (QWidget* part : parts) {
        ASSERT_NE(part, nullptr);
        const int top = part->mapTo(&step, QPoint(0, 0)).y();
        EXPECT_GT(top, lastTop) << part->metaObject()->className();
        lastTop = top;
    }
    EXPECT_TRUE(step.tidyCard()->isVisible());
    EXPECT_TRUE(step.sendByVoiceCard()->isVisible());
    EXPECT_TRUE(step.advancedKeys()->isVisible());
    EXPECT_TRUE(step.restoreRow()->isVisible());
    // Onboarding builds no phrases field, as the card test showed.
    EXPECT_EQ(step.sendByVoiceCard()->phrasesField(), nullptr);
}

TEST_F(KeysCardsTest, ManyKeysOpenTheListInSettingsButNotInOnboarding)
{
    struct Row {
        const char* name;
        QList<TriggerKind> triggers;
        QList<TidyShortcut> tidy;
        bool opensInSettings;
    };
    const TriggerKind third = TriggerKind::mouseButton(4, Mode::english);
    // Settings opens the list only when there are more keys than the defaults (a third trigger or
    // a second tidy key); onboarding never opens it.
    const QList<Row> rows = {
        { "the defaults", TriggerKind::defaultTriggers(), TidyShortcut::defaultList(), false },
        { "three triggers", { controlHold, controlShiftHold, third }, TidyShortcut::defaultList(), true },
        { "two tidy keys", TriggerKind::defaultTriggers(), { controlOptionT, controlOptionY }, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->setTriggers(row.triggers);
        model->setTidyKeys(row.tidy);
        // Both contexts are built over the same keys; the open state is read after showing and
        // settling.
        for (const auto context : { KeysStep::Context::onboarding, KeysStep::Context::settings }) {
            KeysStep step(*model, context);
            step.show();
            settle();
            EXPECT_EQ(step.advancedKeys()->isExpanded(), row.opensInSettings && context == KeysStep::Context::settings);
            step.hide();
        }
    }
}

TEST_F(KeysCardsTest, PicturesOfEveryCardTheListAndTheRestoreStrip)
{
    // Stops the test when the Korean fallback family is absent, since the Korean pictures below
    // could not then show their glyphs.
    ASSERT_TRUE(QFontDatabase::families().contains(BrandFont::koreanFallbackFamily())) << "a Korean font is installed";
    model->setTidyKeys({ controlOptionT, controlOptionY });
    model->setAutoEnter(true, Mode::english);
    model->setSendByVoicePhrasesText(QStringLiteral("send it, 보내기"));
    // Each entry names a picture set and builds a fresh widget; the map pictures returns is keyed
    // keys-name-language-scheme, which the loop below compares.
    const QList<std::pair<QString, std::function<QWidget*()>>> views = {
        { QStringLiteral("tidycard"), [this] { return new PolishKeyCard(*model); } },
        { QStringLiteral("tidycard-capturing"),
          [this] {
              auto* card = new PolishKeyCard(*model);
              card->startCapture();
              return card;
          } },
        { QStringLiteral("englishcard-autoenter"),
          [this] { return new ActionKeyCard(*model, Mode::english, false, KeysStep::Context::settings); } },
        { QStringLiteral("sendbyvoice-onboarding"),
          [this] { return new SendByVoiceCard(*model, KeysStep::Context::onboarding); } },
        { QStringLiteral("sendbyvoice-settings"),
          [this] { return new SendByVoiceCard(*model, KeysStep::Context::settings); } },
        { QStringLiteral("advanced-closed"), [this] { return new AdvancedKeys(*model); } },
        { QStringLiteral("advanced-open"),
          [this] {
              auto* list = new AdvancedKeys(*model);
              list->setExpanded(true);
              return list;
          } },
        { QStringLiteral("restore"), [this] { return new RestoreDefaultsRow(*model); } },
        { QStringLiteral("restore-asking"),
          [this] {
              // Asking is set on the model before the row is built, so the row starts with its
              // strip showing.
              model->setConfirmingReset(true);
              return new RestoreDefaultsRow(*model);
          } },
    };
    for (const auto& [name, make] : views) {
        SCOPED_TRACE(name.toStdString());
        const QMap<QString, QImage> taken = pictures(name, make);
        // Ends the capture and the question that some views start, so the next view starts idle.
        model->cancelCapture();
        model->setConfirmingReset(false);
        // Korean text really draws: the Korean pictures differ from the English ones.
        for (const char* scheme : { "light", "dark" })
            EXPECT_NE(taken.value(QStringLiteral("keys-%1-en-%2").arg(name, scheme)),
                      taken.value(QStringLiteral("keys-%1-ko-%2").arg(name, scheme)))
                << scheme;
    }
    // Two different Korean texts in the same place draw differently: the glyphs are there.
    setUILanguage(QStringLiteral("ko"));
    // Renders the notes for one localized key the same way each time, so only the text differs
    // between the two pictures.
    const auto notes = [this](const QString& key) {
        ReturnRuleNotes view(key, 4);
        return picture(&view, QStringLiteral("notes-probe"), false, 420);
    };
    EXPECT_NE(notes(QStringLiteral("keys.autoEnter.emailDocsWarning")), notes(QStringLiteral("keys.sendByVoice.emailDocsWarning")));
    // Puts English back for the tests that follow.
    setUILanguage(QStringLiteral("en"));
}
