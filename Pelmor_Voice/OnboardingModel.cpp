/*
 * Holds the onboarding and settings state for one window. The constructor loads the stored
 * dictation settings and the monitor's permissions, and wires the trigger and account signals.
 * Published fields change only through `assign`, which emits the field's own signal and then
 * `changed`, and does nothing when the value is equal. `reloadStoredSettings` re-reads the store
 * the same way.
 */
#include "Pelmor_Voice/OnboardingModel.h"

#include "DictationEngine/DictationEngineProtocol.h"
#include "DictationEngine/LocalDictationTranscriber.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Platform/Defaults.h"
#include "Platform/KeyboardLayout.h"

OnboardingModel::OnboardingModel(AuthService& auth, APIClient& api, PermissionMonitor& monitor,
                                 DictationEngineProtocol& engine, Defaults& defaults,
                                 std::shared_ptr<KeyboardLayout> keyboardLayout, QObject* parent)
    : QObject(parent)
    , m_auth(auth)
    , m_api(api)
    , m_monitor(monitor)
    , m_engine(engine)
    , m_defaults(defaults)
    , m_keyboardLayout(std::move(keyboardLayout))
{
    // A copy taken once; it is refreshed later by the state timer, not by this constructor.
    m_permissions = m_monitor.state();
    m_triggers = StoredEngineSettings::triggers(m_defaults);
    m_autoEnterBilingual = m_defaults.boolValue(QStringLiteral("autoEnterBilingual"), false);
    m_autoEnterEnglish = m_defaults.boolValue(QStringLiteral("autoEnterEnglish"), false);
    m_sendByVoiceEnabled = StoredEngineSettings::sendByVoiceEnabled(m_defaults);
    m_sendByVoicePhrasesText = StoredEngineSettings::sendByVoicePhrasesText(m_defaults);
    m_sendByVoiceAllApps = StoredEngineSettings::sendByVoiceAllApps(m_defaults);
    // Both sources start as not connected until the voice summary has been loaded.
    m_connections = { { QStringLiteral("gmail"), QStringLiteral("not_connected") },
                      { QStringLiteral("slack"), QStringLiteral("not_connected") } };
    const std::shared_ptr<LocalDictationTranscriber> transcriber = m_engine.localTranscriber();
    // The engine may have no transcriber; then the model counts as not ready.
    m_localModelReady = transcriber && transcriber->isReady();
    m_fnUsage = keymapFnUsage(m_triggers, m_keyboardLayout.get());
    m_tidyKeys = TidyShortcut::loadAll(m_defaults);
    // Installs the fallback for `applyTidyKeys`, so callers may invoke it before the application
    // sets its callbacks.
    setCallbacks({});
    // The layout's claim is on the keys of the triggers: new triggers, new answer.
    connect(this, &OnboardingModel::triggersChanged, this, [this] { refreshFnUsage(); });

    // Views showing the sign-in state redraw after the account's change has settled.
    for (auto signal : { &AuthService::userChanged, &AuthService::consentChanged, &AuthService::authorizationChanged,
                         &AuthService::signingInChanged, &AuthService::browserRecoveryAvailableChanged }) {
        connect(&m_auth, signal, this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
    }
}

OnboardingModel::~OnboardingModel()
{
    // The application drops its models before the engine and the monitor.
    if (isStarted() || m_micWarm)
        stop();
}

void OnboardingModel::setCallbacks(Callbacks callbacks)
{
    m_callbacks = std::move(callbacks);
    // The fallback refuses nothing: an empty list means every tidy key was held.
    if (!m_callbacks.applyTidyKeys)
        m_callbacks.applyTidyKeys = [](const QList<TidyShortcut>&) { return QList<TidyShortcut>(); };
}

bool OnboardingModel::googleCalendarAllowed() const
{
    // Reads the account service each time; nothing is cached here.
    return m_auth.isAuthorized();
}

void OnboardingModel::appendTryText(const QString& text)
{
    // Unicode blanks and line breaks of every kind.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // The first text is taken as is, with no leading separator.
    if (m_tryText.isEmpty()) {
        assign(m_tryText, trimmed, &OnboardingModel::tryTextChanged);
        return;
    }
    // "Hello" then "world" gives "Hello world", while "Hello\n" then "world" gives "Hello\nworld";
    // a trailing tab is not checked and still gets a space.
    const bool endsInBlank = m_tryText.endsWith(QLatin1Char(' ')) || m_tryText.endsWith(QLatin1Char('\n'));
    assign(m_tryText, m_tryText + (endsInBlank ? QString() : QStringLiteral(" ")) + trimmed,
           &OnboardingModel::tryTextChanged);
}

void OnboardingModel::setTryText(const QString& text)
{
    assign(m_tryText, text, &OnboardingModel::tryTextChanged);
}

void OnboardingModel::reloadStoredSettings()
{
    // Emits only for fields that differ from the store; a changed trigger list also recomputes the
    // Fn usage through the `triggersChanged` connection.
    assign(m_triggers, StoredEngineSettings::triggers(m_defaults), &OnboardingModel::triggersChanged);
    assign(m_tidyKeys, TidyShortcut::loadAll(m_defaults), &OnboardingModel::tidyKeysChanged);
    assign(m_autoEnterBilingual, m_defaults.boolValue(QStringLiteral("autoEnterBilingual"), false),
           &OnboardingModel::autoEnterBilingualChanged);
    assign(m_autoEnterEnglish, m_defaults.boolValue(QStringLiteral("autoEnterEnglish"), false),
           &OnboardingModel::autoEnterEnglishChanged);
    assign(m_sendByVoiceEnabled, StoredEngineSettings::sendByVoiceEnabled(m_defaults),
           &OnboardingModel::sendByVoiceEnabledChanged);
    assign(m_sendByVoicePhrasesText, StoredEngineSettings::sendByVoicePhrasesText(m_defaults),
           &OnboardingModel::sendByVoicePhrasesTextChanged);
    assign(m_sendByVoiceAllApps, StoredEngineSettings::sendByVoiceAllApps(m_defaults),
           &OnboardingModel::sendByVoiceAllAppsChanged);
}
