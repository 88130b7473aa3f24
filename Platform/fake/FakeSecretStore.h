#pragma once

#include "Platform/SecretStore.h"

#include <QHash>
#include <QStringList>

class Scheduler;

// An in-memory secret service for tests. Answers arrive through the scheduler (as the
// real service's do, never inside the call), and a test can make the service refuse.
class FakeSecretStore final : public SecretStore {
public:
    explicit FakeSecretStore(Scheduler& scheduler);

    QCoro::Task<ReadResult> read(QString account) override;
    QCoro::Task<WriteResult> write(QString account, QString secret) override;
    QCoro::Task<WriteResult> remove(QString account) override;
    QCoro::Task<bool> isAvailable() override;

    // What the store holds, for set-up and assertions.
    QHash<QString, QString> secrets;
    // Refuse every read, write or remove from now on.
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
    // Every call in order: "read refresh_token", "write refresh_token", "remove refresh_token".
    QStringList calls;

private:
    QCoro::Task<void> answerLater();

    Scheduler& m_scheduler;
};
