/*
 * Tests TriggerKind, a tagged value whose JSON form is an object with one member per case:
 * controlHold, modifierHold, mouseButton or key. fromJson throws TriggerDecodingError on bad
 * input, and the tests check both its description and its coding path. toJson writes one member,
 * and the compact text follows QJsonObject's alphabetical key order. The tests also cover
 * gestureID, which names the physical gesture apart from mode and hold time and sorts modifier
 * keys. They check equality and hashing, which do respect key order, and withMode. Finally, they
 * check that list reading fails as a whole and that the two default triggers differ.
 */
#include "DictationEngine/TriggerKind.h"

#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Returns the object as a QJsonValue, the type fromJson reads. Unparseable text becomes an empty
// object, which fails with the wrong-count message.
QJsonValue parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The description of the error reading `json` fails with; empty when it reads.
QString readFailure(const char* json)
{
    try {
        // The decoded value is discarded; only whether the call throws matters.
        TriggerKind::fromJson(parse(json));
        return {};
    } catch (const TriggerDecodingError& error) {
        return error.description();
    }
}

} // namespace

TEST(TriggerKind, ReadsEveryCase)
{
    struct Case {
        const char* json;
        TriggerKind expected;
    };
    // Cases at the edges of acceptance. modifierHold keeps duplicate keys in the order given.
    // Empty key lists and a zero hold are allowed, and so are negative mouse numbers. keyCode
    // reaches 65535 and modifiers reach 4294967295. A whole-valued double such as 4352.0 reads as
    // the integer 0x1100.
    const Case cases[] = {
        { R"({"controlHold":{"mode":"english","holdMilliseconds":350}})",
          TriggerKind::controlHold(DictationMode::english, 350) },
        { R"({"modifierHold":{"keys":["option","control","option"],"mode":"bilingual","holdMilliseconds":0}})",
          TriggerKind::modifierHold({ ModifierKey::option, ModifierKey::control, ModifierKey::option },
                                    DictationMode::bilingual, 0) },
        { R"({"modifierHold":{"keys":[],"mode":"bilingual","holdMilliseconds":180}})",
          TriggerKind::modifierHold({}, DictationMode::bilingual, 180) },
        { R"({"mouseButton":{"number":-2,"mode":"english"}})", TriggerKind::mouseButton(-2, DictationMode::english) },
        // A member that names no case is ignored, and so is an unknown inner member.
        { R"({"mouseButton":{"number":4,"mode":"english","extra":true},"note":"hello"})",
          TriggerKind::mouseButton(4, DictationMode::english) },
        { R"({"key":{"keyCode":65535,"modifiers":4294967295,"mode":"bilingual"}})",
          TriggerKind::key(65535, 4294967295u, DictationMode::bilingual) },
        { R"({"key":{"keyCode":9,"modifiers":4352.0,"mode":"bilingual"}})",
          TriggerKind::key(9, 0x1100, DictationMode::bilingual) },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.json);
        EXPECT_EQ(TriggerKind::fromJson(parse(entry.json)), entry.expected);
    }
}

// Zero case members, or more than one, fail with the exact wrongCount text. Every other failure
// must give a different, non-empty description.
TEST(TriggerKind, RejectsWhatIsNotExactlyOneWellFormedCase)
{
    const QString wrongCount = QStringLiteral("Invalid number of keys found, expected one.");
    struct Case {
        const char* json;
        bool wrongCaseCount;
    };
    // The first three cases have the wrong case count: no members, only unknown members, or two
    // known ones. The rest have one case but a bad field. These cover a missing, fractional or
    // string hold; a capitalised or null mode; an array body; the unknown modifier "alt"; keys
    // that are not an array or are missing; a number of 1e30; keyCode outside 0 to 65535; and
    // modifiers outside the unsigned 32-bit range.
    const Case cases[] = {
        { R"({})", true },
        { R"({"note":1})", true },
        { R"({"key":{"keyCode":9,"modifiers":0,"mode":"english"},"mouseButton":{"number":3,"mode":"english"}})",
          true },
        { R"({"controlHold":{"mode":"english"}})", false },
        { R"({"controlHold":{"mode":"english","holdMilliseconds":350.5}})", false },
        { R"({"controlHold":{"mode":"english","holdMilliseconds":"350"}})", false },
        { R"({"controlHold":{"mode":"English","holdMilliseconds":350}})", false },
        { R"({"controlHold":{"mode":null,"holdMilliseconds":350}})", false },
        { R"({"controlHold":[]})", false },
        { R"({"modifierHold":{"keys":["control","alt"],"mode":"english","holdMilliseconds":1}})", false },
        { R"({"modifierHold":{"keys":"control","mode":"english","holdMilliseconds":1}})", false },
        { R"({"modifierHold":{"mode":"english","holdMilliseconds":1}})", false },
        { R"({"mouseButton":{"number":3}})", false },
        { R"({"mouseButton":{"number":1e30,"mode":"english"}})", false },
        { R"({"key":{"keyCode":65536,"modifiers":0,"mode":"english"}})", false },
        { R"({"key":{"keyCode":-1,"modifiers":0,"mode":"english"}})", false },
        { R"({"key":{"keyCode":9,"modifiers":-1,"mode":"english"}})", false },
        { R"({"key":{"keyCode":9,"modifiers":4294967296,"mode":"english"}})", false },
        { R"({"key":{"keyCode":9,"mode":"english"}})", false },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.json);
        const QString failure = readFailure(entry.json);
        EXPECT_FALSE(failure.isEmpty());
        // Separates count errors from field errors by their exact message.
        EXPECT_EQ(failure == wrongCount, entry.wrongCaseCount);
    }
    // A bare string, rather than an object, also throws.
    EXPECT_THROW(TriggerKind::fromJson(QJsonValue(QStringLiteral("key"))), TriggerDecodingError);
}

