/*
 * Implements each store call as a coroutine that records the call, reads its failure flag, then
 * awaits one scheduler turn before answering from the secrets hash.
 */
#include "Platform/fake/FakeSecretStore.h"

#include "Platform/OneShot.h"

FakeSecretStore::FakeSecretStore(Scheduler& scheduler)
    : m_scheduler(scheduler)
{
}

QCoro::Task<void> FakeSecretStore::answerLater()
{
    // The value is set before the await, so the only wait is for m_scheduler to resume this
    // coroutine.
    OneShot<void> answered(m_scheduler);
    answered.setValue();
    co_await answered;
}

QCoro::Task<SecretStore::ReadResult> FakeSecretStore::read(QString account)
{
    calls.append(QStringLiteral("read ") + account);
    // Failure is sampled before the await, so changing failReads while the answer is pending does
    // not affect this read.
    const bool fail = failReads;
    co_await answerLater();
    if (fail)
        co_return ReadResult{ReadStatus::Failed, {}, QStringLiteral("the keyring is locked")};
    const auto found = secrets.constFind(account);
    if (found == secrets.constEnd())
        co_return ReadResult{ReadStatus::NotFound, {}, {}};
    co_return ReadResult{ReadStatus::Found, *found, {}};
}

QCoro::Task<SecretStore::WriteResult> FakeSecretStore::write(QString account, QString secret)
{
    calls.append(QStringLiteral("write ") + account);
    const bool fail = failWrites;
    co_await answerLater();
    if (fail)
        co_return WriteResult{false, QStringLiteral("the keyring refused the write")};
    secrets.insert(account, secret);
    co_return WriteResult{true, {}};
}

QCoro::Task<SecretStore::WriteResult> FakeSecretStore::remove(QString account)
{
    calls.append(QStringLiteral("remove ") + account);
    const bool fail = failRemoves;
    co_await answerLater();
    if (fail)
        co_return WriteResult{false, QStringLiteral("the keyring refused the removal")};
    secrets.remove(account);
    co_return WriteResult{true, {}};
}

QCoro::Task<bool> FakeSecretStore::isAvailable()
{
    co_await answerLater();
    // Availability follows failReads only; refused writes or removes leave the store available.
    co_return !failReads;
}
