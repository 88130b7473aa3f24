/*
 * Each logger is a function-local static, built on the first call and shared by every later
 * caller, one per category name.
 */
#include "LocalMeetingEngine/MeetingLog.h"

const Logger& MeetingLog::meetings()
{
    static const Logger logger(QStringLiteral("meetings"));
    return logger;
}

const Logger& MeetingLog::recovery()
{
    static const Logger logger(QStringLiteral("meeting-recovery"));
    return logger;
}

const Logger& MeetingLog::capture()
{
    static const Logger logger(QStringLiteral("meeting-capture"));
    return logger;
}
