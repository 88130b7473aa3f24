/*
 * Checks an update feed, then downloads, verifies, stages and installs updates, one cycle at a
 * time under m_inCycle. checkForUpdates spawns runCycle, which fetches and parses the feed, picks
 * the newest item, and then ends, stages quietly, or hands an offer to the driver. The driver's
 * answer spawns answer, which may download, stage, install and relaunch. While the updater lives,
 * each path ends in finishCycle except an offer still awaiting its answer; coroutines hold a
 * QPointer and stop after an await once the updater is gone. m_staged holds the one staged build
 * that answer or installStagedUpdateAtQuit consumes.
 */
#include "Platform/linux/SignedFeedSoftwareUpdater.h"

#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Platform/PrivateFiles.h"
#include "Platform/TaskHandle.h"
#include "Platform/linux/UpdateSignature.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <unistd.h>

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("updates"));
    return log;
}

// With the user-verified policy a redirect goes ahead only when guardRedirects emits
// redirectAllowed; at most five are followed, and the timeout is given in milliseconds (60 s).
QNetworkRequest requestFor(const QUrl& url)
{
    QNetworkRequest request(url);
    // No cookies either way, and only redirects we look at.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(60 * 1000);
    return request;
}

// What one transfer ended with, besides the bytes the caller kept.
struct TransferState {
    // Set when this code aborts a transfer, so replyError reports this reason instead of the
    // generic error the aborted reply carries.
    std::optional<QString> refusal;
};

// Lets a redirect through only to an allowed address, and never from https down to http.
void guardRedirects(QNetworkReply* reply, const std::shared_ptr<TransferState>& state)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, state](const QUrl& destination) {
        const QUrl from = reply->url();
        // A move from https to anything else is refused even where isAllowedURL would accept the
        // destination.
        const bool downgrade = from.scheme() == QLatin1String("https") && destination.scheme() != QLatin1String("https");
        if (!downgrade && UpdateFeed::isAllowedURL(destination)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        state->refusal = QStringLiteral("refused a redirect to %1").arg(Log::safeUrl(destination));
        // The refusal is recorded before the abort, and the abort is queued so it runs after this
        // signal handler returns.
        QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    });
}

std::optional<QString> replyError(QNetworkReply* reply, const TransferState& state)
{
    if (state.refusal)
        return state.refusal;
    // Checked in order refusal, network error, status; a reply with no error but a status such as
    // 204 reads "the server answered 204".
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError)
        return QStringLiteral("the download failed: %1").arg(reply->errorString());
    if (status != 200)
        return QStringLiteral("the server answered %1").arg(status);
    return std::nullopt;
}

void removeQuietly(const QString& path)
{
    // A symlink to a folder is removed as a link and never followed into its target.
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

SignedFeedSoftwareUpdater::SignedFeedSoftwareUpdater(Configuration configuration, Scheduler& scheduler,
                                                     Defaults& defaults, QObject* parent)
    : QObject(parent)
    , m_config(std::move(configuration))
    , m_scheduler(scheduler)
    , m_defaults(defaults)
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    m_network->setCookieJar(nullptr);
}

SignedFeedSoftwareUpdater::~SignedFeedSoftwareUpdater()
{
    if (m_checkTimer)
        m_scheduler.cancel(*m_checkTimer);
}

QUrl SignedFeedSoftwareUpdater::feedURL() const
{
    // The delegate's address, when it gives one, wins over the configured one; fetchFeed checks it
    // again with isAllowedURL.
    if (m_delegate.feedURL) {
        if (std::optional<QUrl> chosen = m_delegate.feedURL())
            return *chosen;
    }
    return m_config.feedURL;
}

