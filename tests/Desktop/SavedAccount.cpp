#include "SavedAccount.h"

#include "Pelmor_Voice/AuthService.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/KeychainSecretStore.h"
#include "support/BackendRoutes.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>

namespace SavedAccount {

namespace {

const QJsonObject consent { { "version", "V1" }, { "required", false } };

} // namespace

void answerRenewal(LoopbackServer& server, const BackendRoutes& backend, const QJsonObject& user)
{
    server.respond("POST", backend.path(QStringLiteral("api/auth/token")),
                   ScriptedResponse::json(200, QJsonObject { { "access_token", "a1" },
                                                             { "refresh_token", "r2" },
                                                             { "expires_in", 3600 },
                                                             { "user", user },
                                                             { "consent", consent } }));
    server.respond("GET", backend.path(QStringLiteral("api/consent")), ScriptedResponse::json(200, consent));
}

void writeProfile(Defaults& settings, const QJsonObject& user)
{
    settings.setData("profile", QJsonDocument(user).toJson(QJsonDocument::Compact));
    const QString version = consent.value(QStringLiteral("version")).toString();
    settings.setString("acceptedConsent", user.value(QStringLiteral("id")).toString() + u'|' + version);
}

testing::AssertionResult storeRefreshToken()
{
    KeychainSecretStore keychain(AuthService::keychainServiceName(), QtScheduler::main());
    auto seed = TaskHandle<SecretStore::WriteResult>::spawn(QtScheduler::main(), [&](CancellationToken) {
        return keychain.write(QStringLiteral("refresh_token"), QStringLiteral("r1"));
    });
    if (!TestEnvironment::waitUntil([&] { return seed.isFinished(); }, 10000))
        return testing::AssertionFailure() << "the keyring write did not end";
    if (!seed.finishedValue().ok)
        return testing::AssertionFailure() << seed.finishedValue().error.toStdString();
    return testing::AssertionSuccess();
}

} // namespace SavedAccount
