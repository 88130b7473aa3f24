#include "Pelmor_Voice/CalendarMeeting.h"

QString CalendarMeeting::key() const
{
    // Truncated toward zero, also before 1970 (integer division of the milliseconds).
    const qint64 seconds = startsAt.toMSecsSinceEpoch() / 1000;
    return videoURL.host().toLower() + videoURL.path(QUrl::FullyDecoded) + QLatin1Char(':') + QString::number(seconds);
}
