/*
 * Turns usage events into anonymous JSON statistics posts, and decides for each event whether it
 * is due and what it carries. Each event method checks the enabled setting, usually notes the
 * first-seen day, sets any once-only flag, and passes an EventFields to send. send builds the full
 * payload and hands it, with a request from makeRequest, to the Sender closure. All persistent
 * state (flags, id, first-seen day, channel) is reached through the Collaborators closures, which
 * collaboratorsOver binds to one Defaults store. The static rules (latency classes, error codes,
 * step names, day strings) are pure helpers used by the events.
 */
#include "Pelmor_Voice/AnonymousStats.h"

#include "DictationEngine/BackendURL.h"
#include "Pelmor_Voice/AnonymousStatsSender.h"
#include "Pelmor_Voice/BackendURLOverride.h"
#include "Platform/BuildSettings.h"
#include "Platform/SystemClock.h"

#include <QSysInfo>
#include <QTimeZone>
#include <QUuid>

#include <cmath>
#include <initializer_list>

namespace {

// True as soon as any needle appears anywhere in text, even inside a longer word; an empty list
// gives false. Callers pass lower-cased text, so the needles must be lower case.
bool containsAny(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

// Short words and status numbers count only where no letter or digit touches them, so
// "dynamic" is not "mic" and "timeout after 5000 ms" is not a 500; "http_503" still is.
bool containsStandalone(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        const QLatin1String word(needle);
        // Every occurrence is tried, not only the first. In "x403 403" the first hit is touched by
        // 'x' and rejected, and the search resumes one character later to find the standalone one.
        for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
            const qsizetype end = at + word.size();
            const bool freeBefore = at == 0 || !text.at(at - 1).isLetterOrNumber();
            const bool freeAfter = end == text.size() || !text.at(end).isLetterOrNumber();
            if (freeBefore && freeAfter)
                return true;
        }
    }
    return false;
}

