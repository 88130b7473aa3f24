// Tidy shortcuts: which stored form wins, the collision test, the stored JSON and key names.
#include "DictationEngine/TriggerKind.h"
#include "Pelmor_Voice/TidyShortcut.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakeKeyboardLayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Control with Option is stored as modifiers 6144, Control with Shift as 4608, and key 17 with
// 6144 is the default shortcut.
constexpr quint32 kControlOption = TidyShortcut::modifierControl | TidyShortcut::modifierOption;
const TidyShortcut controlOptionT { 17, kControlOption };
const TidyShortcut controlShiftK { 40, TidyShortcut::modifierControl | TidyShortcut::modifierShift };
const TidyShortcut commandF5 { 96, TidyShortcut::modifierCommand };

// The list's stored form.
QByteArray listBytes(const QList<TidyShortcut>& shortcuts)
{
    return TidyShortcut::listToJsonBytes(shortcuts);
}

// The stored form of the older single-shortcut key: one compact JSON object.
QByteArray singleBytes(const TidyShortcut& shortcut)
{
    return QJsonDocument(shortcut.toJson()).toJson(QJsonDocument::Compact);
}

// `store` writes some keys into fresh Defaults; `expected` is what loadAll must return afterwards.
struct LoadCase {
    const char* name;
    std::function<void(Defaults&)> store;
    QList<TidyShortcut> expected;
};

class TidyShortcutStore : public ::testing::Test {
protected:
    // Each call opens Defaults on a new file (1, 2, ...) in the temporary folder, so no case sees
    // keys from another.
    std::unique_ptr<Defaults> freshDefaults() { return std::make_unique<Defaults>(folder.filePath(QString::number(++files))); }

    QTemporaryDir folder;
    int files = 0;
};

} // namespace

// Order tried: the list key when it decodes, even if empty; then the off switch when true, giving
// no shortcuts; then the single key when it decodes; otherwise the default list {controlOptionT}.
TEST_F(TidyShortcutStore, LoadAllTakesTheFirstStoredFormThatDecodes)
{
    const QString list = TidyShortcut::listKey();
    const QString off = TidyShortcut::offKey();
    const QString single = TidyShortcut::singleKey();
    const LoadCase cases[] = {
        { "nothing stored", [](Defaults&) {}, { controlOptionT } },
        { "an empty list wins over the older keys",
          [&](Defaults& d) {
              // "[]" decodes to an empty list, which beats both the switch and a decodable single
              // shortcut.
              d.setData(list, "[]");
              d.setBool(off, false);
              d.setData(single, singleBytes(controlShiftK));
          },
          {} },
        { "the list wins over the older keys",
          [&](Defaults& d) {
              d.setData(list, listBytes({ controlShiftK, commandF5 }));
              d.setBool(off, true);
              d.setData(single, singleBytes(controlOptionT));
          },
          { controlShiftK, commandF5 } },
        { "an undecodable list with the older switch off",
          [&](Defaults& d) {
              // The list fails to decode, so the off switch decides: no shortcuts.
              d.setData(list, "not json");
              d.setBool(off, true);
          },
          {} },
        { "a list with one bad element counts as undecodable",
          [&](Defaults& d) {
              // The second element's key code is text, so the whole list is rejected and the
              // single commandF5 is used.
              d.setData(list, R"([{"keyCode":40,"modifiers":4608},{"keyCode":"K","modifiers":0}])");
              d.setData(single, singleBytes(commandF5));
          },
          { commandF5 } },
        { "a list stored as text instead of data is passed over",
          [&](Defaults& d) { d.setString(list, QString::fromUtf8(listBytes({ controlShiftK }))); },
          { controlOptionT } },
        { "the switch off wins over the older single shortcut",
          [&](Defaults& d) {
              // A true switch beats a single shortcut that decodes.
              d.setBool(off, true);
              d.setData(single, singleBytes(controlShiftK));
          },
          {} },
        { "only the older single shortcut", [&](Defaults& d) { d.setData(single, singleBytes(controlShiftK)); },
          { controlShiftK } },
        { "the switch stored false is no switch", [&](Defaults& d) { d.setBool(off, false); }, { controlOptionT } },
        { "an undecodable single shortcut gives the default",
          [&](Defaults& d) { d.setData(single, R"({"keyCode":-1,"modifiers":0})"); }, { controlOptionT } },
        { "a single shortcut without its modifiers gives the default",
          [&](Defaults& d) { d.setData(single, R"({"keyCode":17})"); }, { controlOptionT } },
        { "unknown members are ignored",
          [&](Defaults& d) { d.setData(list, R"([{"keyCode":40,"modifiers":4608,"label":"x"}])"); },
          { controlShiftK } },
        { "a fractional key code does not decode",
          [&](Defaults& d) {
              // 40.5 is not a whole key code, so the list fails and loading falls through to the
              // single commandF5.
              d.setData(list, R"([{"keyCode":40.5,"modifiers":4608}])");
              d.setData(single, singleBytes(commandF5));
          },
          { commandF5 } },
    };
    for (const LoadCase& testCase : cases) {
        // A fresh store per case, so keys written by earlier cases cannot leak into later ones.
        auto defaults = freshDefaults();
        testCase.store(*defaults);
        EXPECT_EQ(TidyShortcut::loadAll(*defaults), testCase.expected) << testCase.name;
    }
}