bool SignedFeedSoftwareUpdater::start(QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // The key and feed address are checked on every call, so a bad configuration fails each time;
    // a repeated good call returns true without scheduling again.
    if (m_config.publicKey.size() != UpdateSignature::publicKeyBytes)
        return fail(QStringLiteral("no usable public key"));
    if (!UpdateFeed::isAllowedURL(m_config.feedURL))
        return fail(QStringLiteral("the feed address is not https"));
    if (m_started)
        return true;
    m_started = true;
    // Leftovers of an earlier run (a refused or unfinished download) are never reused.
    if (!m_config.stagingFolder.isEmpty()) {
        // Cleared and recreated as a private folder on each first start.
        QDir(m_config.stagingFolder).removeRecursively();
        PrivateFiles::ensurePrivateFolder(m_config.stagingFolder);
    }
    m_defaults.setBool(hasLaunchedBeforeKey(), true);

    QPointer<SignedFeedSoftwareUpdater> self(this);
    auto backgroundCheck = [self] {
        if (self)
            self->checkForUpdates(CheckKind::scheduled);
    };
    // The timer repeats every interval; one extra check after 60 s runs when no last date is
    // stored, the interval has passed, or the date lies in the future. With 86400 s, a check 90000
    // s ago gets the extra check; one 3600 s ago waits for the timer.
    m_checkTimer = m_scheduler.every(m_config.checkIntervalSeconds, backgroundCheck);
    const QDateTime last = m_defaults.dateValue(lastCheckKey());
    const QDateTime now = m_scheduler.clock().now();
    if (!last.isValid() || last.secsTo(now) >= m_config.checkIntervalSeconds || last > now)
        m_scheduler.after(60, backgroundCheck);
    logger().notice("updater_started", { { "feed", Log::safeUrl(feedURL()) },
                                         { "installs", canInstallUpdates() } });
    return true;
}

void SignedFeedSoftwareUpdater::checkForUpdates(CheckKind kind)
{
    // A check requested while a cycle runs, a user one included, is dropped without any
    // cycleFinished call.
    if (m_inCycle)
        return;
    // Only non-user checks ask the delegate; a vetoed check reports cycleFinished with the reason
    // and never opens a cycle.
    if (kind != CheckKind::userInitiated && m_delegate.mayCheck) {
        QString whyNot;
        if (!m_delegate.mayCheck(kind, &whyNot)) {
            if (m_delegate.cycleFinished)
                m_delegate.cycleFinished(kind, whyNot);
            return;
        }
    }
    // Set before the task is spawned, so a check asked for before it runs is already dropped.
    m_inCycle = true;
    QPointer<SignedFeedSoftwareUpdater> self(this);
    TaskHandle<void>::spawn(m_scheduler, [self, kind](CancellationToken) -> QCoro::Task<void> {
        if (self)
            co_await self->runCycle(kind);
    });
}

QCoro::Task<void> SignedFeedSoftwareUpdater::cycleEnded()
{
    // Waits for the signal only while a cycle is open; otherwise completes at once.
    if (m_inCycle)
        co_await qCoro(this, &SignedFeedSoftwareUpdater::updateCycleFinished);
}

std::optional<qint64> SignedFeedSoftwareUpdater::stagedBuild() const
{
    return m_staged ? std::optional<qint64>(m_staged->item.build) : std::nullopt;
}

QString SignedFeedSoftwareUpdater::stagedFolder(qint64 build) const
{
    return m_config.stagingFolder + u'/' + QString::number(build);
}

SoftwareUpdater::Offer SignedFeedSoftwareUpdater::offerFor(const UpdateFeedItem& item, bool userInitiated,
                                                           int stage) const
{
    return Offer{ .displayVersion = item.shortVersion,
                  .build = item.build,
                  .stage = stage,
                  .userInitiated = userInitiated,
                  .canInstall = canInstallUpdates(),
                  .releaseNotes = item.releaseNotes };
}

