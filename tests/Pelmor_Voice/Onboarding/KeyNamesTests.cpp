// How keys, modifiers, mouse buttons and triggers are named, in both interface
// languages, and which captures cannot become tidy hot keys.
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Platform/fake/FakeKeyboardLayout.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The four modifier bits as TriggerKind defines them, so the cases below can combine them by name
// instead of by value.
constexpr quint32 kCommand = TriggerKind::modifierCommand;
constexpr quint32 kShift = TriggerKind::modifierShift;
constexpr quint32 kOption = TriggerKind::modifierOption;
constexpr quint32 kControl = TriggerKind::modifierControl;

// Builds a modifier-hold trigger whose keys keep the order given; the mode and the 180 stay fixed
// because naming reads only the keys.
TriggerKind hold(QList<ModifierKey> keys)
{
    return TriggerKind::modifierHold(std::move(keys), DictationMode::bilingual, 180);
}

// Builds a key-press trigger from a key code and a modifier mask, with the mode held constant
// since no naming here depends on it.
TriggerKind key(quint16 code, quint32 modifiers)
{
    return TriggerKind::key(code, modifiers, DictationMode::bilingual);
}

// The text of a string-table key in the current language, checked to be in the table.
std::optional<QString> text(const char* tableKey)
{
    // A result equal to the table key counts as a miss, so a missing entry fails the test instead
    // of quietly comparing the raw key with itself; the optional is always filled so case tables
    // can hold it.
    const QString found = localized(QString::fromLatin1(tableKey));
    EXPECT_NE(found, QString::fromLatin1(tableKey)) << "missing from the string table: " << tableKey;
    return found;
}

class KeyNamesTest : public ::testing::TestWithParam<const char*> {
protected:
    // Runs before each test with the language code this instance was built for, so every expected
    // string below is read in that language.
    void SetUp() override { Localization::setUILanguage(QString::fromLatin1(GetParam())); }

    ShellTestSupport::LanguageScope language;
    // Passing this layout shows what happens when the layout has no name for a key: the lookup
    // falls through to "Key N".
    FakeKeyboardLayout silentLayout; // names nothing
};

} // namespace

TEST_P(KeyNamesTest, KeysAreNamedByTheTablesThenTheLayoutThenByNumber)
{
    // A layout that names a few keys, so the cases can show which naming source wins.
    FakeKeyboardLayout azerty;
    // The layout says Q for code 0, yet code 0 is expected to read A, so the built-in letter table
    // is asked before the layout.
    azerty.setKeyName(0, QStringLiteral("Q")); // the letter table still wins
    azerty.setKeyName(18, QStringLiteral("&"));
    azerty.setKeyName(36, QStringLiteral("Return"));
    // Each case is a code, a layout that may be null, and the expected name. Traced: 36 has no
    // table entry, so the silent layout and a null layout both give "Key 36" while the named
    // layout gives "Return"; 18 likewise takes the layout's "&"; 0x10000, past 16 bits, reads "?"
    // even with a layout.
    const std::tuple<quint32, KeyboardLayout*, const char*> cases[] = {
        { 49, &silentLayout, "Space" }, { 53, &silentLayout, "Esc" },   { 36, &silentLayout, "Key 36" },
        { 36, nullptr, "Key 36" },      { 36, &azerty, "Return" },      { 122, nullptr, "F1" },
        { 80, nullptr, "F19" },         { 64, nullptr, "F17" },         { 0, &azerty, "A" },
        { 17, nullptr, "T" },           { 6, nullptr, "Z" },            { 18, &azerty, "&" },
        { 50, &silentLayout, "Key 50" }, { 0x10000, &azerty, "?" },
    };
    // The code is streamed so a failing case names itself.
    for (const auto& [code, layout, name] : cases)
        EXPECT_EQ(keyName(code, layout), QString::fromUtf8(name)) << code;
}

TEST_P(KeyNamesTest, ModifierNamesFollowAFixedOrder)
{
    // Alt for Option and Super for Command in both languages, as the keycaps say.
    EXPECT_EQ(keyModifierNames(0x1900), QStringLiteral("Ctrl + Alt + Super"));
    // Shift is written before Super, and Ctrl, Alt and Super come in that order, whatever the
    // layout of bits in the mask.
    EXPECT_EQ(keyModifierNames(kCommand | kShift), QStringLiteral("Shift + Super"));
    // Bits outside the four modifiers, here 0x1 and 0x10000, add nothing to the name.
    EXPECT_EQ(keyModifierNames(kControl | 0x1 | 0x10000), QStringLiteral("Ctrl")); // other bits ignored
    // An empty mask gives an empty string, not a stray separator.
    EXPECT_EQ(keyModifierNames(0), QString());
}

