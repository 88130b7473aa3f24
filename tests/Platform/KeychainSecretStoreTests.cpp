// The Secret Service through qtkeychain, against the keyring that scripts/test starts on
// its private session bus.
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/KeychainSecretStore.h"
#include "support/TestEnvironment.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

template<typename T>
T await(QCoro::Task<T>&& task)
{
    auto shared = std::make_shared<QCoro::Task<T>>(std::move(task));
    auto handle = TaskHandle<T>::spawn(QtScheduler::main(), [shared](CancellationToken) -> QCoro::Task<T> {
        co_return co_await std::move(*shared);
    });
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return handle.isFinished(); }, 10000));
    return handle.finishedValue();
}

class KeychainSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus: scripts/test starts one with a keyring";
        if (!await(store.isAvailable()))
            GTEST_SKIP() << "no Secret Service answers on this session bus";
    }
    void TearDown() override
    {
        if (!IsSkipped())
            await(store.remove(QStringLiteral("refresh_token")));
    }

    // Whether the bus is the one scripts/test started with an unlocked keyring: there the
    // keyring must work; elsewhere a locked keyring is the machine's business.
    static bool onOwnKeyring()
    {
        const QString runtime = qEnvironmentVariable("PV_TEST_RUNTIME");
        return !runtime.isEmpty() && qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(runtime);
    }

    // A service name of its own, so the test never touches the program's real items.
    const QString service = QStringLiteral("ca.pelmorable.pelmor-voice.tests.")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSecretStore store{service, QtScheduler::main()};
};

TEST_F(KeychainSecretStoreTest, WritesReadsReplacesAndRemovesASecret)
{
    const QString account = QStringLiteral("refresh_token");
    EXPECT_EQ(await(store.read(account)).status, SecretStore::ReadStatus::NotFound);

    const SecretStore::WriteResult first = await(store.write(account, QStringLiteral("first-ü")));
    if (!first.ok && !onOwnKeyring())
        GTEST_SKIP() << "this session's keyring refuses writes (locked, no prompt): " << first.error.toStdString();
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    SecretStore::ReadResult read = await(store.read(account));
    EXPECT_EQ(read.status, SecretStore::ReadStatus::Found);
    EXPECT_EQ(read.secret, QStringLiteral("first-ü"));

    ASSERT_TRUE(await(store.write(account, QStringLiteral("second"))).ok);
    EXPECT_EQ(await(store.read(account)).secret, QStringLiteral("second"));

    // Another service name is another set of secrets.
    KeychainSecretStore other(service + QStringLiteral(".other"), QtScheduler::main());
    EXPECT_EQ(await(other.read(account)).status, SecretStore::ReadStatus::NotFound);

    EXPECT_TRUE(await(store.remove(account)).ok);
    EXPECT_EQ(await(store.read(account)).status, SecretStore::ReadStatus::NotFound);
    EXPECT_TRUE(await(store.remove(account)).ok) << "removing a missing secret is not a failure";
}

} // namespace
