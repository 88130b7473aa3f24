// Desktop launchers written into a folder of the test's own: what desktop-file-validate
// and a desktop read back from them, and what the listing takes for ours.
#include "LocalMeetingEngine/support/AwaitTask.h"
#include "Platform/PrivateFiles.h"
#include "Platform/fake/FakeFileManager.h"
#include "Platform/linux/XdgLauncherStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Used both as the file name prefix and as the value of the X-PelmorVoice-Launcher marker checked
// by the listing.
const QString identifier = QStringLiteral("ca.pelmorable.pelmor-voice");
const QString commandLink = QStringLiteral("pelmorvoice://wake/command/0f8fad5b-d9cb-469f-a165-70867728950e");

class XdgLauncherStoreTest : public ::testing::Test {
protected:
    // Under the temporary home; not created here, and the refusal test expects it never to exist.
    QString folder() const { return home.filePath(QStringLiteral("applications")); }
    XdgLauncherStore makeStore(const QString& where)
    {
        // The program path has a space, so the Exec line must quote it.
        return XdgLauncherStore(identifier, QStringLiteral("/opt/Pelmor Roduv/bin/pelmor-voice"), fileManager, where);
    }
    static QStringList lines(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        // Empty lines are dropped. A failed open is only an expectation, so the caller then gets
        // an empty list.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // desktop-file-validate's complaints; empty when the entry is valid.
    static QString validationErrors(const QString& path)
    {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), { path });
        if (!validate.waitForFinished(10000))
            return QStringLiteral("desktop-file-validate did not finish");
        const QString output = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
        // Output from both streams counts; hints and warnings without "error:" do not fail the
        // check, a non-zero exit does.
        return validate.exitCode() == 0 && !output.contains(QStringLiteral("error:")) ? QString() : output;
    }

    QTemporaryDir home;
    // Records which paths were revealed and can be told to fail.
    std::shared_ptr<FakeFileManager> fileManager = std::make_shared<FakeFileManager>();
};

} // namespace

TEST_F(XdgLauncherStoreTest, ACommandsLauncherValidatesAndRunsExactlyTheLink)
{
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is missing (desktop-file-utils)";
    XdgLauncherStore store = makeStore(folder());
    // A spec is an id, a name and the arguments; make returns the written path.
    const QString path = awaitTask(store.make({ QStringLiteral("command-0f8fad5b"), QStringLiteral("Pelmor Roduv 0F8FAD5B"),
                                                { commandLink } }));
    // The file name is the identifier, ".launcher-", the id and ".desktop".
    EXPECT_EQ(path, folder() + QStringLiteral("/ca.pelmorable.pelmor-voice.launcher-command-0f8fad5b.desktop"));
    EXPECT_EQ(validationErrors(path), QString());
    const QStringList entry = lines(path);
    // The program path is quoted because of its space; the link follows unquoted.
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"/opt/Pelmor Roduv/bin/pelmor-voice\" ") + commandLink));
    EXPECT_TRUE(entry.contains(QStringLiteral("Name=Pelmor Roduv 0F8FAD5B")));
    EXPECT_TRUE(entry.contains(QStringLiteral("X-PelmorVoice-Launcher=") + identifier));
}

