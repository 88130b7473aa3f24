// Hands-free commands: their wake links, the links a command may open, and the stored list.
#include "../ShellTestSupport.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/HandsFreeCommand.h"
#include "Platform/fake/TestLogSink.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QUuid kID = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

HandsFreeCommand makeCommand(HandsFreeCommand::Destination destination = HandsFreeCommand::Destination::cursor)
{
    HandsFreeCommand command;
    command.id = kID;
    command.destination = destination;
    command.wakePhrase = QStringLiteral("note to self");
    command.endWord = QStringLiteral("over");
    return command;
}

QByteArray commandJson(const QString& id, const QString& destination)
{
    return QStringLiteral(R"({"id":"%1","destination":"%2","wakePhrase":"w","endWord":"e"})")
        .arg(id, destination)
        .toUtf8();
}

class HandsFreeCommandStore : public ::testing::Test {
protected:
    ShellTestSupport::LanguageScope scope;
    Defaults& defaults = scope.defaults();
};

} // namespace

TEST(HandsFreeCommandLinks, WakeLinkWritesTheIdInLowerCaseAndParsesBackInEitherCase)
{
    const QString link = makeCommand().wakeURL();
    EXPECT_EQ(link, appURLScheme() + QStringLiteral("://wake/command/6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    EXPECT_EQ(HandsFreeCommand::commandID(link), kID);
    const QString upper = appURLScheme() + QStringLiteral("://wake/command/6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(HandsFreeCommand::commandID(upper), kID);
    // Query and fragment are not looked at.
    EXPECT_EQ(HandsFreeCommand::commandID(link + QStringLiteral("?x=1#y")), kID);
}

TEST(HandsFreeCommandLinks, OtherLinksGiveNoCommandID)
{
    const QString scheme = appURLScheme();
    const QString id = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    ASSERT_NE(scheme.toUpper(), scheme) << "the scheme must have letters for the letter-case case";
    const QStringList links {
        scheme + QStringLiteral("://WAKE/command/") + id,
        scheme.toUpper() + QStringLiteral("://wake/command/") + id,
        scheme + QStringLiteral("://wake/command"),
        scheme + QStringLiteral("://wake/command/") + id + QStringLiteral("/more"),
        scheme + QStringLiteral("://wake/commands/") + id,
        scheme + QStringLiteral("://wake/command/not-a-uuid"),
        scheme + QStringLiteral("://wake/command/{") + id + QStringLiteral("}"),
        QStringLiteral("https://wake/command/") + id,
        scheme + QStringLiteral(":wake/command/") + id,
        QStringLiteral("no link at all"),
    };
    for (const QString& link : links)
        EXPECT_EQ(HandsFreeCommand::commandID(link), std::nullopt) << link.toStdString();
}

TEST(HandsFreeCommandLinks, OnlyWebLinksWithAHostAndOtherApplicationsSchemesMayBeOpened)
{
    struct Case {
        std::optional<QString> link;
        bool allowed;
    };
    const QList<Case> cases {
        { QStringLiteral("https://example.com/notes"), true },
        { QStringLiteral("https://user@example.com/notes"), false },
        { QStringLiteral("https://user:secret@example.com/notes"), false },
        { QStringLiteral("HTTP://example.com"), true },
        { QStringLiteral("https:///only-a-path"), false },
        { QStringLiteral("http:example.com"), false },
        { QStringLiteral("FILE:///etc/passwd"), false },
        { QStringLiteral("Data:text/plain,hello"), false },
        { QStringLiteral("JavaScript:alert(1)"), false },
        { QStringLiteral("SHORTCUTS://run-shortcut"), false },
        { QStringLiteral("Tel:123"), false },
        { QStringLiteral("SMS:123"), false },
        { QStringLiteral("MailTo:someone@example.com"), false },
        { appURLScheme() + QStringLiteral("://wake/cursor"), false },
        { appURLScheme().toUpper() + QStringLiteral("://wake/cursor"), false },
        { QStringLiteral("x-apple-reminderkit://x"), false },
        { QStringLiteral("x-apple.notes://x"), true },
        { QStringLiteral("slack:open"), true },
        { QStringLiteral("obsidian://open?vault=notes"), true },
        { QStringLiteral("not a link"), false },
        { std::nullopt, false },
    };
    for (const Case& item : cases)
        EXPECT_EQ(HandsFreeCommand::isAllowedLink(item.link), item.allowed) << item.link.value_or("<none>").toStdString();
}

TEST_F(HandsFreeCommandStore, ACommandWithoutApplicationOrLinkRoundTripsWithoutThoseKeys)
{
    HandsFreeCommand withLink = makeCommand(HandsFreeCommand::Destination::link);
    withLink.id = QUuid::createUuid();
    withLink.bundleID = QStringLiteral("org.mozilla.firefox");
    withLink.link = QStringLiteral("Obsidian://Open?vault=Notes");
    const QList<HandsFreeCommand> commands { makeCommand(), withLink };
    HandsFreeCommand::save(commands, defaults);

    const QJsonArray stored = QJsonDocument::fromJson(defaults.dataValue(HandsFreeCommand::storeKey())).array();
    ASSERT_EQ(stored.size(), 2);
    const QJsonObject plain = stored.at(0).toObject();
    EXPECT_FALSE(plain.contains(QStringLiteral("bundleID")));
    EXPECT_FALSE(plain.contains(QStringLiteral("link")));
    EXPECT_EQ(plain.value(QStringLiteral("id")).toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(plain.value(QStringLiteral("destination")).toString(), QStringLiteral("cursor"));
    // The link keeps its letters exactly as written.
    EXPECT_EQ(stored.at(1).toObject().value(QStringLiteral("link")).toString(), QStringLiteral("Obsidian://Open?vault=Notes"));
    EXPECT_EQ(HandsFreeCommand::load(defaults), commands);
}

TEST_F(HandsFreeCommandStore, TheEmptyListIsStoredAsAnEmptyArray)
{
    HandsFreeCommand::save({}, defaults);
    EXPECT_EQ(defaults.dataValue(HandsFreeCommand::storeKey()), QByteArray("[]"));
    EXPECT_TRUE(HandsFreeCommand::load(defaults).isEmpty());
    EXPECT_FALSE(defaults.contains(HandsFreeCommand::corruptStoreKey()));
}

TEST_F(HandsFreeCommandStore, MissingOrUnreadableValuesLoadAsTheEmptyList)
{
    EXPECT_TRUE(HandsFreeCommand::load(defaults).isEmpty());
    defaults.setData(HandsFreeCommand::storeKey(), QByteArray("{not json"));
    EXPECT_TRUE(HandsFreeCommand::load(defaults).isEmpty());
    defaults.setString(HandsFreeCommand::storeKey(), QStringLiteral("[]"));
    EXPECT_TRUE(HandsFreeCommand::load(defaults).isEmpty());
}

TEST_F(HandsFreeCommandStore, OneBadCommandKeepsTheOthersAndIsKeptAsideBeforeTheNextSave)
{
    auto sink = TestLogSink::install();
    const QByteArray bytes = "[" + commandJson(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"), QStringLiteral("cursor"))
        + "," + commandJson(QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0"), QStringLiteral("window")) + ","
        + commandJson(QStringLiteral("not-a-uuid"), QStringLiteral("app")) + ","
        + R"({"id":"1D2C3B4A-0000-4000-8000-000000000001","destination":"app","wakePhrase":"w"})" + ","
        + commandJson(QStringLiteral("1D2C3B4A-0000-4000-8000-000000000002"), QStringLiteral("app")) + "]";
    defaults.setData(HandsFreeCommand::storeKey(), bytes);

    const QList<HandsFreeCommand> loaded = HandsFreeCommand::load(defaults);
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded.at(0).id, kID);
    EXPECT_EQ(loaded.at(1).destination, HandsFreeCommand::Destination::app);
    EXPECT_TRUE(sink->contains(QStringLiteral("handsfree_commands_skipped count=3"), QStringLiteral("wake")));
    // Loading changes nothing stored.
    EXPECT_EQ(defaults.dataValue(HandsFreeCommand::storeKey()), bytes);

    // The editor adds a command and saves: the unreadable ones are not lost.
    QList<HandsFreeCommand> edited = loaded;
    HandsFreeCommand added = makeCommand(HandsFreeCommand::Destination::app);
    added.id = QUuid::createUuid();
    edited.append(added);
    HandsFreeCommand::save(edited, defaults);
    EXPECT_EQ(defaults.dataValue(HandsFreeCommand::corruptStoreKey()), bytes);
    EXPECT_EQ(HandsFreeCommand::load(defaults), edited);

    // A clean value is not kept aside again.
    defaults.remove(HandsFreeCommand::corruptStoreKey());
    HandsFreeCommand::save({ added }, defaults);
    EXPECT_FALSE(defaults.contains(HandsFreeCommand::corruptStoreKey()));
}

TEST_F(HandsFreeCommandStore, DefaultEndWordIsTrimmedAndBlankIsAbsent)
{
    EXPECT_EQ(HandsFreeCommand::defaultEndWord(defaults), std::nullopt);
    defaults.setString(HandsFreeCommand::defaultEndWordKey(), QStringLiteral("  \n\t \n"));
    EXPECT_EQ(HandsFreeCommand::defaultEndWord(defaults), std::nullopt);
    defaults.setString(HandsFreeCommand::defaultEndWordKey(), QStringLiteral("  over and out \n"));
    EXPECT_EQ(HandsFreeCommand::defaultEndWord(defaults), QStringLiteral("over and out"));
}

TEST(HandsFreeCommandDestinations, ListedInOrderWithRawValuesAndTitles)
{
    ShellTestSupport::LanguageScope scope;
    const QList<HandsFreeCommand::Destination> all = HandsFreeCommand::allDestinations();
    ASSERT_EQ(all.size(), 3);
    QStringList raw;
    for (HandsFreeCommand::Destination destination : all) {
        raw.append(HandsFreeCommand::rawValue(destination));
        EXPECT_EQ(HandsFreeCommand::destinationFrom(raw.constLast()), destination);
        EXPECT_NE(HandsFreeCommand::title(destination), QStringLiteral("handsfree.command.") + raw.constLast());
    }
    EXPECT_EQ(raw, (QStringList { QStringLiteral("cursor"), QStringLiteral("app"), QStringLiteral("link") }));
    EXPECT_EQ(HandsFreeCommand::destinationFrom(QStringLiteral("Cursor")), std::nullopt);
}
