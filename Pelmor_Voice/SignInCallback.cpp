/*
 * Reads, checks and builds browser sign-in callback links by working on the raw text, so the
 * scheme and host keep the case they arrived with. `parse` splits a link into scheme, host and
 * decoded query items. `matches` and `codeOrFailure` both work only from `parse`'s result. `build`
 * writes links of the same form with the host "auth".
 */
#include "Pelmor_Voice/SignInCallback.h"

#include <QUrl>

namespace {

// The only host that `matches` accepts and that `build` writes. It is compared case-sensitively.
const QString kHost = QStringLiteral("auth");

// The first character must be an ASCII letter, and every character must be an ASCII letter, an
// ASCII digit, '+', '-' or '.'. So "my-app.x" passes, while "1app" and an empty scheme fail.
bool isSchemeText(const QString& scheme)
{
    if (scheme.isEmpty() || !scheme.at(0).isLetter() || scheme.at(0).unicode() > 0x7f)
        return false;
    for (const QChar c : scheme) {
        const bool allowed = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('+')
            || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!allowed)
            return false;
    }
    return true;
}

QString decoded(QStringView text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

} // namespace

std::optional<SignInCallback::Parts> SignInCallback::parse(const QString& link)
{
    // The first colon ends the scheme. No colon, or a colon at index 0, means there is no scheme.
    const qsizetype colon = link.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    Parts parts;
    parts.scheme = link.left(colon);
    if (!isSchemeText(parts.scheme))
        return std::nullopt;

    // The scheme must be followed by "//". For example, "app:auth?code=1" is rejected.
    QStringView rest = QStringView(link).mid(colon + 1);
    if (!rest.startsWith(u"//"))
        return std::nullopt;
    rest = rest.mid(2);

    const qsizetype fragmentAt = rest.indexOf(QLatin1Char('#'));
    if (fragmentAt >= 0)
        rest = rest.left(fragmentAt);

    // The authority ends at whichever of the first '/' or '?' comes earlier, or at the end.
    qsizetype authorityEnd = rest.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    QStringView authority = rest.left(authorityEnd);
    // Anything up to the last '@' is dropped, then a port after the last ':'. A bracketed
    // authority keeps its ':'s. For example, "u@auth:80" gives the host "auth".
    const qsizetype userInfoEnd = authority.lastIndexOf(QLatin1Char('@'));
    if (userInfoEnd >= 0)
        authority = authority.mid(userInfoEnd + 1);
    const qsizetype portAt = authority.lastIndexOf(QLatin1Char(':'));
    if (portAt >= 0 && !authority.startsWith(QLatin1Char('[')))
        authority = authority.left(portAt);
    parts.host = decoded(authority);

    // The query is everything after the first '?', even when a path comes before it. A bare
    // trailing '?' gives an empty list, which differs from no query at all.
    const qsizetype queryAt = rest.indexOf(QLatin1Char('?'));
    if (queryAt >= 0) {
        QList<QueryItem> items;
        const QStringView query = rest.mid(queryAt + 1);
        if (!query.isEmpty()) {
            // Each piece is split at its first '='. So "a" has no value, "a=" has an empty value,
            // and "a=b=c" has the value "b=c". An empty piece from "&&" becomes an item with an
            // empty name and no value.
            for (const QStringView item : query.split(QLatin1Char('&'))) {
                const qsizetype equals = item.indexOf(QLatin1Char('='));
                if (equals < 0)
                    items.append({decoded(item), std::nullopt});
                else
                    items.append({decoded(item.left(equals)), decoded(item.mid(equals + 1))});
            }
        }
        parts.query = items;
    }
    return parts;
}

bool SignInCallback::matches(const QString& link, const QString& scheme, const QString& state)
{
    const auto parts = parse(link);
    if (!parts || parts->scheme != scheme || parts->host != kHost || !parts->query)
        return false;
    // Every "state" item is counted, so a duplicate is rejected even when both copies carry the
    // right value: "state=x&state=x" gives states == 2.
    int matchingStates = 0;
    int states = 0;
    for (const QueryItem& item : *parts->query) {
        if (item.name != QLatin1String("state"))
            continue;
        ++states;
        if (item.value && *item.value == state)
            ++matchingStates;
    }
    return states == 1 && matchingStates == 1;
}

std::variant<QString, AuthError> SignInCallback::codeOrFailure(const QString& link)
{
    const auto parts = parse(link);
    // A link that fails to parse, or has no query, becomes an empty list and so ends as
    // "missing_code".
    const QList<QueryItem> items = parts && parts->query ? *parts->query : QList<QueryItem>();

    // Only the first "error" item is looked at. If it has no value, the search stops and the code
    // check decides. Later "error" items are never consulted.
    for (const QueryItem& item : items) {
        if (item.name != QLatin1String("error"))
            continue;
        if (item.value)
            return AuthError::server(*item.value);
        break; // only the first "error" item counts
    }
    QList<QueryItem> codes;
    for (const QueryItem& item : items) {
        if (item.name == QLatin1String("code"))
            codes.append(item);
    }
    // Two "code" items, an empty one or a valueless one all fall through to "missing_code".
    if (codes.size() == 1 && codes.first().value && !codes.first().value->isEmpty())
        return *codes.first().value;
    return AuthError::server(QStringLiteral("missing_code"));
}

QString SignInCallback::build(const QString& scheme, const QList<QueryItem>& items)
{
    // Names and values are percent-encoded separately, and '=' is added only for items with a
    // value. No items means no '?'. For example, ("state", "a b") gives "state=a%20b".
    QString link = scheme + QStringLiteral("://") + kHost;
    QStringList encoded;
    for (const QueryItem& item : items) {
        QString text = QString::fromLatin1(QUrl::toPercentEncoding(item.name));
        if (item.value)
            text += QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(*item.value));
        encoded.append(text);
    }
    if (!encoded.isEmpty())
        link += QLatin1Char('?') + encoded.join(QLatin1Char('&'));
    return link;
}