TEST_P(KeyNamesTest, TriggersAreNamedAsTheyAreHeld)
{
    // The Control-hold trigger reads as plain Ctrl, the same as a one-key Control hold.
    EXPECT_EQ(displayName(TriggerKind::controlHold(DictationMode::bilingual, 180), nullptr), QStringLiteral("Ctrl"));
    // The stored order, not a canonical one.
    EXPECT_EQ(displayName(hold({ ModifierKey::shift, ModifierKey::fn }), nullptr), QStringLiteral("Shift + Fn"));
    // With the case above, Shift + Fn and Ctrl + Shift show that the keys are named in the order
    // they were stored, not sorted.
    EXPECT_EQ(displayName(hold({ ModifierKey::control, ModifierKey::shift }), nullptr), QStringLiteral("Ctrl + Shift"));
    // 0x1800 is Control plus Option, as the expected text shows; the modifier names lead and the
    // key name follows after " + ".
    EXPECT_EQ(displayName(key(17, 0x1800), nullptr), QStringLiteral("Ctrl + Alt + T"));
    EXPECT_EQ(displayName(key(96, 0), nullptr), QStringLiteral("F5"));
    // The layout is passed on to the key name, so an unnamed key still falls back to its number
    // inside a trigger's name.
    EXPECT_EQ(displayName(key(36, kCommand), &silentLayout), QStringLiteral("Super + Key 36"));
    // Right-side modifiers take their names from the string table and so change with the language,
    // while Ctrl, Shift and Super stay the same in both.
    EXPECT_EQ(displayName(hold({ ModifierKey::rightOption }), nullptr), *text("keyname.rightOption"));
    EXPECT_EQ(displayName(hold({ ModifierKey::rightCommand, ModifierKey::shift }), nullptr),
              *text("keyname.rightCommand") + QStringLiteral(" + Shift"));

    // Buttons 2, 3 and 4 have their own table entries; higher numbers fill a numbered template
    // with the number plus one, so 5 reads as button 6 and 7 as button 8.
    const std::pair<qint64, std::optional<QString>> buttons[] = {
        { 2, text("keyname.mouseMiddle") },
        { 3, text("keyname.mouseSide1") },
        { 4, text("keyname.mouseSide2") },
        { 5, localized(QStringLiteral("keys.mouseButton"), QStringLiteral("6")) },
        { 7, localized(QStringLiteral("keys.mouseButton"), QStringLiteral("8")) },
    };
    for (const auto& [number, name] : buttons) {
        EXPECT_EQ(mouseButtonName(number), *name) << number;
        // A mouse-button trigger's display name is the button's name alone.
        EXPECT_EQ(displayName(TriggerKind::mouseButton(number, DictationMode::english), nullptr), *name) << number;
    }
    // Checks that the template's argument was substituted and no placeholder percent sign is left.
    EXPECT_TRUE(mouseButtonName(5).contains(QStringLiteral("6")));
    EXPECT_FALSE(mouseButtonName(5).contains(QStringLiteral("%")));
}

TEST_P(KeyNamesTest, LocationHintsNameTheMostParticularKey)
{
    // Each case pairs a trigger with the table key of its hint, or null for none. Read across the
    // cases, Fn beats Shift and Control, right Option beats Option, Option beats Command, right
    // Command beats Command, Command beats Control and Control beats Shift. Shift alone and mouse
    // buttons get no hint, and key presses rank their modifier bits the same way.
    const std::pair<TriggerKind, const char*> cases[] = {
        { TriggerKind::controlHold(DictationMode::bilingual, 180), "keyname.control.where" },
        { hold({ ModifierKey::shift, ModifierKey::fn }), "keyname.fn.where" },
        { hold({ ModifierKey::option, ModifierKey::rightOption }), "keyname.rightOption.where" },
        { hold({ ModifierKey::command, ModifierKey::option }), "keyname.option.where" },
        { hold({ ModifierKey::command, ModifierKey::rightCommand }), "keyname.rightCommand.where" },
        { hold({ ModifierKey::control, ModifierKey::command }), "keyname.command.where" },
        { hold({ ModifierKey::control, ModifierKey::fn }), "keyname.fn.where" },
        { hold({ ModifierKey::control, ModifierKey::shift }), "keyname.control.where" },
        { hold({ ModifierKey::shift }), nullptr },
        { TriggerKind::mouseButton(3, DictationMode::bilingual), nullptr },
        { key(17, kOption | kCommand | kControl), "keyname.option.where" },
        { key(17, kCommand | kControl), "keyname.command.where" },
        { key(17, kControl | kShift), "keyname.control.where" },
        { key(17, kShift), nullptr },
    };
    for (const auto& [trigger, hintKey] : cases) {
        // A null key means no hint at all is expected, not an empty one.
        const std::optional<QString> expected = hintKey ? text(hintKey) : std::nullopt;
        EXPECT_EQ(locationHint(trigger), expected) << trigger.gestureID().toStdString();
    }
}

