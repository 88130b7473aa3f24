#pragma once

#include "Pelmor_Voice/AnonymousStatsPayload.h"
#include "Pelmor_Voice/OnboardingStep.h"
#include "Platform/Defaults.h"
#include "Platform/SoftwareUpdater.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QNetworkRequest>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class Clock;
struct BuildSettings;

// Anonymous usage statistics: a first launch, day-1 and day-7 retention, each dictation
// with its latency class, errors reduced to a fixed set of codes, and the onboarding steps
// passed. Every event is one JSON document posted to "api/stats" under the backend base
// URL, fire and forget, identified only by a random installation id, and only while the
// user has switched statistics on (they are off until the user opts in).
//
// Every collaborator is a closure given at construction; the program uses `shared()`.
// Nothing is reported to the caller, logged, queued or retried: an event that cannot be
// sent is lost, and the once-only flags set before the send stay set.
//
// Main thread only. The only state of its own is the set of onboarding steps already
// reported in this process; everything else lives in the settings.
class AnonymousStats final {
public:
    // Starts one POST of `body` (JSON) with `request`'s URL, headers and time-out, and
    // drops the answer, whatever it is. Never throws; returns at once.
    using Sender = std::function<void(const QNetworkRequest& request, const QByteArray& body)>;

    struct Collaborators {
        std::function<std::optional<QUrl>()> baseURL;
        std::function<bool()> isEnabled;
        std::function<QString()> installID;
        std::function<QString()> updateChannel;
        std::function<bool()> hasSentFirstLaunch;
        std::function<void()> markFirstLaunchSent;
        std::function<bool()> hasSentFirstDictation;
        std::function<void()> markFirstDictationSent;
        std::function<std::optional<QString>()> firstSeenDay;
        std::function<void(const QString&)> setFirstSeenDay;
        std::function<bool()> hasSentD1;
        std::function<void()> markD1Sent;
        std::function<bool()> hasSentD7;
        std::function<void()> markD7Sent;
        std::function<QDateTime()> now;
        Sender sendRequest;
    };

    static constexpr int requestTimeoutMs = 10'000;

    // ---- setting keys
    static QString enabledKey() { return QStringLiteral("anonymousStatsEnabled"); }
    static QString userChoiceKey() { return QStringLiteral("diagUserChoice"); }
    static QString noticeShownKey() { return QStringLiteral("diagNoticeShown"); }
    static QString installIDKey() { return QStringLiteral("anonymousStatsInstallID"); }
    static QString firstLaunchSentKey() { return QStringLiteral("anonymousStatsFirstLaunchSent"); }
    static QString firstDictationSentKey() { return QStringLiteral("anonymousStatsFirstDictationSent"); }
    static QString firstSeenDayKey() { return QStringLiteral("anonymousStatsFirstSeenDay"); }
    static QString d1SentKey() { return QStringLiteral("anonymousStatsD1Sent"); }
    static QString d7SentKey() { return QStringLiteral("anonymousStatsD7Sent"); }
    // The updater's own setting: the statistics report the channel it follows.
    static QString updateChannelKey() { return SoftwareUpdater::updateChannelKey(); }

    explicit AnonymousStats(Collaborators collaborators);

    // Every collaborator over `defaults` (the per-user flags, the id, the channel), with the
    // given backend, wall clock and sender.
    static Collaborators collaboratorsOver(Defaults& defaults, std::function<std::optional<QUrl>()> baseURL,
                                           const Clock& clock, Sender sender);

    // The program's instance: the standard settings, `defaultBackendBaseURL()`, the system
    // clock and an `AnonymousStatsSender`. Made on first use (on the main thread) and kept
    // until the process ends.
    static AnonymousStats& shared();

