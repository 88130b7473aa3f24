// The developer wake-targets file: its two shapes, the lookup of a target and the menu title.
#include "../ShellTestSupport.h"

#include "Pelmor_Voice/WakeController.h"
#include "Pelmor_Voice/WakeTarget.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds the JSON text of one target that has only "id" and "bundleID", the two keys the
// broken-file cases show are required. `arg` puts `id` in %1 and `bundleID` in %2 without any JSON
// escaping, so the values passed here must not contain quotes or backslashes.
QByteArray target(const QString& id, const QString& bundleID = QStringLiteral("org.gnome.TextEditor"))
{
    return QStringLiteral(R"({"id":"%1","bundleID":"%2"})").arg(id, bundleID).toUtf8();
}

} // namespace

// In the object shape, "menuLabel" is trimmed, so "  Dev box \n" shows in the title as "Dev box".
// An unknown key such as "other" inside a target does not reject that target.
TEST(WakeTargetFile, AnObjectGivesItsTargetsAndATrimmedLabelForTheTitle)
{
    ShellTestSupport::LanguageScope scope;
    const WakeTargetConfig::Reading reading = WakeTargetConfig::parse(
        R"({"menuLabel":"  Dev box \n","targets":[{"id":"notes","displayName":"Notes","bundleID":"org.gnome.TextEditor",)"
        R"("openURL":"obsidian://open","axFieldRole":"text","axFieldDescription":"Message","useUnicodeTyping":true,"other":1}]})");
    ASSERT_EQ(reading.targets.size(), 1);
    const WakeTarget& notes = reading.targets.constFirst();
    EXPECT_EQ(notes.id, QStringLiteral("notes"));
    EXPECT_EQ(notes.displayName, QStringLiteral("Notes"));
    EXPECT_EQ(notes.openURL, QStringLiteral("obsidian://open"));
    EXPECT_EQ(notes.axFieldRole, QStringLiteral("text"));
    EXPECT_EQ(notes.axFieldDescription, QStringLiteral("Message"));
    EXPECT_EQ(notes.useUnicodeTyping, true);
    // The title puts the trimmed label in parentheses after the fixed text "Wake words".
    EXPECT_EQ(WakeTargetConfig::menuTitle(reading), QStringLiteral("Wake words (Dev box)"));
    // The records write back the keys they read, leaving out what is absent.
    EXPECT_EQ(WakeTarget::fromJson(notes.toJson()), notes);
    // This target has id "x" and bundleID "y", and the other five fields are empty. QJsonObject
    // keeps its keys sorted, which is why "bundleID" comes before "id".
    WakeTarget bare { QStringLiteral("x"), {}, QStringLiteral("y"), {}, {}, {}, {} };
    EXPECT_EQ(bare.toJson().keys(), (QStringList { QStringLiteral("bundleID"), QStringLiteral("id") }));
}

// The bare-array shape reads each element as a target, keeps the file's order and sets no label.
TEST(WakeTargetFile, ABareArrayGivesEveryTargetAndNoLabel)
{
    ShellTestSupport::LanguageScope scope;
    const WakeTargetConfig::Reading reading
        = WakeTargetConfig::parse("[" + target(QStringLiteral("one")) + "," + target(QStringLiteral("two")) + "]");
    ASSERT_EQ(reading.targets.size(), 2);
    EXPECT_EQ(reading.targets.at(1).id, QStringLiteral("two"));
    // With no label, `menuTitle` gives the plain text without parentheses.
    EXPECT_EQ(reading.menuLabel, std::nullopt);
    EXPECT_EQ(WakeTargetConfig::menuTitle(reading), QStringLiteral("Wake words"));
    // A blank label leaves the title as it is.
    EXPECT_EQ(WakeTargetConfig::menuTitle(WakeTargetConfig::parse(R"({"menuLabel":"  ","targets":[]})")),
              QStringLiteral("Wake words"));
}

// A single bad target empties the whole reading, not just that target. The cases are: the second
// target has no bundleID; a target has no id; there is no "targets" key; a field has the wrong
// type; the text is not JSON; and the input is empty.
TEST(WakeTargetFile, OneBrokenTargetOrAnUnreadableFileGivesNothing)
{
    const QList<QByteArray> broken {
        "[" + target(QStringLiteral("one")) + R"(,{"id":"two"}])",
        R"({"targets":[{"bundleID":"x"}]})",
        R"({"menuLabel":"x"})",
        R"({"targets":[{"id":"a","bundleID":"b","axFieldRole":3}]})",
        R"({"targets":[{"id":"a","bundleID":"b","useUnicodeTyping":"yes"}]})",
        "not json",
        "",
    };
    for (const QByteArray& bytes : broken)
        EXPECT_TRUE(WakeTargetConfig::parse(bytes).targets.isEmpty()) << bytes.toStdString();
    // A file that cannot be opened reads as no targets instead of raising an error.
    EXPECT_TRUE(WakeTargetConfig::read(QStringLiteral("/nonexistent/wake-targets.json")).targets.isEmpty());

    QTemporaryDir folder;
    // The file is named with `fileName()` inside a temporary folder, so `loadTargets` reads this
    // exact file from disk.
    QFile file(folder.filePath(WakeTargetConfig::fileName()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[" + target(QStringLiteral("one")) + "]");
    file.close();
    EXPECT_EQ(WakeTargetConfig::loadTargets(file.fileName()).size(), 1);
}

// The file holds "MyNotes" then "mynotes", which clash when compared without case. It also holds "
// spaced", which keeps its leading blank because ids in the file are not trimmed.
TEST(WakeTargetFile, LookupIgnoresLetterCaseAndTrimsOnlyTheLinkID)
{
    const QList<WakeTarget> targets = WakeTargetConfig::parse(
        "[" + target(QStringLiteral("MyNotes"), QStringLiteral("first")) + "," + target(QStringLiteral(" spaced"))
        + "," + target(QStringLiteral("mynotes"), QStringLiteral("second")) + "]").targets;
    // Each wanted id is trimmed and compared without letter case. For example, "  MyNotes \n"
    // becomes "MyNotes" and finds the first target.
    for (const QString& id : { QStringLiteral("mynotes"), QStringLiteral("MYNOTES"), QStringLiteral("  MyNotes \n") }) {
        const std::optional<WakeTarget> found = WakeTargetConfig::lookup(targets, id);
        ASSERT_TRUE(found) << id.toStdString();
        // Two targets with one id: the first in the file.
        EXPECT_EQ(found->bundleID, QStringLiteral("first"));
    }
    // The stored id " spaced" is not trimmed, so the wanted id "spaced" does not equal it.
    EXPECT_EQ(WakeTargetConfig::lookup(targets, QStringLiteral("spaced")), std::nullopt);
    // Blanks trim to an empty id, which matches no target.
    EXPECT_EQ(WakeTargetConfig::lookup(targets, QStringLiteral("   ")), std::nullopt);
}

// With nothing stored, hints are on and wake is off.
TEST(WakeSettings, HintsDefaultToOnAndSwitchesToOffUnlessStoredAsBooleans)
{
    ShellTestSupport::LanguageScope scope;
    Defaults& defaults = scope.defaults();
    EXPECT_TRUE(WakeController::wakeHints(defaults));
    EXPECT_FALSE(WakeController::wakeEnabled(defaults));
    // Values stored as strings are ignored, even "false" and "true", so both readings keep their
    // defaults. Only the `setBool` calls below change them.
    defaults.setString(WakeController::wakeHintsKey(), QStringLiteral("false"));
    defaults.setString(WakeController::wakeEnabledKey(), QStringLiteral("true"));
    EXPECT_TRUE(WakeController::wakeHints(defaults));
    EXPECT_FALSE(WakeController::wakeEnabled(defaults));
    defaults.setBool(WakeController::wakeHintsKey(), false);
    defaults.setBool(WakeController::wakeEnabledKey(), true);
    EXPECT_FALSE(WakeController::wakeHints(defaults));
    EXPECT_TRUE(WakeController::wakeEnabled(defaults));
}