TEST_P(KeyNamesTest, TypingKeysAndLoneShiftOrSuperHoldsWarn)
{
    // Lone Shift or Command holds warn, as do key presses on typing keys with no modifier. Adding
    // Shift to the grave accent key, or Control to a letter, silences the warning, as does holding
    // Shift with Command. Code 52 and F5 are not typing keys.
    const std::pair<TriggerKind, bool> cases[] = {
        { hold({ ModifierKey::shift }), true },
        { hold({ ModifierKey::command }), true },
        { hold({ ModifierKey::shift, ModifierKey::command }), false },
        { hold({ ModifierKey::fn }), false },
        { hold({ ModifierKey::control }), false },
        { TriggerKind::controlHold(DictationMode::bilingual, 180), false },
        { TriggerKind::mouseButton(3, DictationMode::bilingual), false },
        { key(50, 0), true }, // the grave accent key
        { key(50, kShift), false },
        { key(0, 0), true },
        { key(36, 0), true },  // Return
        { key(53, 0), true },  // Escape
        { key(52, 0), false }, // no typing key
        { key(65, 0), true },  // keypad decimal
        { key(92, 0), true },  // keypad 9
        { key(96, 0), false }, // F5
        { key(0, kControl), false },
    };
    for (const auto& [trigger, warns] : cases) {
        // Every warning is the same table text, so only whether one appears varies from case to
        // case.
        const std::optional<QString> expected = warns ? text("keys.typingKey") : std::nullopt;
        EXPECT_EQ(typingKeyWarning(trigger), expected) << trigger.gestureID().toStdString();
    }
}

// The first rule that applies answers, in the order: not a key press, a typing key
// without Control, Option or Command, an existing tidy key, Control-Option-V, a trigger's key.
TEST_P(KeyNamesTest, TidyShortcutProblemsComeInRuleOrder)
{
    // Three tidy keys, each with Control and Option; by the expected messages 9 is the reserved
    // Ctrl + Alt + V and 40 is the key the second trigger uses.
    const QList<TidyShortcut> tidyKeys { { 17, kControl | kOption }, { 9, kControl | kOption }, { 40, kControl | kOption } };
    // A hold, which never matches a key capture, and two key triggers that captures can collide
    // with.
    const QList<TriggerKind> triggers { TriggerKind::controlHold(DictationMode::bilingual, 180),
                                        TriggerKind::key(40, kControl | kOption, DictationMode::english),
                                        TriggerKind::key(37, kCommand, DictationMode::english) };
    // Message templates filled with the capture's display name, as the model is expected to write
    // it.
    const auto already = [](const char* name) { return localized(QStringLiteral("ob.keys.already"), QString::fromUtf8(name)); };
    const auto dictation = [](const char* name) {
        return localized(QStringLiteral("ob.keys.usedForDictation"), QString::fromUtf8(name));
    };
    struct Case {
        const char* name;
        TriggerKind capture;
        QList<TidyShortcut> tidyKeys;
        std::optional<QString> problem;
    };
    // Traced through the rule order: Control-Option 9 reads as already a tidy key when it is
    // listed, and as the copy-latest conflict only when the list is empty; 40 likewise is
    // "already" before "used for dictation". Shift does not count as a modifier for the typing-key
    // rule, and F5 alone passes because it is no typing key.
    const Case cases[] = {
        { "a hold", hold({ ModifierKey::control }), tidyKeys, text("keys.polishKeysOnly") },
        { "a mouse button", TriggerKind::mouseButton(3, DictationMode::bilingual), {}, text("keys.polishKeysOnly") },
        { "grave accent with Shift", key(50, kShift), {}, text("settings.tidy.needsModifier") },
        { "a plain letter", key(0, 0), {}, text("settings.tidy.needsModifier") },
        { "an existing tidy key", key(17, kControl | kOption), tidyKeys, already("Ctrl + Alt + T") },
        { "an existing tidy key on the reserved shortcut", key(9, kControl | kOption), tidyKeys,
          already("Ctrl + Alt + V") },
        { "an existing tidy key that a trigger uses", key(40, kControl | kOption), tidyKeys, already("Ctrl + Alt + K") },
        { "the copy-latest shortcut", key(9, kControl | kOption), {}, text("settings.tidy.conflict") },
        { "a trigger's key", key(40, kControl | kOption), {}, dictation("Ctrl + Alt + K") },
        { "another trigger's key", key(37, kCommand), {}, dictation("Super + L") },
        { "F5 alone", key(96, 0), tidyKeys, std::nullopt },
        { "a free shortcut", key(2, kControl | kShift), tidyKeys, std::nullopt },
    };
    for (const Case& c : cases) {
        // With a null layout, every name in the messages comes from the built-in tables.
        EXPECT_EQ(OnboardingModel::tidyShortcutProblem(c.capture, c.tidyKeys, triggers, nullptr), c.problem) << c.name;
    }
    // The message names the capture as the layout knows it.
    FakeKeyboardLayout layout;
    // Code 41 has no built-in name here, so the message can only show "Ö" if it asks this layout.
    layout.setKeyName(41, QStringLiteral("Ö"));
    // The capture matches the one tidy key, so the rules stop at "already", and the name is formed
    // through the passed layout.
    EXPECT_EQ(OnboardingModel::tidyShortcutProblem(key(41, kControl), { { 41, kControl } }, {}, &layout),
              already("Ctrl + Ö"));
}

// Every test in this suite runs once in English and once in Korean.
INSTANTIATE_TEST_SUITE_P(BothLanguages, KeyNamesTest, ::testing::Values("en", "ko"));