void SignedFeedSoftwareUpdater::finishCycle(CheckKind kind, const std::optional<QString>& error, bool reported)
{
    // checkFailed is called only for user checks and only when answer has not already called
    // installFailed. m_inCycle is cleared before the delegate and the signal, so either may start
    // a new check.
    if (error)
        logger().error("update_cycle_failed", { { "error", *error } });
    if (error && !reported && kind == CheckKind::userInitiated && m_driver.checkFailed)
        m_driver.checkFailed(*error);
    m_inCycle = false;
    if (m_delegate.cycleFinished)
        m_delegate.cycleFinished(kind, error);
    Q_EMIT updateCycleFinished();
}

QCoro::Task<void> SignedFeedSoftwareUpdater::runCycle(CheckKind kind)
{
    QPointer<SignedFeedSoftwareUpdater> self(this);
    const bool user = kind == CheckKind::userInitiated;
    // Only scheduled checks move the date that start reads; user checks and probes leave it.
    if (kind == CheckKind::scheduled)
        m_defaults.setDate(lastCheckKey(), m_scheduler.clock().now());

    // A staged build comes back as the stage-2 offer without asking the feed again: the
    // program answers when it goes in (1) or is withdrawn (0).
    if (kind == CheckKind::scheduled && m_staged && m_driver.updateFound) {
        offerToDriver(kind, m_staged->item, false, stagedStage);
        co_return;
    }

    const Outcome<QByteArray> feed = co_await fetchFeed(feedURL());
    // The updater may have been destroyed during the await; nothing of it is touched then.
    if (!self)
        co_return;
    if (const QString* failure = std::get_if<QString>(&feed))
        co_return finishCycle(kind, *failure);
    const auto parsed = UpdateFeed::parse(std::get<QByteArray>(feed));
    if (const QString* failure = std::get_if<QString>(&parsed))
        co_return finishCycle(kind, *failure);

    // A skipped build is offered again only when the user asks.
    std::optional<qint64> skipped;
    // User checks pass no skipped build, so a skipped build can be offered to them again.
    if (!user && m_defaults.contains(skippedBuildKey()))
        skipped = m_defaults.integerValue(skippedBuildKey());
    const std::optional<UpdateFeedItem> found = UpdateFeed::newest(std::get<QList<UpdateFeedItem>>(parsed),
                                                                   m_config.architecture, m_config.build, skipped);
    if (!found) {
        logger().info("update_none", { { "kind", int(kind) } });
        if (user && m_driver.upToDate)
            m_driver.upToDate();
        co_return finishCycle(kind, std::nullopt);
    }
    logger().notice("update_found", { { "version", found->shortVersion }, { "build", found->build } });
    // A probe only logs what it found and ends, with no offer and no download.
    if (kind == CheckKind::probe)
        co_return finishCycle(kind, std::nullopt);

    // Already staged: offer the staged copy.
    if (m_staged && m_staged->item.build == found->build) {
        if (!user)
            co_return finishCycle(kind, std::nullopt);
    } else if (!user && canInstallUpdates() && m_config.automaticInstall()) {
        // Downloaded, verified and staged quietly; installed when the program quits.
        const Outcome<StagedFolder> staged = co_await downloadAndStage(*found);
        if (!self)
            co_return;
        if (const QString* failure = std::get_if<QString>(&staged))
            co_return finishCycle(kind, *failure);
        m_staged = Staged{ *found, std::get<StagedFolder>(staged).path };
        logger().notice("update_staged", { { "version", found->shortVersion }, { "build", found->build } });
        if (m_delegate.willInstallOnQuit)
            m_delegate.willInstallOnQuit(found->shortVersion);
        co_return finishCycle(kind, std::nullopt);
    }

    if (!m_driver.updateFound)
        co_return finishCycle(kind, std::nullopt);
    // With build 42 staged, finding 42 gives stagedStage; finding 43 gives 0, and an install
    // answer downloads 43 and replaces m_staged.
    const int stage = m_staged && m_staged->item.build == found->build ? stagedStage : 0;
    offerToDriver(kind, *found, user, stage);
}

