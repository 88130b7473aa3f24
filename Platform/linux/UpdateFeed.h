#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// One release announced by the update feed.
struct UpdateFeedItem {
    qint64 build = 0;
    QString shortVersion;
    QString architecture;
    QUrl url;          // the archive
    qint64 length = 0; // its size in bytes
    QByteArray signature; // detached Ed25519 signature of the archive (64 bytes)
    QUrl releaseNotes;    // may be empty

    bool operator==(const UpdateFeedItem&) const = default;
};

// The update feed: RSS 2.0 whose items carry our own elements.
//
//   <rss version="2.0" xmlns:pv="https://pelmorable.ca/xmlns/update">
//     <channel><item>
//       <title>1.2.0</title>
//       <pv:build>42</pv:build>
//       <pv:shortVersion>1.2.0</pv:shortVersion>
//       <pv:architecture>x86_64</pv:architecture>
//       <link>https://…/releases/tag/v1.2.0</link>
//       <enclosure url="https://…/pelmor-voice-42.tar.gz" length="123" type="application/gzip"
//                  pv:edSignature="base64"/>
//     </item></channel>
//   </rss>
//
// A document type declaration is refused outright (no entities, no external references).
// Items that lack a field, or whose archive address is neither https nor http on a
// loopback host, are left out; they never fail the whole feed.
class UpdateFeed {
public:
    UpdateFeed() = delete;

    static QString namespaceURI() { return QStringLiteral("https://pelmorable.ca/xmlns/update"); }
    // Feeds are small; anything bigger is refused unread.
    static constexpr qint64 maxFeedBytes = 1024 * 1024;

    // The items, or a readable error for a feed that cannot be read.
    static std::variant<QList<UpdateFeedItem>, QString> parse(const QByteArray& xml);

    // https anywhere, http only to a loopback host.
    static bool isAllowedURL(const QUrl& url);

    // The newest item for `architecture` whose build is above `runningBuild` and is not
    // `skippedBuild`; nothing when there is none.
    static std::optional<UpdateFeedItem> newest(const QList<UpdateFeedItem>& items, const QString& architecture,
                                                qint64 runningBuild, std::optional<qint64> skippedBuild);

    // The machine's architecture as feeds name it ("x86_64", "aarch64", ...).
    static QString machineArchitecture();
};
