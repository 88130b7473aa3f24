/*
 * Joins paths onto a base URL, decides whether credentials may be sent to a URL, and compares
 * origins with default ports filled in.
 */
#include "DictationEngine/BackendURL.h"

#include <QHostAddress>

QUrl BackendURL::appending(const QUrl& base, const QString& relativePath)
{
    // Trailing slashes of the base and leading slashes of relativePath are stripped so exactly one
    // "/" joins them: "/v1/" + "/api/usage" gives "/v1/api/usage".
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    QString relative = relativePath;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);

    QUrl url = base;
    // Everything but "/" is percent-encoded, a "%" included, so relativePath is taken literally
    // rather than as already-encoded text.
    url.setPath(path + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(relative, "/")),
                QUrl::TolerantMode);
    return url;
}

bool BackendURL::isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Beyond "localhost", only a literal loopback address counts; a host name gives a null address
    // and false.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool BackendURL::mayCarryCredentials(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return isLoopbackHost(url.host());
    return false;
}

namespace {
int effectivePort(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // Other schemes get -1, so an explicit port never matches a URL of such a scheme that has
    // none.
    const int fallback = (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) ? 443
        : (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))                  ? 80
                                                                                             : -1;
    return url.port(fallback);
}
} // namespace

bool BackendURL::sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}