void SignedFeedSoftwareUpdater::offerToDriver(CheckKind kind, const UpdateFeedItem& item, bool userInitiated, int stage)
{
    QPointer<SignedFeedSoftwareUpdater> self(this);
    // The cycle stays open until the user answers.
    auto answered = std::make_shared<bool>(false);
    m_driver.updateFound(offerFor(item, userInitiated, stage), [self, kind, item, answered](Choice choice) {
        if (!self || *answered)
            return;
        *answered = true;
        // answer runs as its own task, not inside the driver's callback.
        TaskHandle<void>::spawn(self->m_scheduler, [self, kind, item, choice](CancellationToken) -> QCoro::Task<void> {
            if (self)
                co_await self->answer(kind, item, choice);
        });
    });
}

QCoro::Task<void> SignedFeedSoftwareUpdater::answer(CheckKind kind, UpdateFeedItem item, Choice choice)
{
    QPointer<SignedFeedSoftwareUpdater> self(this);
    logger().notice("update_choice", { { "choice", int(choice) }, { "build", item.build } });
    if (choice == Choice::skip) {
        // Stored so later non-user checks pass it as skipped. m_staged is cleared before the
        // folder is removed on a worker, so a quit cannot install it.
        m_defaults.setInteger(skippedBuildKey(), item.build);
        // A withdrawn staged build never goes in at quit.
        if (m_staged && m_staged->item.build == item.build) {
            const QString folder = std::exchange(m_staged, std::nullopt)->folder;
            (void)QtConcurrent::run([folder] { removeQuietly(folder); });
        }
    }
    // Any choice but install, or no per-user installation, ends the cycle here.
    if (choice != Choice::install || !canInstallUpdates())
        co_return finishCycle(kind, std::nullopt);

    // A download happens only when this build is not the staged one.
    if (!m_staged || m_staged->item.build != item.build) {
        const Outcome<StagedFolder> staged = co_await downloadAndStage(item);
        if (!self)
            co_return;
        if (const QString* failure = std::get_if<QString>(&staged)) {
            if (m_driver.installFailed)
                m_driver.installFailed(*failure);
            // Passes reported as true because installFailed has already told the driver.
            co_return finishCycle(kind, *failure, true);
        }
        m_staged = Staged{ item, std::get<StagedFolder>(staged).path };
    }
    const std::optional<QString> failure = co_await installNow(*m_staged);
    if (!self)
        co_return;
    if (failure) {
        if (m_driver.installFailed)
            m_driver.installFailed(*failure);
        co_return finishCycle(kind, *failure, true);
    }
    // installNow has already removed the folder, so the staged record goes too.
    m_staged.reset();
    // The cycle is closed before the relaunch runs.
    finishCycle(kind, std::nullopt);

    const QString launcher = m_config.installation->currentLauncher();
    auto relaunch = [self, launcher] {
        if (self && self->m_delegate.relaunch)
            self->m_delegate.relaunch(launcher);
    };
    // The delegate may keep the relaunch callback and run it later by returning true; otherwise
    // the relaunch runs at once.
    if (m_delegate.postponeRelaunch && m_delegate.postponeRelaunch(item.shortVersion, relaunch))
        co_return;
    relaunch();
}

