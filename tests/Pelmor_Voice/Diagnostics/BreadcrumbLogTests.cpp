/*
 * Tests the breadcrumb trail kept by Diagnostics. They cover the 150-line cap shared by memory and
 * file, the JSON shape of each line, trimming the file to maxFileCharacters, and which stored
 * lines survive loading. They also cover ordering when appends race a load, private file
 * permissions, the last 20 turn IDs, binding to a signed-in user's folder and resetting to the
 * anonymous trail, settings-change lines, and how folderName maps account IDs. Each test builds a
 * DiagnosticsRig and signs in or out through its api. It calls flushStorage before reading lines
 * or files so that queued storage work has run.
 */
#include "DiagnosticsRig.h"

#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// A line that does not parse yields an empty name.
QStringList names(const QStringList& lines)
{
    QStringList result;
    for (const QString& line : lines)
        result.append(DiagnosticsRig::parsed(line).value(QStringLiteral("name")).toString());
    return result;
}

// Builds a stored line at a given time in compact JSON, with a fixed id "X" and empty metadata.
QString lineAt(double at, const QString& name)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject {{"at", at}, {"id", "X"}, {"name", name}, {"metadata", QJsonObject {}}})
                                 .toJson(QJsonDocument::Compact));
}

// 151 records against a 150-line cap drop e0 and leave e1 to e150; after flushing, the file holds
// exactly the same lines.
TEST(BreadcrumbLog, The151stLineDropsTheOldestFromMemoryAndFile)
{
    DiagnosticsRig rig;
    rig.api.startSignedOut();
    Diagnostics& log = rig.make();
    for (int i = 0; i < 151; ++i)
        log.record(DiagnosticEvent(QStringLiteral("e%1").arg(i)));
    rig.diagnostics->flushStorage();

    ASSERT_EQ(log.lines().size(), 150);
    EXPECT_EQ(names(log.lines()).first(), QStringLiteral("e1"));
    EXPECT_EQ(names(log.lines()).last(), QStringLiteral("e150"));
    EXPECT_EQ(rig.fileLines(QStringLiteral("anonymous")), log.lines());
}

TEST(BreadcrumbLog, LineShapeAndMetadataOrder)
{
    DiagnosticsRig rig;
    rig.api.startSignedOut();
    Diagnostics& log = rig.make();
    // The event's fields win over the caller's metadata: duration 12.5 replaces duration_ms 1,
    // latency 3.0 is added, and the 150-character error is cut to 100 as error_code. The caller's
    // app_version "mine" is kept, and os_version is filled in.
    log.record(DiagnosticEvent(QStringLiteral("dictation_fail"), QStringLiteral("t1"), 12.5, 3.0, QString(150, QLatin1Char('c'))),
               {{"app_version", "mine"}, {"duration_ms", 1}, {"extra", QJsonArray {1, "two"}}});
    log.record(DiagnosticEvent(QStringLiteral("plain")), {{"duration_ms", 7}});

    const QJsonObject first = DiagnosticsRig::parsed(log.lines().at(0));
    const QJsonObject metadata = first.value("metadata").toObject();
    EXPECT_EQ(metadata.value("app_version").toString(), QStringLiteral("mine"));
    EXPECT_FALSE(metadata.value("os_version").toString().isEmpty());
    EXPECT_EQ(metadata.value("duration_ms").toDouble(), 12.5);
    EXPECT_EQ(metadata.value("latency_ms").toDouble(), 3.0);
    EXPECT_EQ(metadata.value("error_code").toString(), QString(100, QLatin1Char('c')));
    EXPECT_EQ(first.value("turn_id").toString(), QStringLiteral("t1"));
    EXPECT_DOUBLE_EQ(first.value("at").toDouble(), rig.now());
    // The id must be an uppercase UUID.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(first.value("id").toString())
                    .hasMatch());
    // Keys sorted, compact.
    EXPECT_TRUE(log.lines().at(0).startsWith(QStringLiteral("{\"at\":")));

    const QJsonObject second = DiagnosticsRig::parsed(log.lines().at(1));
    // An event without a turn ID has no turn_id key at all, not an empty one.
    EXPECT_FALSE(second.contains("turn_id"));
    EXPECT_EQ(second.value("metadata").toObject().value("duration_ms").toInt(), 7);
}

