// The update feed and the signature key: what is read, what is refused.
#include "Platform/linux/UpdateFeed.h"
#include "Platform/linux/UpdateSignature.h"
#include "support/UpdateTestKit.h"

#include <gtest/gtest.h>

namespace {

// The build number drives the version, URL and length, and fills a 64-byte signature, so each item
// is distinct.
UpdateFeedItem item(qint64 build, const QString& architecture = QStringLiteral("x86_64"))
{
    return UpdateFeedItem{ .build = build,
                           .shortVersion = QStringLiteral("1.%1").arg(build),
                           .architecture = architecture,
                           .url = QUrl(QStringLiteral("https://downloads.example/pv-%1.tar.gz").arg(build)),
                           .length = 1000 + build,
                           .signature = QByteArray(64, char(build)) };
}

} // namespace

TEST(UpdateFeed, ReadsOurItemsAndPicksTheNewestBuildAboveTheRunningOne)
{
    // Build 9 is for aarch64, so an x86_64 query never picks it even though it is the highest.
    const QList<UpdateFeedItem> items{ item(3), item(7), item(5), item(9, QStringLiteral("aarch64")) };
    const auto parsed = UpdateFeed::parse(UpdateTestKit::feed(items));
    ASSERT_TRUE(std::holds_alternative<QList<UpdateFeedItem>>(parsed)) << std::get<QString>(parsed).toStdString();
    EXPECT_EQ(std::get<QList<UpdateFeedItem>>(parsed), items);

    const auto newest = [&](qint64 running, std::optional<qint64> skipped) {
        const std::optional<UpdateFeedItem> found = UpdateFeed::newest(items, QStringLiteral("x86_64"), running, skipped);
        // 0 stands for "no update offered".
        return found ? found->build : 0;
    };
    // Among builds 3, 7 and 5 for x86_64, the newest above build 1 is 7.
    EXPECT_EQ(newest(1, std::nullopt), 7);
    EXPECT_EQ(newest(7, std::nullopt), 0) << "the running build is never offered again";
    EXPECT_EQ(newest(8, std::nullopt), 0) << "never a downgrade";
    // With 7 skipped, the next newest, 5, is picked.
    EXPECT_EQ(newest(1, 7), 5) << "a skipped build is passed over";
}

TEST(UpdateFeed, RefusesWhatIsNotAPlainRSSFeed)
{
    const QByteArray good = UpdateTestKit::feed({ item(2) });
    QByteArray withDTD = good;
    // The document type declares an entity; such a feed is refused outright.
    withDTD.replace("<rss", "<!DOCTYPE rss [<!ENTITY x \"boom\">]>\n<rss");
    QByteArray huge = good;
    // The padding alone is maxFeedBytes long, so the whole feed is over the limit.
    huge.replace("<channel>", "<channel><description>" + QByteArray(UpdateFeed::maxFeedBytes, 'a') + "</description>");
    const QList<std::pair<const char*, QByteArray>> cases{
        { "a document type", withDTD },
        { "not XML", "this is { not xml" },
        { "unclosed", good.left(good.size() / 2) },
        { "not RSS", "<html><body/></html>" },
        { "over 1 MiB", huge },
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::holds_alternative<QString>(UpdateFeed::parse(bytes)));
    }
}

// The other items are dropped, but parsing still succeeds with whatever remains.
TEST(UpdateFeed, LeavesOutItemsThatCannotBeDownloadedSafely)
{
    UpdateFeedItem plainHTTP = item(4);
    plainHTTP.url = QUrl(QStringLiteral("http://downloads.example/pv.tar.gz"));
    UpdateFeedItem loopback = item(5);
    loopback.url = QUrl(QStringLiteral("http://127.0.0.1:8080/pv.tar.gz"));
    UpdateFeedItem shortSignature = item(6);
    shortSignature.signature = QByteArray(63, 'x');
    const auto parsed = UpdateFeed::parse(UpdateTestKit::feed({ plainHTTP, loopback, shortSignature }));
    ASSERT_TRUE(std::holds_alternative<QList<UpdateFeedItem>>(parsed));
    // Plain http to a loopback address is kept while plain http to any other host is dropped, and
    // a 63-byte signature is dropped.
    EXPECT_EQ(std::get<QList<UpdateFeedItem>>(parsed), QList<UpdateFeedItem>{ loopback });
}

TEST(UpdateSignature, KeysThatLeaveUpdatesOff)
{
    const UpdateTestKit::KeyPair keys = UpdateTestKit::KeyPair::generate();
    const QList<std::pair<const char*, QString>> off{
        { "empty", QString() },
        { "placeholder", QStringLiteral("REPLACE_WITH_THE_PUBLIC_KEY") },
        { "not base64", QStringLiteral("not*base64!") },
        { "31 bytes", QString::fromLatin1(keys.publicKey.left(31).toBase64()) },
        { "33 bytes", QString::fromLatin1((keys.publicKey + 'x').toBase64()) },
    };
    for (const auto& [name, text] : off) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(UpdateSignature::publicKeyFrom(text).has_value());
    }
    EXPECT_EQ(UpdateSignature::publicKeyFrom(keys.publicKeyBase64()), keys.publicKey);
}

TEST(UpdateSignature, AcceptsOnlyTheSignatureOfTheKeyOverTheWholeMessage)
{
    const UpdateTestKit::KeyPair keys = UpdateTestKit::KeyPair::generate();
    const UpdateTestKit::KeyPair other = UpdateTestKit::KeyPair::generate();
    const QByteArray message = "archive bytes";
    const QByteArray signature = keys.sign(message);
    EXPECT_TRUE(UpdateSignature::verify(message, signature, keys.publicKey));
    // Dropping the last byte of the message breaks the signature.
    EXPECT_FALSE(UpdateSignature::verify(message.chopped(1), signature, keys.publicKey));
    EXPECT_FALSE(UpdateSignature::verify(message, other.sign(message), keys.publicKey));
    // A signature cut to 63 bytes is refused.
    EXPECT_FALSE(UpdateSignature::verify(message, signature.left(63), keys.publicKey));
}
