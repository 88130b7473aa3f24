#include "Pelmor_Voice/MeetingLink.h"

#include <QRegularExpression>

const QStringList& videoCallHosts()
{
    static const QStringList hosts{
        QStringLiteral("meet.google.com"),    QStringLiteral("zoom.us"),
        QStringLiteral("zoom.com"),           QStringLiteral("teams.microsoft.com"),
        QStringLiteral("teams.live.com"),     QStringLiteral("webex.com"),
        QStringLiteral("facetime.apple.com"),
    };
    return hosts;
}

namespace {

// Links written with a scheme, as a text or HTML body holds them. A link ends at white
// space, quotes or angle brackets; closing punctuation is trimmed below.
const QRegularExpression& linkPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s<>\"'`]+"));
    return pattern;
}

QString trimmedLink(QString link)
{
    static const QString closing = QStringLiteral(".,;:!?)]}");
    while (!link.isEmpty() && closing.contains(link.back())) {
        // A bracket that opens inside the link (a wiki-style path) stays.
        const QChar last = link.back();
        if (last == QLatin1Char(')') && link.count(QLatin1Char('(')) >= link.count(QLatin1Char(')')))
            break;
        link.chop(1);
    }
    return link;
}

bool isVideoCallHost(const QString& host)
{
    for (const QString& known : videoCallHosts()) {
        if (host == known || host.endsWith(QLatin1Char('.') + known))
            return true;
    }
    return false;
}

} // namespace

std::optional<QUrl> meetingLink(const QString& text)
{
    QRegularExpressionMatchIterator matches = linkPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QString link = trimmedLink(matches.next().captured());
        // The scheme as written: QUrl lower-cases it, and "HTTPS://" does not qualify.
        if (!link.startsWith(QLatin1String("https://")))
            continue;
        const QUrl url(link, QUrl::TolerantMode);
        if (!url.isValid())
            continue;
        const QString host = url.host().toLower();
        if (host.isEmpty() || !isVideoCallHost(host))
            continue;
        if (url.path().size() < 2)
            continue;
        return url;
    }
    return std::nullopt;
}
