/*
 * Builds the menu-command fixture: settings in a temporary folder, a fake keyring and fake web
 * sign-in behind a real auth service, and menu commands wired to the journaling engine, recent
 * transcripts, the X11 pasteboard and a list that collects every HUD state shown.
 */
#include "ClipboardMenuCommands.h"

#include "Platform/QtScheduler.h"

// Members start in declaration order, so folder, defaults, secrets and webSessions exist before
// auth and commands use them; the URL opener refuses every URL, and no meeting coordinator is
// given.
ClipboardMenuCommands::ClipboardMenuCommands()
    : defaults(folder.filePath(QStringLiteral("settings.json")))
    , secrets(QtScheduler::main())
    , auth(AuthService::Collaborators { QtScheduler::main(), defaults, secrets, webSessions.factory(),
                                        [](const QUrl&) { return false; } })
    , commands(MenuCommands::Collaborators { QtScheduler::main(), engine, engineCommands, recent, pasteboard, defaults,
                                             flags, [this]() -> AuthService& { return auth; },
                                             []() -> MeetingCoordinating* { return nullptr; },
                                             [this](const HUDState& state) { huds.append(state); } },
               MenuCommands::Hooks {})
{
}
