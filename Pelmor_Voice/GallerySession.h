#pragma once

#include "Pelmor_Voice/Gallery.h"

#include <QString>

#include <memory>

class APIClient;
class AuthService;
class Defaults;
class DictationEngineProtocol;
class PermissionMonitor;
class PermissionProbe;
class Scheduler;
class SecretStore;

// What one gallery or tester-guide run renders over, so that it never touches the user's
// settings or account: a settings store of its own in a fresh temporary folder (removed when
// the session ends), which the interface-language lookups read for as long as the session
// lives; an account service over a secret store held in memory, with no backend and nothing
// to restore; its own backend client; and a permission monitor over answers that never ask
// the desktop. Only the dictation engine is the application's.
//
// Main thread only. One session at a time.
class GallerySession {
public:
    // The temporary folder is "PelmorVoice.Gallery.<UUID>" in the system's temporary folder.
    // `lookupsAfter`: where the language lookups read once the session ends (null: the
    // user's settings, as everywhere in the program).
    GallerySession(Scheduler& scheduler, DictationEngineProtocol& engine, Defaults* lookupsAfter = nullptr);
    ~GallerySession();

    GallerySession(const GallerySession&) = delete;
    GallerySession& operator=(const GallerySession&) = delete;

    Gallery::Services services() const;
    Defaults& defaults() const { return *m_defaults; }
    AuthService& auth() const { return *m_auth; }
    // The folder holding the session's settings file; gone once the session ends.
    const QString& folder() const { return m_folder; }

private:
    Scheduler& m_scheduler;
    DictationEngineProtocol& m_engine;
    Defaults* m_lookupsAfter;
    QString m_folder;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<PermissionProbe> m_probe;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<APIClient> m_api;
    std::unique_ptr<PermissionMonitor> m_monitor;
};