// Each case, including the empty key list and the largest key values, must survive toJson and
// fromJson unchanged.
TEST(TriggerKind, WritesEveryMemberAndReadsBackEqual)
{
    const QList<TriggerKind> triggers {
        TriggerKind::controlHold(DictationMode::bilingual, 350),
        TriggerKind::modifierHold({ ModifierKey::rightCommand, ModifierKey::fn }, DictationMode::english, 180),
        TriggerKind::modifierHold({}, DictationMode::english, 0),
        TriggerKind::mouseButton(-3, DictationMode::bilingual),
        TriggerKind::key(65535, 0xFFFFFFFFu, DictationMode::english),
    };
    for (const TriggerKind& trigger : triggers) {
        const QJsonObject json = trigger.toJson();
        // Exactly one member, the case name, wraps the fields.
        ASSERT_EQ(json.size(), 1);
        EXPECT_EQ(TriggerKind::fromJson(json), trigger);
    }
    // An empty key list is written as [], not left out, and a zero hold is still written.
    EXPECT_EQ(QJsonDocument(triggers[2].toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"modifierHold":{"holdMilliseconds":0,"keys":[],"mode":"english"}})"));
    // The largest keyCode and modifiers are written as plain integers that reread without loss.
    EXPECT_EQ(QJsonDocument(triggers[4].toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"key":{"keyCode":65535,"mode":"english","modifiers":4294967295}})"));
    // The byte-level list round trip keeps count and order.
    EXPECT_EQ(TriggerKind::listFromJsonBytes(TriggerKind::listToJsonBytes(triggers)), triggers);
}

// gestureID forms "mod:" plus the key names sorted alphabetically and joined by "+", "mouse:N", or
// "key:code:modifiers" in decimal. controlHold maps to the same id as modifierHold of control
// alone. Duplicates stay, and an empty key list gives "mod:".
TEST(TriggerKind, GestureIdentityIgnoresModeHoldAndKeyOrder)
{
    struct Case {
        TriggerKind trigger;
        QString identity;
    };
    const Case cases[] = {
        { TriggerKind::controlHold(DictationMode::english, 900), "mod:control" },
        { TriggerKind::modifierHold({ ModifierKey::control }, DictationMode::bilingual, 10), "mod:control" },
        { TriggerKind::modifierHold({ ModifierKey::shift, ModifierKey::command }, DictationMode::english, 0),
          "mod:command+shift" },
        { TriggerKind::modifierHold({ ModifierKey::rightCommand, ModifierKey::command }, DictationMode::english, 0),
          "mod:command+rightCommand" },
        { TriggerKind::modifierHold({ ModifierKey::control, ModifierKey::control }, DictationMode::english, 0),
          "mod:control+control" },
        { TriggerKind::modifierHold({ ModifierKey::shift, ModifierKey::rightOption, ModifierKey::rightCommand,
                                      ModifierKey::option, ModifierKey::fn, ModifierKey::control,
                                      ModifierKey::command },
                                    DictationMode::english, 0),
          "mod:command+control+fn+option+rightCommand+rightOption+shift" },
        { TriggerKind::modifierHold({}, DictationMode::english, 0), "mod:" },
        { TriggerKind::mouseButton(4, DictationMode::english), "mouse:4" },
        { TriggerKind::mouseButton(-1, DictationMode::english), "mouse:-1" },
        { TriggerKind::key(9, 0x1100, DictationMode::bilingual), "key:9:4352" },
        { TriggerKind::key(0, 0, DictationMode::bilingual), "key:0:0" },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.identity.toStdString());
        EXPECT_EQ(entry.trigger.gestureID(), entry.identity);
        // Changing the mode must not change the id, whatever mode the trigger started in.
        EXPECT_EQ(entry.trigger.withMode(DictationMode::english).gestureID(), entry.identity);
    }
}