// 100 lines of more than 1000 characters each overflow the file, which is cut to exactly
// maxFileCharacters including newlines, leaving an unparsable first fragment. Reloading after
// reset drops that fragment and keeps every whole line.
TEST(BreadcrumbLog, TheFileKeepsTheLast64000CharactersAndLoadingDropsTheFragment)
{
    DiagnosticsRig rig;
    rig.api.startSignedOut();
    Diagnostics& log = rig.make();
    for (int i = 0; i < 100; ++i)
        log.record(DiagnosticEvent(QStringLiteral("big%1").arg(i)), {{"pad", QString(1000, QLatin1Char('p'))}});
    const QStringList file = rig.fileLines(QStringLiteral("anonymous"));
    ASSERT_GT(file.size(), 2);
    EXPECT_EQ(file.join(QLatin1Char('\n')).size(), Diagnostics::maxFileCharacters);
    EXPECT_TRUE(DiagnosticsRig::parsed(file.first()).isEmpty()); // a fragment
    EXPECT_EQ(file.last(), log.lines().last());

    log.reset();
    log.prepareAnonymousStorage();
    log.flushStorage();
    EXPECT_EQ(log.lines(), file.mid(1));
}

// At 128,001 bytes the file is rejected on load, so nothing is read, and the app_launch line from
// binding replaces the file's contents.
TEST(BreadcrumbLog, AnOversizedFileLoadsNothingAndIsReplacedAtTheNextAppend)
{
    DiagnosticsRig rig;
    rig.api.startSignedIn();
    DiagnosticsRig::writeFile(rig.trailPath(QStringLiteral("u1")), QByteArray(128'001, 'x'));
    Diagnostics& log = rig.make();
    log.bindToSignedInUser();
    log.flushStorage();

    EXPECT_EQ(names(log.lines()), QStringList {QStringLiteral("app_launch")});
    EXPECT_EQ(rig.fileLines(QStringLiteral("u1")), log.lines());
}

// 604,800 seconds is seven days: a line exactly that old is dropped and one a second younger is
// kept. A line without "at" and a line that is not JSON are dropped too.
TEST(BreadcrumbLog, LoadingKeepsOnlyLinesNewerThanSevenDays)
{
    DiagnosticsRig rig;
    rig.api.startSignedOut();
    const double now = rig.now();
    const QStringList stored {lineAt(now - 604'800, QStringLiteral("exactly")),
                              QStringLiteral("{\"id\":\"X\",\"name\":\"no-at\"}"),
                              QStringLiteral("not json"),
                              lineAt(now - 604'799, QStringLiteral("kept"))};
    DiagnosticsRig::writeFile(rig.trailPath(QStringLiteral("anonymous")), stored.join(QLatin1Char('\n')).toUtf8());
    Diagnostics& log = rig.make();
    log.prepareAnonymousStorage();
    log.flushStorage();
    EXPECT_EQ(names(log.lines()), QStringList {QStringLiteral("kept")});
}

// The record lands before the queued load runs, yet after flushing, old1 and old2 come first and
// new follows, both in memory and in the file.
TEST(BreadcrumbLog, LinesAppendedWhileLoadingStayAfterTheLoadedOnes)
{
    DiagnosticsRig rig;
    rig.api.startSignedOut();
    DiagnosticsRig::writeFile(rig.trailPath(QStringLiteral("anonymous")),
                              (lineAt(rig.now() - 10, QStringLiteral("old1")) + QLatin1Char('\n')
                               + lineAt(rig.now() - 5, QStringLiteral("old2")))
                                  .toUtf8());
    Diagnostics& log = rig.make();
    log.record(DiagnosticEvent(QStringLiteral("new"))); // opens the folder; its load is still queued
    log.flushStorage();
    const QStringList expected {QStringLiteral("old1"), QStringLiteral("old2"), QStringLiteral("new")};
    EXPECT_EQ(names(log.lines()), expected);
    EXPECT_EQ(names(rig.fileLines(QStringLiteral("anonymous"))), expected);
}

TEST(BreadcrumbLog, FilesArePrivate)
{
    DiagnosticsRig rig;
    rig.api.startSignedOut();
    Diagnostics& log = rig.make();
    log.record(DiagnosticEvent(QStringLiteral("e")));
    log.flushStorage();
    const QFileInfo file(rig.trailPath(QStringLiteral("anonymous")));
    // The file must be read/write for its owner alone.
    EXPECT_EQ(file.permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                               | QFileDevice::WriteUser);
    const QFileInfo folder(file.absolutePath());
    // The folder must not be readable by group or others, nor enterable by others.
    EXPECT_FALSE(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
}

// A repeated turn ID is stored once. After the 21 distinct IDs t0 to t20, only the last 20 remain,
// so t0 is gone.
TEST(BreadcrumbLog, TurnIDsAreKeptOnceAndOnlyTheLast20)
{
    DiagnosticsRig rig;
    rig.api.startSignedOut();
    Diagnostics& log = rig.make();
    log.record(DiagnosticEvent(QStringLiteral("e"), QStringLiteral("t0")));
    log.record(DiagnosticEvent(QStringLiteral("e"), QStringLiteral("t0")));
    EXPECT_EQ(log.ids(), QStringList {QStringLiteral("t0")});
    for (int i = 1; i <= 20; ++i)
        log.record(DiagnosticEvent(QStringLiteral("e"), QStringLiteral("t%1").arg(i)));
    ASSERT_EQ(log.ids().size(), 20);
    EXPECT_EQ(log.ids().first(), QStringLiteral("t1"));
    EXPECT_EQ(log.ids().last(), QStringLiteral("t20"));
}

TEST(BreadcrumbLog, BindingTwiceToOneUserLaunchesAndScansOnce)
{
    DiagnosticsRig rig;
    Diagnostics& log = rig.makeBound();
    log.bindToSignedInUser();
    // The condition is never true, so this spins for 200 ms, giving any second launch or scan time
    // to show up before the counts are checked.
    rig.api.h.spinUntil([] { return false; }, 200);
    log.flushStorage();
    EXPECT_EQ(names(log.lines()), QStringList {QStringLiteral("app_launch")});
    EXPECT_EQ(rig.scans, 1);
    EXPECT_EQ(log.owner(), QStringLiteral("u1"));
    EXPECT_EQ(log.directory(), rig.root() + QStringLiteral("/u1"));
}

// The anonymous "before" line is set aside while bound to u1. reset clears the lines and the
// owner, and the next record reloads the anonymous trail, so "before" returns ahead of "after".
TEST(BreadcrumbLog, ResetGoesBackToTheAnonymousTrail)
{
    DiagnosticsRig rig;
    rig.api.startSignedIn();
    Diagnostics& log = rig.make();
    log.record(DiagnosticEvent(QStringLiteral("before")));
    log.bindToSignedInUser();
    log.flushStorage();
    EXPECT_EQ(names(log.lines()), QStringList {QStringLiteral("app_launch")});
    log.reset();
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(log.owner());
    log.record(DiagnosticEvent(QStringLiteral("after")));
    log.flushStorage();
    EXPECT_EQ(names(log.lines()), (QStringList {QStringLiteral("before"), QStringLiteral("after")}));
}

// Only changes made after binding are logged, one line per watched key that changed, holding the
// key name and never the value. somethingElse is not watched, and setting "ko" again is no change.
TEST(BreadcrumbLog, WatchedSettingsChangesAreLoggedByKeyOnly)
{
    DiagnosticsRig rig;
    Defaults& defaults = *rig.api.h.defaults;
    defaults.setString(QStringLiteral("triggers"), QStringLiteral("fn"));
    rig.api.startSignedIn();
    Diagnostics& log = rig.make();
    defaults.setString(QStringLiteral("uiLanguage"), QStringLiteral("fr")); // unbound: never reported
    log.bindToSignedInUser();

    defaults.setString(QStringLiteral("uiLanguage"), QStringLiteral("ko"));
    defaults.setBool(QStringLiteral("somethingElse"), true);
    defaults.remove(QStringLiteral("triggers"));
    defaults.setString(QStringLiteral("uiLanguage"), QStringLiteral("ko")); // unchanged
    log.flushStorage();

    QStringList settings;
    for (const QString& line : log.lines()) {
        const QJsonObject object = DiagnosticsRig::parsed(line);
        if (object.value("name").toString() == QStringLiteral("settings_change"))
            settings.append(object.value("metadata").toObject().value("setting").toString());
        EXPECT_FALSE(line.contains(QStringLiteral("\"ko\"")));
    }
    EXPECT_EQ(settings, (QStringList {QStringLiteral("uiLanguage"), QStringLiteral("triggers")}));

    log.reset();
    defaults.setString(QStringLiteral("uiLanguage"), QStringLiteral("en")); // no observer after reset
    EXPECT_TRUE(log.lines().isEmpty());
}

// IDs like the first three keep their own name. Every unsafe ID (path parts, empty, "anonymous",
// longer than 128 characters, "." or "..", non-ASCII) becomes "user-" plus 32 lowercase hex
// digits, and the nine map to nine distinct names.
TEST(BreadcrumbLog, FolderNamesOfAccountIDs)
{
    EXPECT_EQ(Diagnostics::folderName(QStringLiteral("abc-12")), QStringLiteral("abc-12"));
    EXPECT_EQ(Diagnostics::folderName(QStringLiteral("A.b_c")), QStringLiteral("A.b_c"));
    EXPECT_EQ(Diagnostics::folderName(QString(128, QLatin1Char('a'))), QString(128, QLatin1Char('a')));
    const QStringList unsafe {QStringLiteral("../x"), QStringLiteral("a/b"), QString(), QStringLiteral("anonymous"),
                              QString(300, QLatin1Char('a')), QString(129, QLatin1Char('a')), QStringLiteral("."),
                              QStringLiteral(".."), QStringLiteral("é")};
    QSet<QString> seen;
    for (const QString& id : unsafe) {
        const QString name = Diagnostics::folderName(id);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^user-[0-9a-f]{32}$")).match(name).hasMatch()) << id.toStdString();
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), unsafe.size());
}

} // namespace
