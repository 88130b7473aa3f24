#pragma once

#include <QJsonObject>

#include <gtest/gtest.h>

class BackendRoutes;
class Defaults;
class LoopbackServer;

// The account an earlier run of the program left signed in, for a copy a test starts: the
// loopback backend renews its token, the settings hold its profile and accepted consent,
// and the session's keyring holds its refresh token.
namespace SavedAccount {

// The backend's answers to the token renewal (access token "a1", refresh token "r2") and to
// the consent check (version "V1", not required), both for `user`.
void answerRenewal(LoopbackServer& server, const BackendRoutes& backend, const QJsonObject& user);

// The user's profile and the consent the user accepted ("<id>|V1").
void writeProfile(Defaults& settings, const QJsonObject& user);

// Stores the refresh token "r1" in the keyring of the session bus this process is on
// (see ScopedSessionBus); waits up to 10 s for the write.
testing::AssertionResult storeRefreshToken();

} // namespace SavedAccount