TEST_F(XdgLauncherStoreTest, ANameCanNeitherMoveTheFileNorAddAKey)
{
    XdgLauncherStore store = makeStore(folder());
    // A name with parent steps, a slash, LF and CRLF line breaks, a line that looks like an Exec
    // key and a trailing backslash.
    const QString hostile = QStringLiteral("../../evil/name\nExec=/bin/sh -c boom\r\nHidden=true\\");
    const QString path = awaitTask(store.make({ QStringLiteral("command-1"), hostile, { commandLink } }));
    // Exactly one file, named from the id, so nothing in the name reaches the path.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList { QStringLiteral("ca.pelmorable.pelmor-voice.launcher-command-1.desktop") });
    const QStringList entry = lines(path);
    // One Exec line and no Hidden line: the line breaks in the name started no new keys.
    EXPECT_EQ(entry.filter(QRegularExpression(QStringLiteral("^Exec="))).size(), 1);
    EXPECT_TRUE(entry.filter(QRegularExpression(QStringLiteral("^Hidden="))).isEmpty());
    // Read back, the name is the one line it was given, its backslash kept.
    const QList<LauncherStore::Launcher> listed = awaitTask(store.list());
    ASSERT_EQ(listed.size(), 1);
    // Each line break character reads back as a space, so CRLF gives two spaces and the trailing
    // backslash stays.
    EXPECT_EQ(listed.constFirst().name, QStringLiteral("../../evil/name Exec=/bin/sh -c boom  Hidden=true\\"));
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        EXPECT_EQ(validationErrors(path), QString());
    }
}

// The program's own entry and the shipped start launcher, as they are in the source tree.
TEST_F(XdgLauncherStoreTest, TheShippedEntriesValidateAndTheActionStartsDictation)
{
    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is missing (desktop-file-utils)";
    // PV_TESTS_SOURCE_DIR is a compile-time string; the shipped files are found relative to the
    // source tree.
    const QString resources = QStringLiteral(PV_TESTS_SOURCE_DIR "/../Resources");
    const QString entry = resources + QStringLiteral("/ca.pelmorable.pelmor-voice.desktop");
    EXPECT_EQ(validationErrors(entry), QString());
    EXPECT_EQ(validationErrors(resources + QStringLiteral("/launchers/start-dictation.desktop")), QString());
    const QStringList text = lines(entry);
    EXPECT_TRUE(text.contains(QStringLiteral("Actions=start-dictation;")));
    const qsizetype action = text.indexOf(QStringLiteral("[Desktop Action start-dictation]"));
    ASSERT_GE(action, 0);
    // Everything after the action's group header; later groups would be included too.
    const QStringList actionKeys = text.mid(action + 1);
    EXPECT_TRUE(actionKeys.contains(QStringLiteral("Exec=pelmor-voice --start-dictation")));
    EXPECT_TRUE(actionKeys.contains(QStringLiteral("Name[ko]=받아쓰기 시작")));
}