// Unlike gestureID, equality depends on key order, on the case (controlHold is not modifierHold of
// control) and on the hold time.
TEST(TriggerKind, EqualityFollowsEveryFieldAndKeyOrder)
{
    const TriggerKind optionControl
        = TriggerKind::modifierHold({ ModifierKey::option, ModifierKey::control }, DictationMode::english, 180);
    const TriggerKind controlOption
        = TriggerKind::modifierHold({ ModifierKey::control, ModifierKey::option }, DictationMode::english, 180);
    EXPECT_NE(optionControl, controlOption);
    EXPECT_EQ(optionControl.gestureID(), controlOption.gestureID());
    EXPECT_EQ(optionControl.gestureID(), QStringLiteral("mod:control+option"));
    EXPECT_NE(TriggerKind::controlHold(DictationMode::english, 180),
              TriggerKind::modifierHold({ ModifierKey::control }, DictationMode::english, 180));
    EXPECT_NE(TriggerKind::controlHold(DictationMode::english, 180),
              TriggerKind::controlHold(DictationMode::english, 181));

    // Three inserts give two entries: the repeated optionControl collapses, and controlOption
    // stays distinct. This shows that hashing agrees with the equality above.
    const QSet<TriggerKind> set { optionControl, controlOption, optionControl };
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.contains(
        TriggerKind::modifierHold({ ModifierKey::option, ModifierKey::control }, DictationMode::english, 180)));
}

// withMode returns a changed copy: the case and its key fields stay, and the original keeps its
// mode.
TEST(TriggerKind, WithModeKeepsTheGesture)
{
    const TriggerKind key = TriggerKind::key(49, 0x900, DictationMode::bilingual);
    const TriggerKind moved = key.withMode(DictationMode::english);
    ASSERT_TRUE(moved.is<TriggerKind::Key>());
    EXPECT_EQ(moved.as<TriggerKind::Key>()->keyCode, 49);
    EXPECT_EQ(moved.as<TriggerKind::Key>()->modifiers, 0x900u);
    EXPECT_EQ(moved.mode(), DictationMode::english);
    EXPECT_EQ(key.mode(), DictationMode::bilingual);
}

// A list is read whole or not at all, and "[]" is a valid empty list.
TEST(TriggerKind, ListsReadWholeOrNotAtAll)
{
    const auto good = QByteArray(R"([{"mouseButton":{"number":3,"mode":"english"}},)"
                                 R"({"controlHold":{"mode":"bilingual","holdMilliseconds":200}}])");
    const QList<TriggerKind> read = TriggerKind::listFromJsonBytes(good);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0], TriggerKind::mouseButton(3, DictationMode::english));
    EXPECT_TRUE(TriggerKind::listFromJsonBytes("[]").isEmpty());

    // The second element lacks its mode. The error's coding path starts with "[1]", the index of
    // that element.
    const auto oneBad = QByteArray(R"([{"mouseButton":{"number":3,"mode":"english"}},{"mouseButton":{"number":3}}])");
    try {
        TriggerKind::listFromJsonBytes(oneBad);
        FAIL() << "a list with a bad element must not read";
    } catch (const TriggerDecodingError& error) {
        EXPECT_EQ(error.codingPath().value(0), QStringLiteral("[1]"));
    }
    // A top-level object instead of an array throws, and so does text that is not JSON.
    EXPECT_THROW(TriggerKind::listFromJsonBytes("{\"key\":1}"), TriggerDecodingError);
    EXPECT_THROW(TriggerKind::listFromJsonBytes("not json"), TriggerDecodingError);
}

// The defaults are two modifier holds of 180 ms: control in bilingual mode, and control plus shift
// in English. Neither uses fn.
TEST(TriggerKind, DefaultsUseGesturesX11CanSee)
{
    const QList<TriggerKind>& defaults = TriggerKind::defaultTriggers();
    ASSERT_EQ(defaults.size(), 2);
    EXPECT_EQ(defaults[0], TriggerKind::modifierHold({ ModifierKey::control }, DictationMode::bilingual, 180));
    EXPECT_EQ(defaults[1],
              TriggerKind::modifierHold({ ModifierKey::control, ModifierKey::shift }, DictationMode::english, 180));
    for (const TriggerKind& trigger : defaults) {
        const auto* hold = trigger.as<TriggerKind::ModifierHold>();
        ASSERT_NE(hold, nullptr);
        EXPECT_FALSE(hold->keys.contains(ModifierKey::fn));
    }
    // The two defaults must be different gestures, or one would shadow the other.
    EXPECT_NE(defaults[0].gestureID(), defaults[1].gestureID());
}