QCoro::Task<SignedFeedSoftwareUpdater::Outcome<QByteArray>> SignedFeedSoftwareUpdater::fetchFeed(QUrl url)
{
    // Checked again because the delegate may supply an address other than the configured one.
    if (!UpdateFeed::isAllowedURL(url))
        co_return QStringLiteral("the feed address is neither https nor loopback http");
    auto state = std::make_shared<TransferState>();
    QPointer<QNetworkReply> reply = m_network->get(requestFor(url));
    guardRedirects(reply, state);
    auto body = std::make_shared<QByteArray>();
    // The body grows with each readyRead; the first time it passes maxFeedBytes the refusal is set
    // once and an abort is queued.
    connect(reply, &QNetworkReply::readyRead, reply, [reply = reply.data(), body, state] {
        body->append(reply->readAll());
        if (body->size() > UpdateFeed::maxFeedBytes && !state->refusal) {
            state->refusal = QStringLiteral("the feed is larger than 1 MiB");
            QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
        }
    });
    // Resumes when the reply finishes; the QPointer is null if the reply was destroyed meanwhile.
    co_await reply.data();
    if (!reply)
        co_return QStringLiteral("the feed request was cancelled");
    reply->deleteLater();
    // After a refusal the body is not extended. The size is checked again below because this last
    // read can push it past the limit.
    if (!state->refusal)
        body->append(reply->readAll());
    if (std::optional<QString> failure = replyError(reply, *state))
        co_return *failure;
    if (body->size() > UpdateFeed::maxFeedBytes)
        co_return QStringLiteral("the feed is larger than 1 MiB");
    co_return *body;
}

