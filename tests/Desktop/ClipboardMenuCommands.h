#pragma once

#include "Pelmor_Voice/Menu/ShellTestDoubles.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/MenuCommands.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/ShellSessionFlags.h"
#include "Platform/Defaults.h"
#include "Platform/fake/FakeSecretStore.h"
#include "Platform/fake/FakeWebAuthSession.h"
#include "Platform/linux/X11Pasteboard.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

// The status menu's commands over the real X11 clipboard, the rest of the shell around them
// faked: an engine that journals its calls, a keyring and sign-in of fakes, recent
// transcripts in memory. The HUD states the commands show are collected in `huds`.
class ClipboardMenuCommands {
public:
    ClipboardMenuCommands();
    ClipboardMenuCommands(const ClipboardMenuCommands&) = delete;
    ClipboardMenuCommands& operator=(const ClipboardMenuCommands&) = delete;

    QTemporaryDir folder;
    Defaults defaults;
    FakeSecretStore secrets;
    FakeWebAuthSessions webSessions;
    AuthService auth;
    QStringList journal;
    JournalingEngine engine { journal };
    FakeEngineCommands engineCommands { journal };
    RecentTranscripts recent { std::nullopt };
    X11Pasteboard pasteboard;
    ShellSessionFlags flags;
    QList<HUDState> huds;
    MenuCommands commands;
};
