#pragma once

#include <initializer_list>
#include <optional>
#include <string>

class AppSession;
class PrivatePulseServer;

// What a desktop test of the program needs of this machine, each answered as the reason to
// skip the test, or nothing when it is there.
namespace DesktopPrerequisites {

// No X display (outside scripts/test), or one of the command-line `tools` is not installed.
std::optional<std::string> missingDisplayOrTool(std::initializer_list<const char*> tools = {});

// Starts `session`, then `sound` when one is given; why not, when a piece did not come up.
std::optional<std::string> startSession(AppSession& session, PrivatePulseServer* sound = nullptr);

} // namespace DesktopPrerequisites