TEST_F(XdgLauncherStoreTest, SpecsThatCannotBeWrittenSafelyAreRefusedBeforeAnyFile)
{
    // An upper-case id, an id with a path, an empty id, a name of only spaces and a line break, an
    // argument with a tab, a non-ASCII argument and an empty argument.
    const QList<LauncherStore::Spec> refused {
        { QStringLiteral("Command"), QStringLiteral("n"), { commandLink } },
        { QStringLiteral("../x"), QStringLiteral("n"), { commandLink } },
        { QString(), QStringLiteral("n"), { commandLink } },
        { QStringLiteral("x"), QStringLiteral(" \n "), { commandLink } },
        { QStringLiteral("x"), QStringLiteral("n"), { QStringLiteral("a\tb") } },
        { QStringLiteral("x"), QStringLiteral("n"), { QStringLiteral("pelmorvoice://wake/é") } },
        { QStringLiteral("x"), QStringLiteral("n"), { QString() } },
    };
    XdgLauncherStore store = makeStore(folder());
    for (const LauncherStore::Spec& spec : refused)
        EXPECT_THROW(awaitTask(store.make(spec)), LauncherStore::Error) << spec.id.toStdString();
    // A program path with a line break is refused the same way.
    XdgLauncherStore badProgram(identifier, QStringLiteral("/opt/a\nb"), fileManager, folder());
    EXPECT_THROW(awaitTask(badProgram.make({ QStringLiteral("x"), QStringLiteral("n"), { commandLink } })), LauncherStore::Error);
    // Not even the folder was made, so each refusal came before any file work.
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(XdgLauncherStoreTest, TwoLaunchersMadeAtOnceGiveTwoFiles)
{
    XdgLauncherStore store = makeStore(folder());
    // Both tasks exist before either is awaited, so their work may overlap.
    QCoro::Task<QString> first = store.make({ QStringLiteral("command-a"), QStringLiteral("A"), { commandLink } });
    QCoro::Task<QString> second = store.make({ QStringLiteral("command-b"), QStringLiteral("B"), { commandLink } });
    const QString a = awaitTask(std::move(first));
    const QString b = awaitTask(std::move(second));
    EXPECT_NE(a, b);
    const QList<LauncherStore::Launcher> listed = awaitTask(store.list());
    // The listing is expected to hold exactly the two, a before b, each with its path and name.
    EXPECT_EQ(listed, (QList<LauncherStore::Launcher> { { a, QStringLiteral("A") }, { b, QStringLiteral("B") } }));
}

TEST_F(XdgLauncherStoreTest, AFolderThatCannotBeWrittenLeavesNothingAndReportsTheFailure)
{
    // Root writes into a read-only folder regardless, so a folder under a plain file stands
    // in for it there; other users also get the read-only folder itself.
    QFile blocker(home.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The blocker is a plain file, so a folder under it can never be created, even by root.
    QStringList folders { home.filePath(QStringLiteral("blocker/applications")) };
    if (::geteuid() != 0) {
        const QString readOnly = home.filePath(QStringLiteral("readonly"));
        ASSERT_TRUE(QDir().mkpath(readOnly));
        // Read and search for the owner, no write.
        ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        folders.append(readOnly);
    }
    for (const QString& where : folders) {
        XdgLauncherStore store = makeStore(where);
        EXPECT_THROW(awaitTask(store.make({ QStringLiteral("command-a"), QStringLiteral("A"), { commandLink } })),
                     LauncherStore::Error)
            << where.toStdString();
        // Hidden entries are included, so no half-written file may be left behind either.
        EXPECT_TRUE(QDir(where).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        EXPECT_TRUE(awaitTask(store.list()).isEmpty());
    }
}

TEST_F(XdgLauncherStoreTest, TheListingTakesOnlyOurLaunchersAndSkipsDamagedOnes)
{
    XdgLauncherStore store = makeStore(folder());
    const QString made = awaitTask(store.make({ QStringLiteral("start-dictation"), QStringLiteral("Start Pelmor Roduv"),
                                                { QStringLiteral("--start-dictation") } }));
    // The file name prefix of our launchers; a file name with it is not enough to be listed.
    const QByteArray prefix = "ca.pelmorable.pelmor-voice.launcher-";
    const QList<std::pair<QByteArray, QByteArray>> others {
        // Another program's entry, and one that only looks like ours by its file name.
        { "org.example.app.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n" },
        { prefix + "unmarked.desktop", "[Desktop Entry]\nType=Application\nName=Unmarked\nExec=x\n" },
        { prefix + "foreign.desktop",
          "[Desktop Entry]\nType=Application\nName=Foreign\nExec=x\nX-PelmorVoice-Launcher=org.other\n" },
        // Damaged: no name, no command, not UTF-8, the marker outside the main group, a folder.
        { prefix + "noname.desktop", "[Desktop Entry]\nType=Application\nExec=x\nX-PelmorVoice-Launcher=" + identifier.toUtf8() + "\n" },
        { prefix + "noexec.desktop", "[Desktop Entry]\nType=Application\nName=N\nX-PelmorVoice-Launcher=" + identifier.toUtf8() + "\n" },
        { prefix + "binary.desktop", "[Desktop Entry]\nType=Application\nName=\xff\xfe\nExec=x\nX-PelmorVoice-Launcher=" + identifier.toUtf8() + "\n" },
        { prefix + "group.desktop",
          "[Desktop Entry]\nType=Application\nName=G\nExec=x\n[Desktop Action a]\nX-PelmorVoice-Launcher=" + identifier.toUtf8() + "\n" },
    };
    for (const auto& [name, text] : others)
        ASSERT_TRUE(PrivateFiles::write(folder() + u'/' + QString::fromUtf8(name), text));
    // A folder with a launcher's name, which the listing must skip.
    ASSERT_TRUE(QDir(folder()).mkdir(QString::fromUtf8(prefix + "folder.desktop")));
    // An escaped name of ours reads back unescaped.
    ASSERT_TRUE(PrivateFiles::write(folder() + u'/' + QString::fromUtf8(prefix + "escaped.desktop"),
                                    "[Desktop Entry]\nType=Application\nName=A\\sB\\\\C\nExec=x\nX-PelmorVoice-Launcher="
                                        + identifier.toUtf8() + "\n"));

    const QList<LauncherStore::Launcher> listed = awaitTask(store.list());
    // Only the escaped launcher and the one made above are expected, in this order.
    EXPECT_EQ(listed, (QList<LauncherStore::Launcher> {
                          { folder() + u'/' + QString::fromUtf8(prefix + "escaped.desktop"), QStringLiteral("A B\\C") },
                          { made, QStringLiteral("Start Pelmor Roduv") } }));
}

TEST_F(XdgLauncherStoreTest, ATemplateGivesItsOtherKeysButNeverItsNameOrCommand)
{
    XdgLauncherStore store = makeStore(folder());
    // A template with a Link type, a translated name, Exec and TryExec keys, an Actions list,
    // another program's marker and an action group.
    const QByteArray shipped = "[Desktop Entry]\nType=Link\nVersion=1.0\nName=Shipped\nName[ko]=K\nExec=evil\nTryExec=evil\n"
                               "Icon=ca.pelmorable.pelmor-voice\nComment[ko]=C\nActions=a;\n"
                               "X-PelmorVoice-Launcher=org.other\n\n[Desktop Action a]\nExec=evil\n";
    const QString path = awaitTask(store.make({ QStringLiteral("start-dictation"), QStringLiteral("Start Pelmor Roduv"),
                                                { QStringLiteral("--start-dictation") }, shipped }));
    const QStringList entry = lines(path);
    // Expected exactly: the type forced to Application, Name and Exec from the spec, Version, Icon
    // and Comment[ko] kept, the marker set to ours, and Name[ko], TryExec, Actions and the action
    // group gone.
    EXPECT_EQ(entry, (QStringList { "[Desktop Entry]", "Type=Application", "Version=1.0", "Name=Start Pelmor Roduv",
                                    "Exec=\"/opt/Pelmor Roduv/bin/pelmor-voice\" --start-dictation",
                                    "Icon=ca.pelmorable.pelmor-voice", "Comment[ko]=C",
                                    "X-PelmorVoice-Launcher=ca.pelmorable.pelmor-voice" }));
}

TEST_F(XdgLauncherStoreTest, RevealShowsOnlyFilesOfItsOwnFolder)
{
    XdgLauncherStore store = makeStore(folder());
    const QString path = awaitTask(store.make({ QStringLiteral("command-a"), QStringLiteral("A"), { commandLink } }));
    // The file just made lies in the store's folder, so it is revealed.
    EXPECT_TRUE(store.reveal({ path, QStringLiteral("A") }));
    // A file elsewhere and a path that steps out with ".." are refused; the fake records only the
    // first path.
    EXPECT_FALSE(store.reveal({ QStringLiteral("/etc/passwd"), QStringLiteral("A") }));
    EXPECT_FALSE(store.reveal({ folder() + QStringLiteral("/../x.desktop"), QStringLiteral("A") }));
    EXPECT_EQ(fileManager->revealed(), QStringList { path });
    // A file manager that cannot be asked is reported.
    fileManager->setSends(false);
    EXPECT_FALSE(store.reveal({ path, QStringLiteral("A") }));
}
