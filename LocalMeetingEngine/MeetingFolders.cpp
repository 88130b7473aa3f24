/*
 * Builds the default storage roots under the application support folder. It also builds the names
 * of session folders, capture folders and chunk files from dates and UUIDs.
 */
#include "LocalMeetingEngine/MeetingFolders.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "Platform/AppPaths.h"

#include <QRegularExpression>

QString MeetingFolders::defaultTranscriptsRoot()
{
    return AppPaths::applicationSupportFolder() + QStringLiteral("/Meetings");
}

QString MeetingFolders::defaultWorkRoot()
{
    return AppPaths::applicationSupportFolder() + QStringLiteral("/MeetingCapture");
}

QString MeetingFolders::defaultModelsRoot()
{
    return AppPaths::applicationSupportFolder() + QStringLiteral("/MeetingModels");
}

QString MeetingFolders::sessionFolderName(const QDateTime& startedAt, const QUuid& sessionID, const QTimeZone& zone)
{
    // The stamp is taken in the given zone, so the same start gives different names in different
    // zones; for example, 09:30 UTC gives 11-30-00 in a UTC+2 zone.
    const QString stamp = startedAt.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    return stamp + QLatin1Char('_') + MeetingJson::uuidText(sessionID).left(8);
}

bool MeetingFolders::isSessionFolderName(const QString& name)
{
    // Anchored to the whole text: "$" alone would also match before a final line feed.
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}_[0-9A-Fa-f]{8}")));
    // Lower-case hex is accepted too, although sessionFolderName writes upper case.
    return shape.match(name).hasMatch();
}

QString MeetingFolders::captureFolderName(const QUuid& sessionID)
{
    return MeetingJson::uuidText(sessionID);
}

QString MeetingFolders::chunkFileName(const QUuid& chunkID, MeetingAudioSource source)
{
    return MeetingJson::uuidText(chunkID) + QLatin1Char('-') + rawValue(source) + QStringLiteral(".caf");
}
