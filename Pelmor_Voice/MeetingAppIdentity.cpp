/*
 * Maps application identifiers to known meeting applications through a fixed table built on first
 * use. `lookup` lower-cases the identifier and walks the rows in table order. It returns the first
 * row that has an identity equal to the identifier, or one that the identifier continues after a
 * dot, so the table's order settles any overlap. `meetingAppKindName` gives each kind its name for
 * log keys.
 */
#include "Pelmor_Voice/MeetingAppIdentity.h"

QString meetingAppKindName(MeetingAppKind kind)
{
    switch (kind) {
    case MeetingAppKind::zoom:
        return QStringLiteral("zoom");
    case MeetingAppKind::teams:
        return QStringLiteral("teams");
    case MeetingAppKind::slack:
        return QStringLiteral("slack");
    case MeetingAppKind::faceTime:
        return QStringLiteral("faceTime");
    case MeetingAppKind::browser:
        return QStringLiteral("browser");
    }
    // This is reached only for a value outside the enumerators, for example one cast from an
    // integer, and gives an empty string.
    return {};
}

const std::vector<MeetingAppIdentity::Row>& MeetingAppIdentity::table()
{
    // Rows without identities have no Linux client: they keep their place and match nothing.
    static const std::vector<Row> rows = [] {
        auto row = [](const char* name, MeetingAppKind kind, QStringList identities, const char* canonical) {
            // The canonical identifier is the first identity whenever there is one, so the
            // `canonical` argument only counts for rows without identities. For example, Slack's
            // canonical is "com.slack.Slack".
            return Row { QString::fromUtf8(name), kind, identities,
                         identities.isEmpty() ? QString::fromUtf8(canonical) : identities.first() };
        };
        return std::vector<Row> {
            row("Zoom", MeetingAppKind::zoom, { QStringLiteral("us.zoom.Zoom"), QStringLiteral("zoom") }, ""),
            row("Microsoft Teams", MeetingAppKind::teams, {}, "com.microsoft.teams2"),
            row("Microsoft Teams", MeetingAppKind::teams, {}, "com.microsoft.teams"),
            row("Slack", MeetingAppKind::slack, { QStringLiteral("com.slack.Slack"), QStringLiteral("slack") }, ""),
            row("FaceTime", MeetingAppKind::faceTime, {}, "com.apple.FaceTime"),
            row("Google Chrome", MeetingAppKind::browser,
                { QStringLiteral("com.google.Chrome"), QStringLiteral("google-chrome"), QStringLiteral("chrome") }, ""),
            row("Microsoft Edge", MeetingAppKind::browser,
                { QStringLiteral("com.microsoft.Edge"), QStringLiteral("microsoft-edge"), QStringLiteral("msedge") }, ""),
            row("Firefox", MeetingAppKind::browser,
                { QStringLiteral("org.mozilla.firefox"), QStringLiteral("firefox"), QStringLiteral("firefox-esr") }, ""),
            row("Safari", MeetingAppKind::browser, {}, "com.apple.Safari"),
            row("Brave", MeetingAppKind::browser,
                { QStringLiteral("com.brave.Browser"), QStringLiteral("brave-browser"), QStringLiteral("brave") }, ""),
            row("Arc", MeetingAppKind::browser, {}, "company.thebrowser.Browser"),
            row("Aside", MeetingAppKind::browser, {}, "at.studio.AsideBrowser"),
            row("Vivaldi", MeetingAppKind::browser,
                { QStringLiteral("com.vivaldi.Vivaldi"), QStringLiteral("vivaldi-stable"), QStringLiteral("vivaldi-bin") },
                ""),
        };
    }();
    return rows;
}

std::optional<MeetingAppIdentity> MeetingAppIdentity::lookup(const QString& identifier)
{
    const QString lowered = identifier.toLower();
    // An empty identifier returns nothing without scanning the table.
    if (lowered.isEmpty())
        return std::nullopt;
    for (const Row& row : table()) {
        for (const QString& identity : row.identities) {
            const QString candidate = identity.toLower();
            // "us.zoom.zoom.desktop" matches Zoom through the dot rule, and "ZOOM" matches after
            // lower-casing. "zoomus" matches nothing, because the character after "zoom" must be a
            // dot.
            if (lowered == candidate || lowered.startsWith(candidate + QLatin1Char('.')))
                return MeetingAppIdentity { MeetingCandidate { row.name, row.canonical, std::nullopt }, row.kind };
        }
    }
    return std::nullopt;
}