QString newInstallID()
{
    // A random UUID in lower case without braces, so it always passes isUUIDString on the next
    // read.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace

AnonymousStats::AnonymousStats(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

AnonymousStats::Collaborators AnonymousStats::collaboratorsOver(Defaults& defaults,
                                                                std::function<std::optional<QUrl>()> baseURL,
                                                                const Clock& clock, Sender sender)
{
    // The closures keep this pointer and a reference to clock, so both must outlive the returned
    // Collaborators; shared() passes objects that live for the whole process.
    Defaults* store = &defaults;
    // flag and mark make a getter and a setter over one Boolean key. A missing key reads as false,
    // and marking only ever writes true, so a once-only event stays sent while the setting exists.
    const auto flag = [store](const QString& key) { return [store, key] { return store->boolValue(key, false); }; };
    const auto mark = [store](const QString& key) { return [store, key] { store->setBool(key, true); }; };
    return Collaborators {
        .baseURL = std::move(baseURL),
        .isEnabled = [store] { return enabledSetting(*store); },
        .installID = [store] { return installIDSetting(*store); },
        .updateChannel = [store] { return currentUpdateChannel(*store); },
        .hasSentFirstLaunch = flag(firstLaunchSentKey()),
        .markFirstLaunchSent = mark(firstLaunchSentKey()),
        .hasSentFirstDictation = flag(firstDictationSentKey()),
        .markFirstDictationSent = mark(firstDictationSentKey()),
        .firstSeenDay = [store]() -> std::optional<QString> {
            // A stored value of any other type counts as no first-seen day, so the callers treat
            // it as unset and overwrite it with today.
            if (store->type(firstSeenDayKey()) != Defaults::Type::String)
                return std::nullopt;
            return store->stringValue(firstSeenDayKey());
        },
        .setFirstSeenDay = [store](const QString& day) { store->setString(firstSeenDayKey(), day); },
        .hasSentD1 = flag(d1SentKey()),
        .markD1Sent = mark(d1SentKey()),
        .hasSentD7 = flag(d7SentKey()),
        .markD7Sent = mark(d7SentKey()),
        .now = [&clock] { return clock.now(); },
        .sendRequest = std::move(sender),
    };
}

AnonymousStats& AnonymousStats::shared()
{
    // Never destroyed: its network manager must not outlive the application object in a
    // static destructor, and nothing is left to flush.
    static AnonymousStats* instance = [] {
        // The sender is fetched once and captured as a plain pointer; every later post goes
        // through that one object.
        AnonymousStatsSender* sender = &AnonymousStatsSender::shared();
        return new AnonymousStats(collaboratorsOver(
            Defaults::standard(), [] { return defaultBackendBaseURL(); }, SystemClock::shared(),
            [sender](const QNetworkRequest& request, const QByteArray& body) { sender->send(request, body); }));
    }();
    return *instance;
}

// ---- events

void AnonymousStats::recordFirstLaunch(bool localMode)
{
    // The enabled check comes before anything is written. While statistics are off, neither the
    // first-seen day nor the flag is touched, so the first launch is still sent after the user
    // opts in.
    if (!m_c.isEnabled())
        return;
    recordFirstSeenDayIfNeeded();
    if (m_c.hasSentFirstLaunch())
        return;
    // The flag is set before the send, so a post that fails or is dropped is never tried again.
    m_c.markFirstLaunchSent();
    send(EventFields { .first_launch = true }, localMode);
}

void AnonymousStats::sendRetentionPingIfDue(bool localMode)
{
    if (!m_c.isEnabled())
        return;
    // Both days are UTC day strings. Example: first seen on day D and checked on D+3 gives days =
    // 3, so "d1" is sent and "d7" is not; a check on D+7 or later then sends "d7".
    const QString today = dayString(m_c.now());
    const std::optional<QString> stored = m_c.firstSeenDay();
    const std::optional<QDate> firstSeen = stored ? parseDay(*stored) : std::nullopt;
    // With no valid stored day, today is stored and nothing is sent, so the earliest ping comes
    // one UTC day later.
    if (!firstSeen) {
        m_c.setFirstSeenDay(today);
        return;
    }
    const std::optional<QDate> todayDate = parseDay(today);
    // If today cannot be parsed, days stays 0 and nothing is sent.
    const qint64 days = todayDate ? firstSeen->daysTo(*todayDate) : 0;
    if (days < 1)
        return;
    // Any gap of one day or more sends "d1" once; the gap need not be exactly one day.
    if (!m_c.hasSentD1()) {
        m_c.markD1Sent();
        send(EventFields { .retention_ping = QStringLiteral("d1") }, localMode);
    }
    if (days >= 7 && !m_c.hasSentD7()) {
        m_c.markD7Sent();
        send(EventFields { .retention_ping = QStringLiteral("d7") }, localMode);
    }
}

void AnonymousStats::recordDictation(std::optional<double> latencyMs, bool localMode)
{
    if (!m_c.isEnabled())
        return;
    recordFirstSeenDayIfNeeded();
    // Every dictation posts a count of 1. first_dictation is added only on the first one ever, and
    // its flag is set before the send.
    EventFields fields { .dictation_count = 1 };
    if (!m_c.hasSentFirstDictation()) {
        m_c.markFirstDictationSent();
        fields.first_dictation = true;
    }
    // Stays empty when latencyBucket rejects the value (none, not finite, or negative).
    fields.latency_bucket = latencyBucket(latencyMs);
    send(fields, localMode);
}

void AnonymousStats::recordError(const std::optional<QString>& code, bool localMode)
{
    if (!m_c.isEnabled())
        return;
    recordFirstSeenDayIfNeeded();
    // Only the mapped code is sent, never the raw error text.
    send(EventFields { .error_code = errorCode(code) }, localMode);
}

void AnonymousStats::recordOnboardingStep(OnboardingStep step, bool localMode, bool oncePerSession)
{
    if (!m_c.isEnabled())
        return;
    const QString name = stepName(step);
    // The step enters the set before send runs, so it counts as reported even if send then drops
    // it. Calls without oncePerSession never add to the set.
    if (oncePerSession) {
        if (m_recordedStepsThisSession.contains(name))
            return;
        m_recordedStepsThisSession.insert(name);
    }
    recordFirstSeenDayIfNeeded();
    send(EventFields { .onboarding_step = name }, localMode);
}

// Used by every event except the retention check, which handles the first-seen day itself.
void AnonymousStats::recordFirstSeenDayIfNeeded()
{
    if (!m_c.firstSeenDay())
        m_c.setFirstSeenDay(dayString(m_c.now()));
}

void AnonymousStats::send(const EventFields& fields, bool localMode)
{
    // Checked again here, so no caller can post while statistics are off.
    if (!m_c.isEnabled())
        return;
    const std::optional<QUrl> base = m_c.baseURL();
    // The body carries the installation id: never in clear text off this machine.
    if (!base || !BackendURL::mayCarryCredentials(BackendURL::appending(*base, QStringLiteral("api/stats"))))
        return;
    const AnonymousStatsPayload payload {
        .install_id = m_c.installID(),
        .day = dayString(m_c.now()),
        .app_version = appVersionString(),
        .platform = platformName(),
        .os_version = osVersionString(),
        .channel = m_c.updateChannel(),
        .mode = localMode ? QStringLiteral("local") : QStringLiteral("pro"),
        .dictation_count = fields.dictation_count,
        .error_code = fields.error_code,
        .onboarding_step = fields.onboarding_step,
        .first_launch = fields.first_launch,
        .first_dictation = fields.first_dictation,
        .latency_bucket = fields.latency_bucket,
        .retention_ping = fields.retention_ping,
    };
    // With no Sender, the payload is built and discarded, and any once-only flags stay set.
    if (m_c.sendRequest)
        m_c.sendRequest(makeRequest(*base), payload.toJsonBytes());
}

// ---- the rules

std::optional<QString> AnonymousStats::latencyBucket(std::optional<double> ms)
{
    // Each bound is exclusive on the upper side. Example: 1500 fails < 500 and < 1000 and passes <
    // 2000, giving "1s_2s"; exactly 500 gives "500ms_1s"; 10000 and above gives "gt_10s".
    if (!ms || !std::isfinite(*ms) || *ms < 0)
        return std::nullopt;
    if (*ms < 500)
        return QStringLiteral("lt_500ms");
    if (*ms < 1000)
        return QStringLiteral("500ms_1s");
    if (*ms < 2000)
        return QStringLiteral("1s_2s");
    if (*ms < 5000)
        return QStringLiteral("2s_5s");
    if (*ms < 10000)
        return QStringLiteral("5s_10s");
    return QStringLiteral("gt_10s");
}

QString AnonymousStats::errorCode(const std::optional<QString>& text)
{
    if (!text)
        return QStringLiteral("unknown");
    // Lower-cased first, so "Forbidden" or "HTTP 503" still match.
    const QString t = text->toLower();
    if (t.isEmpty())
        return QStringLiteral("unknown");
    // The first matching test wins, so the order decides overlaps. "local_model_download" maps to
    // model_download_failed, not local_model_missing. "mic permission" maps to mic_denied before
    // permission is tested. "timeout 503" maps to http_5xx before network.
    if (containsAny(t, { "model_download", "low_disk" }))
        return QStringLiteral("model_download_failed");
    if (t.contains(QLatin1String("local_model")))
        return QStringLiteral("local_model_missing");
    if (containsStandalone(t, { "403" }) || t.contains(QLatin1String("forbidden")))
        return QStringLiteral("http_403");
    if (containsStandalone(t, { "500", "502", "503", "504" }) || containsAny(t, { "5xx", "server_error" }))
        return QStringLiteral("http_5xx");
    if (t.contains(QLatin1String("crash")))
        return QStringLiteral("crash");
    if (containsStandalone(t, { "hang" }))
        return QStringLiteral("hang");
    if (t.contains(QLatin1String("no_speech")))
        return QStringLiteral("no_speech");
    if (t.contains(QLatin1String("too_short")))
        return QStringLiteral("too_short");
    if (t.contains(QLatin1String("microphone")) || containsStandalone(t, { "mic" }))
        return QStringLiteral("mic_denied");
    // Only the exact text "ax_missing" matches here, besides any text containing "accessibility".
    if (t.contains(QLatin1String("accessibility")) || t == QLatin1String("ax_missing"))
        return QStringLiteral("ax_missing");
    if (t.contains(QLatin1String("input_monitoring")))
        return QStringLiteral("input_monitoring_missing");
    if (t.contains(QLatin1String("permission")))
        return QStringLiteral("permission_denied");
    if (t.contains(QLatin1String("quota")))
        return QStringLiteral("quota_exceeded");
    if (t.contains(QLatin1String("local_empty")))
        return QStringLiteral("local_empty_transcript");
    if (t.contains(QLatin1String("interrupted")))
        return QStringLiteral("interrupted_saved");
    if (t.contains(QLatin1String("paste")))
        return QStringLiteral("paste_failed");
    if (t.contains(QLatin1String("secure_field")))
        return QStringLiteral("secure_field");
    if (t.contains(QLatin1String("audio_saved")))
        return QStringLiteral("audio_saved");
    if (t.contains(QLatin1String("update_check")))
        return QStringLiteral("update_check_failed");
    if (containsAny(t, { "network", "timeout", "connection" }))
        return QStringLiteral("network");
    if (t.contains(QLatin1String("client_error")))
        return QStringLiteral("client_error");
    return QStringLiteral("unknown");
}

QString AnonymousStats::stepName(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::signIn:
        return QStringLiteral("start");
    case OnboardingStep::permissions:
        return QStringLiteral("permissions");
    case OnboardingStep::mic:
        return QStringLiteral("mic");
    case OnboardingStep::keys:
        return QStringLiteral("keys");
    case OnboardingStep::localModel:
        return QStringLiteral("local_model");
    case OnboardingStep::connect:
        return QStringLiteral("connect");
    case OnboardingStep::voice:
        return QStringLiteral("voice");
    case OnboardingStep::tryIt:
        return QStringLiteral("try_it");
    case OnboardingStep::done:
        return QStringLiteral("done");
    }
    // Reached only for a value outside the named cases, such as one cast from an integer.
    return QStringLiteral("done");
}

QString AnonymousStats::dayString(const QDateTime& moment)
{
    // The time is converted to UTC before the date is taken, so stored and current days use one
    // calendar whatever the local zone. 23:30 at UTC+2 becomes 21:30 UTC, the same day.
    return moment.toUTC().date().toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDate> AnonymousStats::parseDay(const QString& text)
{
    // Text in another layout, or a day that does not exist, gives an invalid QDate and so nothing.
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

bool AnonymousStats::isUUIDString(const QString& text)
{
    // 36 = 32 hexadecimal digits plus hyphens at 8, 13, 18 and 23. Both letter cases pass, so a
    // stored upper-case id is kept as it is.
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

QString AnonymousStats::osVersionString()
{
    // The distribution, never the kernel: "debian 12".
    return QSysInfo::productType() + u' ' + QSysInfo::productVersion();
}

QNetworkRequest AnonymousStats::makeRequest(const QUrl& base)
{
    QNetworkRequest request(BackendURL::appending(base, QStringLiteral("api/stats")));
    // requestTimeoutMs is 10'000 ms, a 10 s transfer time-out.
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    return request;
}

// ---- settings

bool AnonymousStats::enabledSetting(const Defaults& defaults)
{
    // Absent or unset reads as off.
    return defaults.boolValue(enabledKey(), false);
}

bool AnonymousStats::applyFirstLaunchDefault(Defaults& defaults)
{
    // After the first call this answers false forever. The first call marks the notice as shown
    // and answers whether statistics are already on.
    if (defaults.boolValue(noticeShownKey(), false))
        return false;
    defaults.setBool(noticeShownKey(), true);
    return enabledSetting(defaults);
}

void AnonymousStats::setUserChoice(bool enabled, Defaults& defaults)
{
    defaults.setBool(userChoiceKey(), true);
    // Marking the notice as shown here means an explicit choice also stops applyFirstLaunchDefault
    // from ever answering true.
    defaults.setBool(noticeShownKey(), true);
    defaults.setBool(enabledKey(), enabled);
}

QString AnonymousStats::installIDSetting(Defaults& defaults)
{
    // A value of another type, or a string that is not a UUID, falls through and is replaced by a
    // fresh id.
    if (defaults.type(installIDKey()) == Defaults::Type::String) {
        const QString stored = defaults.stringValue(installIDKey());
        if (isUUIDString(stored))
            return stored;
    }
    return resetInstallID(defaults);
}

QString AnonymousStats::resetInstallID(Defaults& defaults)
{
    const QString id = newInstallID();
    defaults.setString(installIDKey(), id);
    return id;
}

// ---- shared helpers

QString currentUpdateChannel(const Defaults& defaults)
{
    // Any other stored value, including none, reads as "stable".
    return defaults.stringValue(AnonymousStats::updateChannelKey()) == QLatin1String("beta") ? QStringLiteral("beta")
                                                                                             : QStringLiteral("stable");
}

void setUpdateChannel(const QString& channel, Defaults& defaults)
{
    // Anything but exactly "beta" is stored as "stable", so only the two values reach the setting.
    defaults.setString(AnonymousStats::updateChannelKey(),
                       channel == QLatin1String("beta") ? QStringLiteral("beta") : QStringLiteral("stable"));
}

QString appVersionString()
{
    return appVersionString(BuildSettings::current());
}

QString appVersionString(const BuildSettings& settings)
{
    // Example: version "2.0" with an empty build gives "2.0"; an empty version with build "87"
    // gives "0.0.0 (87)".
    QString version = settings.shortVersion.isEmpty() ? QStringLiteral("0.0.0") : settings.shortVersion;
    if (!settings.build.isEmpty())
        version += QStringLiteral(" (") + settings.build + u')';
    return version;
}

std::optional<QUrl> defaultBackendBaseURL()
{
    // The environment does not change while the program runs: read (and log) the override once.
    static const std::optional<QUrl> application = BackendURLOverride::effectiveBaseURL();
    return defaultBackendBaseURL(application, BuildSettings::current());
}

std::optional<QUrl> defaultBackendBaseURL(const std::optional<QUrl>& applicationBaseURL, const BuildSettings& settings)
{
    // An application or override URL wins over the build's built-in backend.
    if (applicationBaseURL)
        return applicationBaseURL;
    return settings.defaultBackendURL();
}