    // ---- events (each posts at most one document; the retention check at most two)
    void recordFirstLaunch(bool localMode);
    // Sends "d1" once the first-seen day is a day or more behind, and "d7" at seven; an
    // installation first checked ten days on sends both in one call.
    void sendRetentionPingIfDue(bool localMode);
    void recordDictation(std::optional<double> latencyMs, bool localMode);
    // `code` is an error or failure code, or any error text; see `errorCode`.
    void recordError(const std::optional<QString>& code, bool localMode);
    // With `oncePerSession`, a step already reported in this process is not reported again.
    void recordOnboardingStep(OnboardingStep step, bool localMode, bool oncePerSession);
    // Stores today as the first-seen day when none is stored.
    void recordFirstSeenDayIfNeeded();

    const QSet<QString>& recordedStepsThisSession() const { return m_recordedStepsThisSession; }

    // ---- the rules (pure)
    // The latency class, or nothing for no latency, one that is not finite, or a negative one.
    static std::optional<QString> latencyBucket(std::optional<double> ms);
    // One code of the fixed vocabulary for any error text; "unknown" for nothing.
    static QString errorCode(const std::optional<QString>& text);
    // The step's statistics name ("start" for signIn, "try_it", "local_model", ...).
    static QString stepName(OnboardingStep step);
    // The UTC day of `moment` as "yyyy-MM-dd", and back (nothing for any other text).
    static QString dayString(const QDateTime& moment);
    static std::optional<QDate> parseDay(const QString& text);
    // Whether `text` is a UUID written as 8-4-4-4-12 hexadecimal digits, no braces.
    static bool isUUIDString(const QString& text);
    // "linux", and the distribution and its version ("debian 12").
    static QString platformName() { return QStringLiteral("linux"); }
    static QString osVersionString();
    // The request of one document: POST to "api/stats" under `base`, JSON content type,
    // a 10 s transfer time-out, no other header.
    static QNetworkRequest makeRequest(const QUrl& base);

    // ---- settings (no instance needed); the standard store unless told otherwise
    // Statistics are on only when the user switched them on: absent, or not a Boolean, is off.
    static bool enabledSetting(const Defaults& defaults = Defaults::standard());
    // Marks the first launch's notice as due once; answers whether it is due now, which is
    // only when statistics are on. Never switches them on.
    static bool applyFirstLaunchDefault(Defaults& defaults = Defaults::standard());
    // The user's switch in the statistics card.
    static void setUserChoice(bool enabled, Defaults& defaults = Defaults::standard());
    // The stored installation id; a new lower-case UUID replaces one that is missing or not a UUID.
    static QString installIDSetting(Defaults& defaults = Defaults::standard());
    // A new lower-case UUID, stored and answered.
    static QString resetInstallID(Defaults& defaults = Defaults::standard());

private:
    struct EventFields {
        std::optional<qint64> dictation_count;
        std::optional<QString> error_code;
        std::optional<QString> onboarding_step;
        std::optional<bool> first_launch;
        std::optional<bool> first_dictation;
        std::optional<QString> latency_bucket;
        std::optional<QString> retention_ping;
    };

    void send(const EventFields& fields, bool localMode);

    Collaborators m_c;
    QSet<QString> m_recordedStepsThisSession;
};

// "beta" when the stored update channel is "beta", otherwise "stable".
QString currentUpdateChannel(const Defaults& defaults = Defaults::standard());
// Stores "beta" for "beta" and "stable" for anything else.
void setUpdateChannel(const QString& channel, Defaults& defaults = Defaults::standard());
// The version shown in statistics and feedback: "1.4.2 (87)"; "0.0.0" without a version,
// and no parenthesis without a build.
QString appVersionString();
QString appVersionString(const BuildSettings& settings);
// Where statistics and feedback go: the application's backend (the build's, or the
// development override), else the built-in https backend of the build; nothing when
// neither is set.
std::optional<QUrl> defaultBackendBaseURL();
std::optional<QUrl> defaultBackendBaseURL(const std::optional<QUrl>& applicationBaseURL, const BuildSettings& settings);
