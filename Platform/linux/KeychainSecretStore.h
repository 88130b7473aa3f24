#pragma once

#include "Platform/SecretStore.h"

#include <QString>

class Scheduler;

// Secrets in the desktop's Secret Service (gnome-keyring, KWallet) through qtkeychain.
// The keyring's plain-text fallback is never allowed.
class KeychainSecretStore final : public SecretStore {
public:
    // `service` names the collection of this program's secrets (its identifier);
    // answers resume through `scheduler`.
    KeychainSecretStore(QString service, Scheduler& scheduler);

    const QString& service() const { return m_service; }

    QCoro::Task<ReadResult> read(QString account) override;
    QCoro::Task<WriteResult> write(QString account, QString secret) override;
    QCoro::Task<WriteResult> remove(QString account) override;
    QCoro::Task<bool> isAvailable() override;

private:
    QString m_service;
    Scheduler& m_scheduler;
};
