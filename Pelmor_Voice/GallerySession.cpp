#include "Pelmor_Voice/GallerySession.h"

#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PermissionMonitor.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Platform/Defaults.h"
#include "Platform/PermissionProbe.h"
#include "Platform/SecretStore.h"

#include <QDir>
#include <QHash>
#include <QUuid>

namespace {

// Secrets of the session only, in memory.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<ReadResult> read(QString account) override
    {
        const auto found = m_secrets.constFind(account);
        if (found == m_secrets.constEnd())
            co_return ReadResult { ReadStatus::NotFound, {}, {} };
        co_return ReadResult { ReadStatus::Found, *found, {} };
    }
    QCoro::Task<WriteResult> write(QString account, QString secret) override
    {
        m_secrets.insert(account, secret);
        co_return WriteResult { true, {} };
    }
    QCoro::Task<WriteResult> remove(QString account) override
    {
        m_secrets.remove(account);
        co_return WriteResult { true, {} };
    }
    QCoro::Task<bool> isAvailable() override { co_return true; }

private:
    QHash<QString, QString> m_secrets;
};

// Every grant present, asked of nobody: the shots set the permissions they show themselves.
class GrantedPermissions final : public PermissionProbe {
public:
    bool microphoneAuthorized() override { return true; }
    bool accessibilityTrusted() override { return true; }
    bool inputMonitoringAvailable() override { return true; }
    bool systemAudioAvailable() override { return true; }
};

} // namespace

GallerySession::GallerySession(Scheduler& scheduler, DictationEngineProtocol& engine, Defaults* lookupsAfter)
    : m_scheduler(scheduler)
    , m_engine(engine)
    , m_lookupsAfter(lookupsAfter)
    , m_folder(QDir::tempPath() + QStringLiteral("/PelmorVoice.Gallery.")
               + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
{
    // Created by the store's first write (0700); a folder that cannot be made leaves the
    // store in memory.
    m_defaults = std::make_unique<Defaults>(m_folder + QStringLiteral("/settings.json"));
    Localization::setDefaults(m_defaults.get());
    m_secrets = std::make_unique<MemorySecretStore>();
    m_probe = std::make_unique<GrantedPermissions>();
    m_auth = std::make_unique<AuthService>(AuthService::Collaborators {
        .scheduler = scheduler,
        .defaults = *m_defaults,
        .secrets = *m_secrets,
        .makeWebSession = [](const QUrl&, const QString&, WebAuthSession::Completion) { return std::unique_ptr<WebAuthSession>(); },
        .openBrowser = [](const QUrl&) { return false; },
        // An empty address, not the build's: a request has nowhere to go and is refused
        // before anything is sent.
        .configuredBaseURL = QUrl(),
    });
    m_api = std::make_unique<APIClient>(*m_auth);
    m_monitor = std::make_unique<PermissionMonitor>(*m_probe, scheduler, [](Permission) {}, nullptr);
}

GallerySession::~GallerySession()
{
    m_monitor.reset();
    m_api.reset();
    m_auth.reset();
    // Lookups read the settings they read before, and the views hear of it; the store
    // writes what it holds, then goes with its folder.
    Localization::setDefaults(m_lookupsAfter);
    UILanguageObserver::shared().announceChange();
    m_defaults.reset();
    QDir(m_folder).removeRecursively();
}

Gallery::Services GallerySession::services() const
{
    return { *m_auth, *m_api, *m_monitor, m_engine, *m_defaults, m_scheduler };
}
