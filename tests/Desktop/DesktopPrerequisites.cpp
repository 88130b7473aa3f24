/*
 * Checks the machine for what a desktop test needs, each check answering the first missing piece
 * as a skip reason, or nullopt when everything is present.
 */
#include "DesktopPrerequisites.h"

#include "AppSession.h"
#include "support/PrivatePulseServer.h"

#include <QStandardPaths>

namespace DesktopPrerequisites {

std::optional<std::string> missingDisplayOrTool(std::initializer_list<const char*> tools)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return "needs an X display (run under scripts/test)";
    // Tools are checked in the given order and the first one not found on PATH is named; an empty
    // list checks only the display.
    for (const char* tool : tools) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return std::string("needs ") + tool;
    }
    return std::nullopt;
}

std::optional<std::string> startSession(AppSession& session, PrivatePulseServer* sound)
{
    QString whyNot;
    if (!session.start(&whyNot))
        return "no private session: " + whyNot.toStdString();
    if (sound && !sound->start(&whyNot))
        return "no sound server: " + whyNot.toStdString();
    return std::nullopt;
}

} // namespace DesktopPrerequisites