QCoro::Task<std::optional<QString>> SignedFeedSoftwareUpdater::download(UpdateFeedItem item, QString path)
{
    // O_EXCL fails on an existing path, which is why downloadAndStage removes the path first; 0600
    // leaves the file to its owner.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        co_return QStringLiteral("cannot create the download file");
    auto state = std::make_shared<TransferState>();
    auto written = std::make_shared<qint64>(0);
    // The smaller of the announced length and the cap: announced 10 MiB with a 512 MiB cap gives
    // 10 MiB.
    const qint64 limit = std::min(item.length, m_config.maxArchiveBytes);
    QPointer<QNetworkReply> reply = m_network->get(requestFor(item.url));
    guardRedirects(reply, state);
    auto drain = [reply = reply.data(), fd, state, written, limit] {
        // Reads at most 64 KiB at a time and stops once a refusal is set.
        while (!state->refusal && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(64 * 1024);
            if (*written + chunk.size() > limit) {
                state->refusal = QStringLiteral("the download is longer than announced");
            } else if (!PrivateFiles::writeAll(fd, chunk)) {
                state->refusal = QStringLiteral("cannot write the download");
            } else {
                *written += chunk.size();
                continue;
            }
            // Reached only after a refusal is set, which also ends the loop; the abort is queued.
            QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, drain);
    co_await reply.data();
    if (!reply) {
        ::close(fd);
        co_return QStringLiteral("the download was cancelled");
    }
    reply->deleteLater();
    // Takes any data still buffered after the last readyRead.
    drain();
    // The sync result is checked after replyError, so a transfer failure is reported ahead of a
    // write failure.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (std::optional<QString> failure = replyError(reply, *state))
        co_return failure;
    if (!synced)
        co_return QStringLiteral("cannot write the download");
    // Longer bodies are refused while draining, so this catches short ones: announced 1000 bytes,
    // got 800.
    if (*written != item.length)
        co_return QStringLiteral("the download is shorter than announced");
    co_return std::nullopt;
}

std::optional<QString> SignedFeedSoftwareUpdater::checkManifest(const UpdateManifest& manifest,
                                                                const UpdateFeedItem& item) const
{
    // Identifier, version, architecture, then newness are checked in that order; the first
    // mismatch is returned.
    if (manifest.identifier != m_config.identifier)
        return QStringLiteral("the archive is for another program");
    if (manifest.build != item.build || manifest.shortVersion != item.shortVersion)
        return QStringLiteral("the archive's version differs from the feed");
    if (manifest.architecture != item.architecture || manifest.architecture != m_config.architecture)
        return QStringLiteral("the archive is for another architecture");
    // The archive's build must be strictly above the running build.
    if (manifest.build <= m_config.build)
        return QStringLiteral("the archive is not newer than the running build");
    return std::nullopt;
}

QCoro::Task<SignedFeedSoftwareUpdater::Outcome<SignedFeedSoftwareUpdater::StagedFolder>> SignedFeedSoftwareUpdater::downloadAndStage(
    UpdateFeedItem item)
{
    QPointer<SignedFeedSoftwareUpdater> self(this);
    if (item.length > m_config.maxArchiveBytes)
        co_return QStringLiteral("the update is larger than 512 MiB");
    if (!PrivateFiles::ensurePrivateFolder(m_config.stagingFolder))
        co_return QStringLiteral("cannot create the staging folder");
    // For build 42 these are "<folder>/42", "42.download" and "42.staging"; all three are removed
    // so an older stage-2 folder of the same build is replaced.
    const QString base = stagedFolder(item.build);
    const QString archive = base + QStringLiteral(".download");
    const QString staging = base + QStringLiteral(".staging");
    for (const QString& path : { archive, staging, base })
        removeQuietly(path);
    // Removes only the partial archive and staging folder, never the base folder.
    auto discard = [archive, staging](const QString& why) -> Outcome<StagedFolder> {
        removeQuietly(archive);
        removeQuietly(staging);
        logger().error("update_refused", { { "reason", why } });
        return why;
    };

    if (std::optional<QString> failure = co_await download(item, archive)) {
        co_return discard(*failure);
    }
    if (!self)
        co_return QStringLiteral("cancelled");

    // Verified before anything is unpacked; the manifest is checked before stage 2.
    const QByteArray key = m_config.publicKey;
    // Runs on a worker with copies of the paths, item and key, so it never touches this object;
    // extraction starts only after the signature matches.
    auto verifyAndUnpack = [archive, staging, item, key]() -> Outcome<UpdateManifest> {
        if (!UpdateSignature::verifyFile(archive, item.signature, key))
            return QStringLiteral("the signature does not match");
        if (std::optional<QString> failure = UpdateArchive::extract(archive, staging))
            return *failure;
        auto manifest = UpdateArchive::readManifest(staging);
        if (const QString* failure = std::get_if<QString>(&manifest))
            return *failure;
        return std::get<UpdateManifest>(manifest);
    };
    const Outcome<UpdateManifest> unpacked = co_await QtConcurrent::run(verifyAndUnpack);
    if (!self)
        co_return QStringLiteral("cancelled");
    if (const QString* failure = std::get_if<QString>(&unpacked))
        co_return discard(*failure);
    if (std::optional<QString> failure = checkManifest(std::get<UpdateManifest>(unpacked), item))
        co_return discard(*failure);
    // The base folder appears only through this rename, after verification, extraction and the
    // manifest checks have all passed.
    if (!QFile::rename(staging, base))
        co_return discard(QStringLiteral("cannot complete the staging folder"));
    QFile::remove(archive);
    co_return StagedFolder{ base };
}

QCoro::Task<std::optional<QString>> SignedFeedSoftwareUpdater::installNow(Staged staged)
{
    // Without a per-user installation this returns an error string.
    if (!m_config.installation)
        co_return QStringLiteral("this installation is not updated in place");
    UserInstallation installation = *m_config.installation;
    // The installation is copied so the worker does not touch m_config.
    auto install = [installation, staged]() mutable { return installation.install(staged.folder, staged.item.build); };
    const std::optional<QString> failure = co_await QtConcurrent::run(install);
    if (failure)
        logger().error("update_install_failed", { { "error", *failure } });
    else
        logger().notice("update_installed", { { "version", staged.item.shortVersion }, { "build", staged.item.build } });
    // The staged folder is removed whether the install succeeded or failed.
    removeQuietly(staged.folder);
    co_return failure;
}

QCoro::Task<bool> SignedFeedSoftwareUpdater::installStagedUpdateAtQuit()
{
    // Needs a staged build, an installation and the automatic setting; m_staged is reset before
    // the await, so a second call during the install returns false. Returns true only when the
    // install succeeded.
    if (!m_staged || !m_config.installation || !m_config.automaticInstall())
        co_return false;
    const Staged staged = *m_staged;
    m_staged.reset();
    const std::optional<QString> failure = co_await installNow(staged);
    co_return !failure;
}
