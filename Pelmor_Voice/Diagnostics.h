#pragma once

#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/EngineTypes.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class AuthService;
class Defaults;
class QThread;
class Scheduler;

// The diagnostics of the process: a short private trail of what happened (one JSON line
// per event in "breadcrumbs.jsonl", per signed-in user or anonymous), and, while bound to
// the authorised user, the uploads of events, error reports, deliveries and crash reports.
//
// Main thread only. Files are written through PrivateFiles on one ordered worker thread;
// loading a trail runs there too, and lines appended meanwhile stay after the loaded ones.
// Failures are silent: this is a trail, not a store anybody depends on.
class Diagnostics final : public QObject {
    Q_OBJECT

public:
    struct Settings {
        QString root;             // the "Diagnostics" folder
        QString crashFolder;      // the program's own crash reports
        QString displayName;      // crash report names begin with it
        QString bundleIdentifier; // the identifier crash reports must carry
        std::function<bool()> localMode; // dictation stays on the device
    };
    static Settings standardSettings(const Defaults& defaults);

    static constexpr int maxLines = 150;
    static constexpr int maxTurnIDs = 20;
    static constexpr qsizetype maxFileCharacters = 64'000;
    static constexpr qint64 maxLoadBytes = 128'000;
    static constexpr double recentSeconds = 604'800;
    static constexpr qsizetype maxErrorCodeLength = 100;
    static constexpr qint64 maxCrashReportBytes = 2'000'000;

    static const QStringList& settingKeys();

    Diagnostics(AuthService& auth, APIClient& api, Scheduler& scheduler, Defaults& defaults, Settings settings,
                QObject* parent = nullptr);
    // Lets every queued write reach the disk.
    ~Diagnostics() override;

    void prepareAnonymousStorage();
    void bindToSignedInUser();
    void reset();
    void record(const DiagnosticEvent& event, const QJsonObject& metadata = {});
    void uploadDelivery(const DeliveryRecord& record);
    // Error reports (automatic ones, crash reports, the bug report form). Throws
    // AuthError::signedOut unless bound to the authorised user.
    QCoro::Task<void> submitReport(QString id, QString kind, QString description, std::optional<QString> logs);

    // The account service the trail follows (the bug report form asks it for the user and a token).
    AuthService& auth() const { return m_auth; }
    const std::optional<QString>& owner() const { return m_owner; }
    const QStringList& lines() const { return m_lines; }
    const QStringList& ids() const { return m_ids; }
    const std::optional<QString>& directory() const { return m_directory; }

    // Waits for queued file work and delivers its results (tests, shutdown).
    void flushStorage();

    // "app_version" and "os_version".
    static QJsonObject clientMetadata();
    // A parsable line whose numeric "at" is later than `nowSeconds` minus 7 days.
    static bool isRecentBreadcrumb(const QString& line, double nowSeconds);
    // The folder name of an account id: the id itself when it is a safe single name,
    // else "user-" and 32 hex digits of its SHA-256.
    static QString folderName(const QString& userID);

Q_SIGNALS:
    // A crash scan ended (tests).
    void crashScanFinished();

public:
    // The crash scans look at no more than this many report files.
    static constexpr int crashScanFileLimit = 10;

    // The signature of one crash report ("ips": a header line, then one JSON object): the
    // exception's "type=" and "signal=" lines, then the symbols of the first 40 frames of
    // every triggered thread, joined by line feeds; "crash_no_symbols" when none qualifies.
    // Absent when the bytes are not a crash report of `bundleIdentifier` (not UTF-8, no
    // JSON object, another or no identifier). Pure; any thread.
    static std::optional<QString> crashSignature(const QByteArray& reportData, const QString& bundleIdentifier);

    // A stable id of the exact bytes: the first 16 bytes of their SHA-256 as an upper-case
    // UUID text, with no version or variant bits set. Pure; any thread.
    static QString crashReportID(const QByteArray& reportData);

    // The report file names a crash scan takes: sorted ascending as plain strings, and of
    // those the `crashScanFileLimit` greatest, still ascending.
    static QStringList crashScanOrder(QStringList fileNames);

private:
    class Storage;

    void useDirectory(const QString& folder);
    void appendBreadcrumb(QJsonObject event);
    void queueWrite();
    void loaded(quint64 generation, const QStringList& recent);
    QHash<QString, QString> snapshotSettings() const;
    void logSettingsChanges();
    bool boundToAuthorisedUser() const;
    void offerUpload(const QJsonObject& event, const DiagnosticEvent& diagnostic);
    QCoro::Task<void> uploadEvent(QJsonObject event, DiagnosticEvent diagnostic, std::optional<QString> owner);
    QCoro::Task<void> postDelivery(QJsonObject body, std::optional<QString> owner);
    QCoro::Task<void> uploadCrashReports();
    void writeMarker(const QString& path, double seconds);
    double nowSeconds() const;

    AuthService& m_auth;
    APIClient& m_api;
    Scheduler& m_scheduler;
    Defaults& m_defaults;
    Settings m_settings;
    std::optional<QString> m_owner;
    QStringList m_lines;
    QStringList m_ids;
    std::optional<QString> m_directory;
    QMetaObject::Connection m_observer;
    QHash<QString, QString> m_settingsSnapshot;
    quint64 m_generation = 0;   // advanced by every reset; stale loads are dropped
    bool m_loading = false;     // the current folder's trail has not reached `lines` yet
    QThread* m_storageThread = nullptr;
    Storage* m_storage = nullptr;
};
