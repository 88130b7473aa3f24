#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Small secrets (tokens) kept by the system's secret service, under one service name
// per store and one account name per secret. Secrets never go to files of ours: when
// the service refuses, the caller learns it and decides, there is no plain-text fallback.
//
// Every call answers asynchronously; none waits on the calling thread. Calls on one
// store may overlap: a caller that needs them ordered awaits one before making the next.
class SecretStore {
public:
    enum class ReadStatus {
        Found,
        NotFound,
        Failed, // the service is missing, locked or refused
    };

    struct ReadResult {
        ReadStatus status = ReadStatus::NotFound;
        QString secret; // set only when Found
        QString error;  // a readable reason when Failed; never the secret

        bool found() const { return status == ReadStatus::Found; }
    };

    struct WriteResult {
        bool ok = false;
        QString error; // a readable reason when !ok
    };

    virtual ~SecretStore() = default;

    virtual QCoro::Task<ReadResult> read(QString account) = 0;
    // Stores `secret` for `account`, replacing what was there.
    virtual QCoro::Task<WriteResult> write(QString account, QString secret) = 0;
    // Removes the secret of `account`; a missing one counts as removed.
    virtual QCoro::Task<WriteResult> remove(QString account) = 0;

    // Whether the secret service answers here at all (a probe read).
    virtual QCoro::Task<bool> isAvailable() = 0;
};
