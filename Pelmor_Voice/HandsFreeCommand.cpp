/*
 * Stores, checks and links hands-free voice commands. Each command round-trips through toJson and
 * fromJson as one element of a JSON array, held as bytes in Defaults. load skips elements it
 * cannot decode, and save first copies a stored value that holds any such element aside before
 * overwriting it. wakeURL builds a command's wake link and commandID parses it back through
 * splitLink, which keeps letter case. isAllowedLink screens link destinations, and
 * makeSignedShortcut turns a wake link into a launcher through LauncherStore.
 */
#include "Pelmor_Voice/HandsFreeCommand.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/Localization.h"
#include "Platform/Defaults.h"
#include "Platform/LauncherStore.h"
#include "Platform/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace {

// A function-local static, so the logger is built once, on first use, and returned by reference.
const Logger& wakeLog()
{
    static const Logger logger(QStringLiteral("wake"));
    return logger;
}

// A link split as written, without QUrl's normalising (it lower-cases scheme and host).
struct LinkParts {
    QString scheme;
    bool hasAuthority = false;
    QString userInfo;
    QString host;
    QString path;
};

std::optional<LinkParts> splitLink(const QString& text)
{
    static const QRegularExpression schemePattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):"));
    const QRegularExpressionMatch match = schemePattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    LinkParts parts;
    parts.scheme = match.captured(1);
    QString rest = text.mid(match.capturedLength(0));
    // The query and fragment go first, so a '@' or '/' inside them can never be read as user info
    // or as part of the path.
    const qsizetype queryOrFragment = rest.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (queryOrFragment >= 0)
        rest.truncate(queryOrFragment);
    if (rest.startsWith(QStringLiteral("//"))) {
        parts.hasAuthority = true;
        rest.remove(0, 2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        QString authority = slash >= 0 ? rest.left(slash) : rest;
        parts.path = slash >= 0 ? rest.mid(slash) : QString();
        // The last '@' ends the user info, so "a@b@host" gives userInfo "a@b" and host "host".
        const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            parts.userInfo = authority.left(at);
            authority.remove(0, at + 1);
        }
        // A bracketed host keeps its brackets, and colons inside it are not port separators.
        // Without a closing ']', indexOf gives -1, left(0) follows, and the host is empty.
        if (authority.startsWith(QLatin1Char('['))) {
            parts.host = authority.left(authority.indexOf(QLatin1Char(']')) + 1);
        } else {
            const qsizetype colon = authority.indexOf(QLatin1Char(':'));
            parts.host = colon >= 0 ? authority.left(colon) : authority;
        }
    } else {
        // Without "//" there is no authority: "mailto:x" gives path "x" and an empty host.
        parts.path = rest;
    }
    return parts;
}

// "8-4-4-4-12" hexadecimal digits, either case, nothing around them.
std::optional<QUuid> canonicalUuid(const QString& text)
{
    // The pattern runs before QUuid::fromString because fromString also accepts braced text, which
    // this function must reject.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // fromString gives the null id when parsing fails. The one text that really means the null id
    // is let through, and any other null result counts as a failure.
    return id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000") ? std::nullopt
                                                                                        : std::optional(id);
}

// An optional text key: missing or null is absent, another type fails.
bool readOptionalText(const QJsonObject& object, const QString& key, std::optional<QString>& into)
{
    // Returns false only for a present value that is neither a string nor null. An absent or null
    // value leaves `into` untouched.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

// The stored array's elements, or nothing when the value is not a JSON array at all.
std::optional<QJsonArray> storedArray(const Defaults& defaults)
{
    // A missing key and unreadable bytes both give nothing here. load checks the key itself so
    // that it can tell the two cases apart in its log.
    if (!defaults.contains(HandsFreeCommand::storeKey()))
        return std::nullopt;
    const QByteArray bytes = defaults.dataValue(HandsFreeCommand::storeKey());
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A parse error, or a top-level object or scalar, gives nothing. load logs that as unreadable,
    // and save treats it as not intact.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array();
}

} // namespace

QList<HandsFreeCommand::Destination> HandsFreeCommand::allDestinations()
{
    return { Destination::cursor, Destination::app, Destination::link };
}