TEST_F(TidyShortcutStore, SaveAllWritesOnlyTheListAndReadsBack)
{
    auto defaults = freshDefaults();
    TidyShortcut::saveAll({ controlShiftK, commandF5 }, *defaults);
    // Only the list key is written; the older switch and single keys are absent afterwards.
    EXPECT_FALSE(defaults->contains(TidyShortcut::offKey()));
    EXPECT_FALSE(defaults->contains(TidyShortcut::singleKey()));
    const QJsonDocument stored = QJsonDocument::fromJson(defaults->dataValue(TidyShortcut::listKey()));
    ASSERT_TRUE(stored.isArray());
    EXPECT_EQ(stored.array().at(0).toObject(), (QJsonObject { { "keyCode", 40 }, { "modifiers", 4608 } }));
    // QJsonObject keeps its keys sorted, so this checks that exactly these two members are stored.
    EXPECT_EQ(stored.array().at(0).toObject().keys(), (QStringList { "keyCode", "modifiers" }));
    EXPECT_EQ(TidyShortcut::loadAll(*defaults), (QList<TidyShortcut> { controlShiftK, commandF5 }));

    // An empty list is stored as such and means no hot key from then on.
    TidyShortcut::saveAll({}, *defaults);
    // The empty list is stored literally as "[]", which loadAll reads as no hot key instead of
    // falling back to the default.
    EXPECT_EQ(defaults->dataValue(TidyShortcut::listKey()), QByteArray("[]"));
    EXPECT_TRUE(TidyShortcut::loadAll(*defaults).isEmpty());
}

TEST(TidyShortcut, TheDefaultIsControlOptionTInItsStoredForm)
{
    const QJsonObject json = TidyShortcut::defaultList().first().toJson();
    // The default stores key 17 with modifiers 6144, which decodes back to controlOptionT.
    EXPECT_EQ(json, (QJsonObject { { "keyCode", 17 }, { "modifiers", 6144 } }));
    EXPECT_EQ(TidyShortcut::fromJson(json), controlOptionT);
    // The full unsigned range survives a round trip.
    const TidyShortcut widest { 0xFFFFFFFFu, 0xFFFFFFFFu };
    // 0xFFFFFFFF in both fields survives toJson and fromJson unchanged.
    EXPECT_EQ(TidyShortcut::fromJson(widest.toJson()), widest);
    // 4294967296 is 2^32, one more than the largest quint32, so decoding fails.
    EXPECT_FALSE(TidyShortcut::fromJson(QJsonObject { { "keyCode", 4294967296.0 }, { "modifiers", 0 } }));
}

