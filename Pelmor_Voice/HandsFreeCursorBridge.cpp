/*
 * Keeps the hands-free state that views bind to, and turns engine events and delivered text into
 * live-test phases. Each setter stores a value and emits its change signal only when the value
 * differs. The larger operations (recording a trigger, resetting, failing, following the engine,
 * appending text) are built from these setters, so they announce just the fields that moved. The
 * static helpers build and parse the cursor wake link.
 */
#include "Pelmor_Voice/HandsFreeCursorBridge.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/DictationErrorMessage.h"
#include "Platform/Clock.h"
#include "Platform/SystemClock.h"

#include <QStringList>

HandsFreeCursorBridge::HandsFreeCursorBridge(const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
}

HandsFreeCursorBridge& HandsFreeCursorBridge::shared()
{
    // Allocated on the first call, with no parent, and never deleted, so the one instance lasts
    // until the process ends; it dates triggers with the system clock.
    static HandsFreeCursorBridge* bridge = new HandsFreeCursorBridge(SystemClock::shared());
    return *bridge;
}

void HandsFreeCursorBridge::setShortcutInstalled(bool installed)
{
    // Comparing first means writing back the current value emits nothing, so bindings are not
    // notified again for an unchanged value.
    if (m_shortcutInstalled == installed)
        return;
    m_shortcutInstalled = installed;
    Q_EMIT isShortcutInstalledChanged();
}

void HandsFreeCursorBridge::setTestArmed(bool armed)
{
    if (m_testArmed == armed)
        return;
    m_testArmed = armed;
    Q_EMIT isTestArmedChanged();
}

void HandsFreeCursorBridge::setTestTranscript(const QString& text)
{
    if (m_testTranscript == text)
        return;
    m_testTranscript = text;
    Q_EMIT testTranscriptChanged();
}

void HandsFreeCursorBridge::setLivePhase(const LivePhase& phase)
{
    if (m_livePhase == phase)
        return;
    m_livePhase = phase;
    Q_EMIT livePhaseChanged();
}

void HandsFreeCursorBridge::setLiveLevel(float level)
{
    // This is an exact float comparison, so any different level is announced, however small the
    // step.
    if (m_liveLevel == level)
        return;
    m_liveLevel = level;
    Q_EMIT liveLevelChanged();
}

void HandsFreeCursorBridge::setLiveNotice(const std::optional<QString>& notice)
{
    if (m_liveNotice == notice)
        return;
    m_liveNotice = notice;
    Q_EMIT liveNoticeChanged();
}

void HandsFreeCursorBridge::setLastTrigger(const std::optional<QDateTime>& at, const std::optional<QString>& source)
{
    // The two fields are compared and announced separately, so a trigger from the same source at a
    // new time emits only lastTriggeredAtChanged.
    if (m_lastTriggeredAt != at) {
        m_lastTriggeredAt = at;
        Q_EMIT lastTriggeredAtChanged();
    }
    if (m_lastTriggerSource != source) {
        m_lastTriggerSource = source;
        Q_EMIT lastTriggerSourceChanged();
    }
}

void HandsFreeCursorBridge::recordTrigger(const QString& source)
{
    // Only stores the time and the source; it does not call onTrigger.
    setLastTrigger(m_clock.now(), source);
}

void HandsFreeCursorBridge::resetLiveTest()
{
    // Each step goes through its setter, so only the fields that were not already clear emit
    // signals.
    setTestTranscript(QString());
    setLastTrigger(std::nullopt, std::nullopt);
    setLivePhase(LivePhase::idle());
    setLiveLevel(0);
    setLiveNotice(std::nullopt);
}

void HandsFreeCursorBridge::fail(const QString& message)
{
    // The transcript is kept; only the phase and the level change.
    setLivePhase(LivePhase::failed(message));
    setLiveLevel(0);
}

void HandsFreeCursorBridge::engineStateChanged(const EngineState& state)
{
    // While the test is disarmed, engine states leave the live test untouched, even a failure.
    if (!m_testArmed)
        return;
    using Kind = LivePhase::Kind;
    const bool delivered = !m_testTranscript.isEmpty();
    // Preparing and Listening both show as listening, and they return before the level reset, so
    // the level is not zeroed while listening.
    if (state.is<EngineState::Preparing>() || state.is<EngineState::Listening>()) {
        setLivePhase(LivePhase::listening());
        return;
    }
    if (state.is<EngineState::Processing>()) {
        setLivePhase(LivePhase::processing());
    } else if (state.is<EngineState::Pasted>()) {
        // A paste with nothing delivered to the test leaves the phase as it was, though the level
        // still drops to 0.
        if (delivered)
            setLivePhase(LivePhase::succeeded());
    } else if (const auto* failed = state.as<EngineState::Failed>()) {
        setLivePhase(LivePhase::failed(dictationErrorMessage(failed->error)));
    } else if (m_livePhase.kind == Kind::listening || m_livePhase.kind == Kind::processing) {
        // Back at rest (idle, connecting or held): done when text came, else nothing happened.
        setLivePhase(delivered ? LivePhase::succeeded() : LivePhase::idle());
    }
    // Every state other than preparing or listening ends with the level at 0.
    setLiveLevel(0);
}

void HandsFreeCursorBridge::appendTestTranscript(const QString& text)
{
    // Text that is only whitespace is dropped without touching the phase or the level.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    if (m_testTranscript.isEmpty()) {
        setTestTranscript(trimmed);
    } else {
        const QChar last = m_testTranscript.back();
        const bool separated = last == QLatin1Char(' ') || last == QLatin1Char('\n');
        // A space is inserted only when the stored text does not already end in a space or
        // newline: "hello" then " world " gives "hello world", and "hello\n" then "world" gives
        // "hello\nworld".
        setTestTranscript(m_testTranscript + (separated ? QString() : QStringLiteral(" ")) + trimmed);
    }
    // Any delivered text marks the test succeeded, whatever phase the engine last set.
    setLivePhase(LivePhase::succeeded());
    setLiveLevel(0);
}

QUrl HandsFreeCursorBridge::cursorWakeURL()
{
    return QUrl(appURLScheme() + QStringLiteral("://wake/cursor"));
}

bool HandsFreeCursorBridge::isCursorWakeURL(const QUrl& url)
{
    // Letter case is ignored, so host "WAKE" with path "/Cursor" matches; a trailing slash or an
    // extra path segment does not.
    return url.host().toLower() == QStringLiteral("wake") && url.path().toLower() == QStringLiteral("/cursor");
}

std::optional<QString> HandsFreeCursorBridge::cursorPhrase(const QUrl& url)
{
    if (!isCursorWakeURL(url) || !url.hasQuery())
        return std::nullopt;
    // The query stays percent-encoded, so an encoded "&" or "=" inside a value cannot split items;
    // names and values are decoded only after splitting. For example, "?phrase=hi%26bye" yields
    // "hi&bye".
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // The name is decoded before it is compared, so a percent-encoded spelling of "phrase"
        // counts too.
        const QString name = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
        if (name != QStringLiteral("phrase"))
            continue;
        // The first item of that name decides, with or without a value.
        if (equals < 0)
            return std::nullopt;
        // For example, "?phrase&phrase=hi" gives absent because the first "phrase" has no "=",
        // while "?phrase=" gives an empty string.
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}
