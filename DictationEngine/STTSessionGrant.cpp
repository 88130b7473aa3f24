/*
 * Decodes the backend's session grant from JSON into an STTSessionGrant, and throws DecodingError
 * on the first required member that is missing or of another type. fromJson(QByteArray) parses the
 * body and passes the object to fromJson(QJsonObject). That function reads the top-level members
 * and hands "session" and "replacements" to the local decoders. Every failure goes through fail,
 * so each message has the same form and names the dotted member path. transportKind maps the
 * decoded transport string to the enum later, apart from decoding.
 */
#include "DictationEngine/STTSessionGrant.h"

#include "DictationEngine/DecodingError.h"
#include "DictationEngine/Support/FailureCode.h"
#include "Platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// Never returns. The message names the member and the problem, for example "session grant: \"url\"
// is not a URL".
[[noreturn]] void fail(const QString& member, const char* problem)
{
    throw DecodingError(QStringLiteral("session grant: \"%1\" %2").arg(member, QLatin1String(problem)));
}

// Unwraps a decoded optional. An empty one means the member was absent or of the wrong JSON type,
// and it fails with `member` in the message.
template<typename T>
T required(std::optional<T> value, const QString& member)
{
    if (!value)
        fail(member, "is missing or of another type");
    return std::move(*value);
}

QString requiredString(const QJsonObject& object, const QString& key, const QString& member)
{
    return required(Json::string(object, key), member);
}

// Keeps element order. The first element that is not a string fails the whole decode, so a mixed
// array is never partly accepted. An empty array gives an empty list.
QStringList stringArray(const QJsonArray& array, const QString& member)
{
    QStringList strings;
    strings.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isString())
            fail(member, "holds a value that is not a string");
        strings.append(value.toString());
    }
    return strings;
}

STTSessionGrant::Session decodeSession(const QJsonObject& object)
{
    STTSessionGrant::Session session;
    // "delay" is optional: absent or null leaves it unset. A value that is present but not a
    // string still fails through required.
    if (object.contains(QLatin1String("delay")) && !object.value(QLatin1String("delay")).isNull())
        session.delay = required(Json::string(object, QStringLiteral("delay")), QStringLiteral("session.delay"));
    session.prompt = requiredString(object, QStringLiteral("prompt"), QStringLiteral("session.prompt"));
    // Each array is required, and its member name carries the "session." prefix, for example
    // "session.keywords".
    const auto strings = [&object](const char* key) {
        const QString member = QStringLiteral("session.") + QLatin1String(key);
        return stringArray(required(Json::array(object, QLatin1String(key)), member), member);
    };
    session.keywords = strings("keywords");
    session.languages = strings("languages");
    return session;
}

QList<STTSessionGrant::Replacement> decodeReplacements(const QJsonArray& array)
{
    QList<STTSessionGrant::Replacement> replacements;
    replacements.reserve(array.size());
    // Each element must be an object with string "from" and "to" members; one bad rule fails the
    // whole grant.
    for (const QJsonValue& value : array) {
        if (!value.isObject())
            fail(QStringLiteral("replacements"), "holds a value that is not an object");
        const QJsonObject rule = value.toObject();
        replacements.append({requiredString(rule, QStringLiteral("from"), QStringLiteral("replacements.from")),
                             requiredString(rule, QStringLiteral("to"), QStringLiteral("replacements.to"))});
    }
    return replacements;
}

} // namespace

STTSessionGrant STTSessionGrant::fromJson(const QJsonObject& object)
{
    STTSessionGrant grant;
    grant.clientSecret = requiredString(object, QStringLiteral("client_secret"), QStringLiteral("client_secret"));
    grant.expiresAt = required(Json::number(object, QStringLiteral("expires_at")), QStringLiteral("expires_at"));

    // The URL text must pass two checks: it must not be empty, and strict parsing must accept it.
    const QString urlText = requiredString(object, QStringLiteral("url"), QStringLiteral("url"));
    grant.url = QUrl(urlText, QUrl::StrictMode);
    if (urlText.isEmpty() || !grant.url.isValid())
        fail(QStringLiteral("url"), "is not a URL");

    grant.model = requiredString(object, QStringLiteral("model"), QStringLiteral("model"));
    grant.session = decodeSession(required(Json::object(object, QStringLiteral("session")), QStringLiteral("session")));

    // Optional members: absent or null is "not given"; present with another type fails.
    const auto present = [&object](const char* key) {
        return object.contains(QLatin1String(key)) && !object.value(QLatin1String(key)).isNull();
    };
    // Absent or null leaves the optional unset. A present empty array gives an empty list, which
    // is a different state.
    if (present("replacements"))
        grant.replacements = decodeReplacements(
            required(Json::array(object, QStringLiteral("replacements")), QStringLiteral("replacements")));
    if (present("transport"))
        grant.transport = required(Json::string(object, QStringLiteral("transport")), QStringLiteral("transport"));
    return grant;
}

STTSessionGrant STTSessionGrant::fromJson(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A parse error and a top-level array or scalar both throw before any member is read.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw DecodingError(QStringLiteral("session grant: the answer is not a JSON object"));
    return fromJson(document.object());
}

// Compares against the exact transport names. Absence means Direct. An unknown name throws only
// here, not while decoding, so a grant with another transport still decodes.
STTSessionGrant::Transport STTSessionGrant::transportKind() const
{
    if (!transport)
        return Transport::Direct;
    if (*transport == relayTransportName())
        return Transport::Relay;
    if (*transport == boundedTransportName())
        return Transport::BoundedPCM;
    throw FailureCode(QStringLiteral("unsupported_transport"));
}
