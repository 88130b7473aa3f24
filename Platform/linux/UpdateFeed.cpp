/*
 * Reads the update feed and picks the release to install. parse walks the XML with
 * QXmlStreamReader and collects each unprefixed item's raw text into a PartialItem. At the item's
 * end tag, complete turns it into an UpdateFeedItem or drops it. isAllowedURL judges both archive
 * and release-notes addresses. newest then chooses among the parsed items for this machine's
 * architecture, which machineArchitecture reports.
 */
#include "Platform/linux/UpdateFeed.h"

#include <QHostAddress>
#include <QXmlStreamReader>

#include <sys/utsname.h>

namespace {

// Raw text as it appears in the feed; nothing is checked until the item closes.
struct PartialItem {
    QString build;
    QString shortVersion;
    QString architecture;
    QString url;
    QString length;
    QString signature;
    QString link;
};

std::optional<UpdateFeedItem> complete(const PartialItem& partial)
{
    bool buildOK = false;
    bool lengthOK = false;
    UpdateFeedItem item;
    // Surrounding whitespace in element text is tolerated.
    item.build = partial.build.trimmed().toLongLong(&buildOK);
    item.length = partial.length.trimmed().toLongLong(&lengthOK);
    item.shortVersion = partial.shortVersion.trimmed();
    item.architecture = partial.architecture.trimmed();
    item.url = QUrl(partial.url.trimmed(), QUrl::StrictMode);
    // Invalid base64 decodes to an empty array, which fails the 64-byte check below.
    item.signature = QByteArray::fromBase64(partial.signature.trimmed().toLatin1(),
                                            QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    const QUrl notes(partial.link.trimmed(), QUrl::StrictMode);
    // Release notes are optional. An unusable link leaves them empty but keeps the item.
    if (notes.isValid() && (notes.scheme() == QLatin1String("https") || UpdateFeed::isAllowedURL(notes)))
        item.releaseNotes = notes;
    if (!buildOK || item.build <= 0 || !lengthOK || item.length <= 0 || item.shortVersion.isEmpty()
        || item.architecture.isEmpty() || !UpdateFeed::isAllowedURL(item.url) || item.signature.size() != 64)
        return std::nullopt;
    return item;
}

} // namespace

bool UpdateFeed::isAllowedURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

std::variant<QList<UpdateFeedItem>, QString> UpdateFeed::parse(const QByteArray& xml)
{
    // The size is checked before any parsing.
    if (xml.size() > maxFeedBytes)
        return QStringLiteral("the feed is larger than 1 MiB");
    QXmlStreamReader reader(xml);
    QList<UpdateFeedItem> items;
    std::optional<PartialItem> current;
    bool sawRSS = false;
    const QString ours = namespaceURI();
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // A document type is refused when it appears, before any entity it declares could be
            // used.
            return QStringLiteral("the feed declares a document type");
        case QXmlStreamReader::EntityReference:
            return QStringLiteral("the feed uses an entity");
        case QXmlStreamReader::StartElement: {
            const auto name = reader.name();
            const bool inOurs = reader.namespaceUri() == ours;
            if (!sawRSS) {
                // The first element of all must be rss, whatever namespace it has.
                if (name != QLatin1String("rss"))
                    return QStringLiteral("not an RSS feed");
                sawRSS = true;
            } else if (name == QLatin1String("item") && reader.namespaceUri().isEmpty()) {
                // Each unprefixed item starts a fresh record, discarding any unfinished one.
                current = PartialItem{};
            } else if (current && reader.namespaceUri().isEmpty() && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                current->url = attributes.value(QLatin1String("url")).toString();
                current->length = attributes.value(QLatin1String("length")).toString();
                // The signature attribute must be in our namespace; an unprefixed edSignature is
                // not read.
                current->signature = attributes.value(ours, QLatin1String("edSignature")).toString();
            } else if (current && reader.namespaceUri().isEmpty() && name == QLatin1String("link")) {
                // readElementText consumes through the end tag, so these elements never reach the
                // EndElement case.
                current->link = reader.readElementText();
            } else if (current && inOurs && name == QLatin1String("build")) {
                current->build = reader.readElementText();
            } else if (current && inOurs && name == QLatin1String("shortVersion")) {
                current->shortVersion = reader.readElementText();
            } else if (current && inOurs && name == QLatin1String("architecture")) {
                current->architecture = reader.readElementText();
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Closing an item either keeps a complete record or silently drops it; the feed itself
            // does not fail.
            if (current && reader.name() == QLatin1String("item") && reader.namespaceUri().isEmpty()) {
                if (std::optional<UpdateFeedItem> item = complete(*current))
                    items.append(*item);
                current.reset();
            }
            break;
        default:
            break;
        }
    }
    // readNext stops at the first error, so a malformed feed returns no items at all.
    if (reader.hasError())
        return QStringLiteral("the feed is not well-formed XML: %1").arg(reader.errorString());
    if (!sawRSS)
        return QStringLiteral("not an RSS feed");
    return items;
}

// Example: running build 40, items 41, 43 and 42, and skipped build 43 give 42. With equal builds
// the first one listed wins.
std::optional<UpdateFeedItem> UpdateFeed::newest(const QList<UpdateFeedItem>& items, const QString& architecture,
                                                 qint64 runningBuild, std::optional<qint64> skippedBuild)
{
    std::optional<UpdateFeedItem> best;
    for (const UpdateFeedItem& item : items) {
        // Never a downgrade or a replay of the running build.
        if (item.architecture != architecture || item.build <= runningBuild)
            continue;
        if (skippedBuild && item.build == *skippedBuild)
            continue;
        if (!best || item.build > best->build)
            best = item;
    }
    return best;
}

QString UpdateFeed::machineArchitecture()
{
    struct utsname name {};
    // A failed uname gives "unknown", which no feed item's architecture is expected to match.
    if (uname(&name) != 0)
        return QStringLiteral("unknown");
    return QString::fromLatin1(name.machine);
}
