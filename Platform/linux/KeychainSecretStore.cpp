/*
 * Reads, writes and deletes secrets through qtkeychain jobs, keyed by account under one service
 * name. Each operation configures a job and hands it to run(). run() waits on the job's finished
 * signal through a OneShot resumed via the scheduler, and returns a JobOutcome. read() maps
 * outcomes to Found, NotFound or Failed; write() and remove() map them to a WriteResult. Failures
 * are logged through failure().
 */
#include "Platform/linux/KeychainSecretStore.h"

#include "Platform/Log.h"
#include "Platform/OneShot.h"

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

const Logger& secretsLog()
{
    static const Logger logger(QStringLiteral("secrets"));
    return logger;
}

// What a finished job left behind, copied out before the job goes away.
struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString secret;
};

// Runs a configured job and waits for it without blocking the thread. The job is
// connected before it starts, so a job that fails at once is not missed.
QCoro::Task<JobOutcome> run(QKeychain::Job* job, Scheduler& scheduler)
{
    // The job is deleted with deleteLater once run() returns. Auto-delete is off, so qtkeychain
    // does not delete it as well, and the signal handler can still read it.
    std::unique_ptr<QKeychain::Job, void (*)(QKeychain::Job*)> owned(job, [](QKeychain::Job* j) { j->deleteLater(); });
    job->setAutoDelete(false);
    job->setInsecureFallback(false);

    OneShot<JobOutcome> finished(scheduler);
    // While the job still exists, the handler copies out the error, its text and, for a read that
    // succeeded, the secret.
    QObject::connect(job, &QKeychain::Job::finished, job, [finished](QKeychain::Job* done) {
        JobOutcome outcome{done->error(), done->errorString(), {}};
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done); read && outcome.error == QKeychain::NoError)
            outcome.secret = read->textData();
        finished.setValue(std::move(outcome));
    });
    job->start();
    co_return co_await finished;
}

SecretStore::WriteResult failure(const char* operation, const QString& account, const JobOutcome& outcome)
{
    secretsLog().error(QStringLiteral("secret_store_failed"), {{"operation", operation},
                                                                {"account", account},
                                                                {"error", int(outcome.error)},
                                                                {"reason", outcome.errorText}});
    // The message is the service's own text, or, when that is empty, "secret service error N"
    // built from the code.
    return {false, outcome.errorText.isEmpty() ? QStringLiteral("secret service error %1").arg(int(outcome.error))
                                               : outcome.errorText};
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, Scheduler& scheduler)
    : m_service(std::move(service))
    , m_scheduler(scheduler)
{
}

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::read(QString account)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(account);
    const JobOutcome outcome = co_await run(job, m_scheduler);
    // EntryNotFound is a normal answer rather than a failure, so it is not logged.
    switch (outcome.error) {
    case QKeychain::NoError:
        co_return ReadResult{ReadStatus::Found, outcome.secret, {}};
    case QKeychain::EntryNotFound:
        co_return ReadResult{ReadStatus::NotFound, {}, {}};
    default:
        co_return ReadResult{ReadStatus::Failed, {}, failure("read", account, outcome).error};
    }
}

QCoro::Task<SecretStore::WriteResult> KeychainSecretStore::write(QString account, QString secret)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(account);
    job->setTextData(secret);
    const JobOutcome outcome = co_await run(job, m_scheduler);
    if (outcome.error == QKeychain::NoError)
        co_return WriteResult{true, {}};
    co_return failure("write", account, outcome);
}

QCoro::Task<SecretStore::WriteResult> KeychainSecretStore::remove(QString account)
{
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(account);
    const JobOutcome outcome = co_await run(job, m_scheduler);
    // Deleting an account that has no entry counts as success.
    if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)
        co_return WriteResult{true, {}};
    co_return failure("remove", account, outcome);
}

QCoro::Task<bool> KeychainSecretStore::isAvailable()
{
    // An account that is never written: the service answers "not found" when it works.
    const ReadResult probe = co_await read(QStringLiteral("availability-probe"));
    co_return probe.status != ReadStatus::Failed;
}