// The raw values are the texts stored in JSON. The return after the switch covers a value outside
// the enum.
QString HandsFreeCommand::rawValue(Destination destination)
{
    switch (destination) {
    case Destination::cursor:
        return QStringLiteral("cursor");
    case Destination::app:
        return QStringLiteral("app");
    case Destination::link:
        return QStringLiteral("link");
    }
    return QStringLiteral("cursor");
}

// An exact, case-sensitive match against the raw values, so "Cursor" gives nothing.
std::optional<HandsFreeCommand::Destination> HandsFreeCommand::destinationFrom(const QString& rawValue)
{
    for (Destination destination : allDestinations()) {
        if (HandsFreeCommand::rawValue(destination) == rawValue)
            return destination;
    }
    return std::nullopt;
}

QString HandsFreeCommand::title(Destination destination)
{
    // The translation key is built from the raw value, for example "handsfree.command.app".
    return localized(QStringLiteral("handsfree.command.") + rawValue(destination));
}

QJsonObject HandsFreeCommand::toJson() const
{
    QJsonObject object;
    // The id is written in upper case without braces. canonicalUuid accepts either case when
    // reading it back.
    object.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(QStringLiteral("destination"), rawValue(destination));
    // Absent optionals are left out rather than written as null; readOptionalText reads both the
    // same way.
    if (bundleID)
        object.insert(QStringLiteral("bundleID"), *bundleID);
    if (link)
        object.insert(QStringLiteral("link"), *link);
    object.insert(QStringLiteral("wakePhrase"), wakePhrase);
    object.insert(QStringLiteral("endWord"), endWord);
    return object;
}

std::optional<HandsFreeCommand> HandsFreeCommand::fromJson(const QJsonObject& object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue destination = object.value(QStringLiteral("destination"));
    const QJsonValue wakePhrase = object.value(QStringLiteral("wakePhrase"));
    const QJsonValue endWord = object.value(QStringLiteral("endWord"));
    // All four required values must be strings before any of them is decoded further.
    if (!id.isString() || !destination.isString() || !wakePhrase.isString() || !endWord.isString())
        return std::nullopt;
    HandsFreeCommand command;
    const std::optional<QUuid> uuid = canonicalUuid(id.toString());
    const std::optional<Destination> kind = destinationFrom(destination.toString());
    if (!uuid || !kind)
        return std::nullopt;
    command.id = *uuid;
    command.destination = *kind;
    command.wakePhrase = wakePhrase.toString();
    command.endWord = endWord.toString();
    // The optional keys are read last. A wrong type in either one rejects the whole command rather
    // than dropping that key.
    if (!readOptionalText(object, QStringLiteral("bundleID"), command.bundleID)
        || !readOptionalText(object, QStringLiteral("link"), command.link))
        return std::nullopt;
    return command;
}

QList<HandsFreeCommand> HandsFreeCommand::load(const Defaults& defaults)
{
    QList<HandsFreeCommand> commands;
    // A missing key gives the empty list silently, unlike an unreadable value, which is logged
    // below.
    if (!defaults.contains(storeKey()))
        return commands;
    const std::optional<QJsonArray> array = storedArray(defaults);
    if (!array) {
        wakeLog().notice(QStringLiteral("handsfree_commands_unreadable"));
        return commands;
    }
    int skipped = 0;
    for (const QJsonValue& element : *array) {
        // A non-object element is counted as skipped, the same as an object that fails to decode.
        const std::optional<HandsFreeCommand> command
            = element.isObject() ? fromJson(element.toObject()) : std::nullopt;
        if (command)
            commands.append(*command);
        else
            ++skipped;
    }
    // One notice carries the count instead of one notice per bad element.
    if (skipped > 0)
        wakeLog().notice(QStringLiteral("handsfree_commands_skipped"), { { QStringLiteral("count"), skipped } });
    return commands;
}