TEST(TidyShortcut, CollidesWithTheReservedShortcutAndWithTriggersOnTheSameKeys)
{
    const quint32 control = TidyShortcut::modifierControl;
    const quint32 option = TidyShortcut::modifierOption;
    const quint32 shift = TidyShortcut::modifierShift;
    const QList<TriggerKind> noTriggers;
    // Against these, the default shortcut does not collide, but Control-Option-V still does.
    const QList<TriggerKind> defaults = TriggerKind::defaultTriggers();
    // A key trigger in English mode on exactly the default shortcut's key and modifiers.
    const QList<TriggerKind> onControlOptionT { TriggerKind::key(17, control | option, DictationMode::english) };
    // A mouse trigger plus a key trigger on V with Control, Option and Shift.
    const QList<TriggerKind> mixed { TriggerKind::mouseButton(3, DictationMode::bilingual),
                                     TriggerKind::key(9, control | option | shift, DictationMode::bilingual) };
    struct Case {
        const char* name;
        TidyShortcut shortcut;
        QList<TriggerKind> triggers;
        bool collides;
    };
    // Control-Option-V on key 9 collides even with no triggers. Adding Shift frees it unless a
    // trigger uses that chord. A key code beyond 16 bits always counts as colliding, and otherwise
    // only an exact key and modifier match with a trigger collides.
    const Case cases[] = {
        { "Control-Option-V without triggers", { 9, control | option }, noTriggers, true },
        { "Control-Option-V with the default triggers", { 9, control | option }, defaults, true },
        { "Control-Option-Shift-V without triggers", { 9, control | option | shift }, noTriggers, false },
        { "Control-Option-Shift-V used by a trigger", { 9, control | option | shift }, mixed, true },
        { "V with Control only", { 9, control }, noTriggers, false },
        { "the default shortcut against an English trigger on it", controlOptionT, onControlOptionT, true },
        { "the default shortcut against the default triggers", controlOptionT, defaults, false },
        { "same key, other modifiers than the trigger", { 17, control }, onControlOptionT, false },
        { "same modifiers, other key than the trigger", { 16, control | option }, onControlOptionT, false },
        { "a key code beyond 16 bits", { 0x10011, control | option }, noTriggers, true },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.shortcut.collides(testCase.triggers), testCase.collides) << testCase.name;
}

TEST(TidyShortcut, TheMenuShowsTheKeyWithItsModifiers)
{
    // Key names as `keyName` gives them: the fixed tables, then the layout's labels.
    FakeKeyboardLayout layout;
    // Key 123 has no entry in the fixed tables here, so its name comes from the layout: "Left"
    // gives Key_Left.
    layout.setKeyName(123, QStringLiteral("Left"));
    layout.setKeyName(41, QStringLiteral("Ö"));
    layout.setKeyName(36, QStringLiteral("Return"));
    // The layout names 105 "Print", but the fixed table's F13 is used instead.
    layout.setKeyName(105, QStringLiteral("Print")); // the table's F13 wins
    struct Case {
        TidyShortcut shortcut;
        QKeySequence sequence;
    };
    // Option maps to Alt and Command to Meta. Key 49 gets Space with no layout name, so it comes
    // from the fixed table. Key 50 has no name anywhere and 0x10000 is no key, so both give an
    // empty sequence.
    const Case cases[] = {
        { controlOptionT, QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_T) },
        { commandF5, QKeySequence(Qt::MetaModifier | Qt::Key_F5) },
        { { 123, TidyShortcut::modifierShift }, QKeySequence(Qt::ShiftModifier | Qt::Key_Left) },
        { { 49, kControlOption }, QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_Space) },
        { { 41, TidyShortcut::modifierControl }, QKeySequence(Qt::ControlModifier | Qt::Key_Odiaeresis) },
        { { 36, kControlOption }, QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_Return) },
        { { 105, 0 }, QKeySequence(Qt::Key_F13) },
        { { 50, kControlOption }, QKeySequence() }, // "Key 50": no name in this layout
        { { 0x10000, kControlOption }, QKeySequence() }, // no key at all
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.shortcut.menuKeySequence(&layout), testCase.sequence) << testCase.shortcut.keyCode;
}