void HandsFreeCommand::save(const QList<HandsFreeCommand>& commands, Defaults& defaults)
{
    // The stored value is checked by the same decoding rules as load, so any element that load
    // would skip marks it not intact.
    if (defaults.contains(storeKey())) {
        const std::optional<QJsonArray> array = storedArray(defaults);
        bool intact = array.has_value();
        // The loop runs only when the array was read, because intact starts false otherwise. It
        // stops at the first bad element.
        for (qsizetype index = 0; intact && index < array->size(); ++index) {
            const QJsonValue element = array->at(index);
            intact = element.isObject() && fromJson(element.toObject()).has_value();
        }
        // Whatever could not be read is kept aside: only the user may throw it away.
        if (!intact)
            defaults.setValue(corruptStoreKey(), *defaults.value(storeKey()));
    }
    QJsonArray array;
    for (const HandsFreeCommand& command : commands)
        array.append(command.toJson());
    // Compact JSON of the given list, in order. An empty list stores "[]" rather than removing the
    // key.
    defaults.setData(storeKey(), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::optional<QString> HandsFreeCommand::defaultEndWord(const Defaults& defaults)
{
    // Trimmed first, so a value made only of spaces counts as missing.
    const QString word = defaults.stringValue(defaultEndWordKey()).trimmed();
    if (word.isEmpty())
        return std::nullopt;
    return word;
}

QString HandsFreeCommand::wakeURL() const
{
    // The id goes out in lower case here but in upper case in toJson; commandID accepts both.
    return appURLScheme() + QStringLiteral("://wake/command/") + id.toString(QUuid::WithoutBraces).toLower();
}

std::optional<QUuid> HandsFreeCommand::commandID(const QString& link)
{
    const std::optional<LinkParts> parts = splitLink(link);
    // Scheme and host are compared exactly, because splitLink keeps their case. A host of "WAKE"
    // is therefore rejected.
    if (!parts || parts->scheme != appURLScheme() || !parts->hasAuthority || parts->host != QStringLiteral("wake"))
        return std::nullopt;
    // The path must start with '/' and hold exactly two non-empty segments. Because empty parts
    // are skipped, "/command//<id>/" also passes.
    const QStringList components = parts->path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts->path.startsWith(QLatin1Char('/')) || components.size() != 2
        || components.constFirst() != QStringLiteral("command"))
        return std::nullopt;
    // The last segment must be canonical UUID text, without braces.
    return canonicalUuid(components.constLast());
}

bool HandsFreeCommand::isAllowedLink(const std::optional<QString>& link)
{
    if (!link)
        return false;
    // Both the hand split and QUrl's strict parse must succeed.
    const std::optional<LinkParts> parts = splitLink(*link);
    // A text that is not a well-formed link is never opened.
    if (!parts || !QUrl(*link, QUrl::StrictMode).isValid())
        return false;
    if (!parts->userInfo.isEmpty())
        return false;
    // The scheme is compared in lower case here, so "FILE:" is refused just like "file:". This
    // application's own scheme is also matched regardless of case, unlike in commandID.
    const QString scheme = parts->scheme.toLower();
    static const QStringList blocked { QStringLiteral("file"), QStringLiteral("data"), QStringLiteral("javascript"),
                                       QStringLiteral("shortcuts"), QStringLiteral("tel"), QStringLiteral("sms"),
                                       QStringLiteral("mailto") };
    if (scheme == appURLScheme().toLower() || blocked.contains(scheme))
        return false;
    if (scheme.startsWith(QStringLiteral("x-apple-")))
        return false;
    if (scheme == QStringLiteral("https") || scheme == QStringLiteral("http"))
        return parts->hasAuthority && !parts->host.isEmpty();
    // Any other scheme that is not refused above is allowed, whether or not it has a host.
    return true;
}

QCoro::Task<QString> HandsFreeCommand::makeSignedShortcut(LauncherStore& store, QString name, QString url)
{
    // Only the id is taken from `url`. Any other link throws before the store is touched.
    const std::optional<QUuid> id = commandID(url);
    if (!id)
        throw LauncherStore::Error("only a command's wake link gets a launcher");
    // The link is written anew from the id, so nothing of the given text but the id
    // reaches the launcher's command.
    HandsFreeCommand command;
    command.id = *id;
    // The launcher id comes from the lower-case command id, so making it again for the same
    // command uses the same id.
    LauncherStore::Spec spec {
        .id = QStringLiteral("command-") + id->toString(QUuid::WithoutBraces).toLower(),
        .name = std::move(name),
        .arguments = { command.wakeURL() },
    };
    // The store's task is awaited, and the launcher's file path it yields is passed through
    // unchanged.
    QCoro::Task<QString> making = store.make(std::move(spec));
    co_return co_await making;
}
