// Writing-source connections and voice cards: the voice summary, connecting a source in
// the browser and waiting for the backend to see it, disconnecting, and building, saving
// and deleting the cards.
#include "Pelmor_Voice/OnboardingModel.h"

#include "DictationEngine/BackendURL.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/VoiceSummary.h"
#include "Platform/CancellableSleep.h"
#include "Platform/CancellationError.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"

#include <QPointer>

namespace {

const Logger& logger()
{
    // Created once on first use and shared by every later call.
    static const Logger log(QStringLiteral("onboarding"));
    return log;
}

// Status that marks a source as waiting for the backend; connectSource, anyConnectionPending and
// expireConnectionPolling all compare against it.
const QString pending = QStringLiteral("pending");
// Polling loads the summary every 2 seconds and gives up once 180 seconds of clock uptime have
// passed since it started, so a run makes at most about 90 loads.
constexpr double pollIntervalSeconds = 2.0;
constexpr double pollDeadlineSeconds = 180.0;

// Looks up a localized message by key and wraps it for the optional error fields.
std::optional<QString> message(const char* key)
{
    return localized(QString::fromLatin1(key));
}

// The authorisation page goes to the browser only over https (http to this machine, for
// local test servers): a reply cannot make us open some other kind of link.
bool isOpenableAuthorisationPage(const QUrl& url)
{
    // An invalid URL or one without a host is refused before the scheme is looked at; the scheme
    // is lower-cased first, so HTTPS passes too, and an http link passes only when its host is a
    // loopback host.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && BackendURL::isLoopbackHost(url.host()));
}

// How a source whose messages could not be read is named to the user.
QString sourceName(const QString& key)
{
    if (key == QLatin1String("gmail"))
        return QStringLiteral("Gmail");
    if (key == QLatin1String("slack"))
        return QStringLiteral("Slack");
    // Any other key is shown as received minus control characters, so a stray newline or escape in
    // a key never reaches the error text.
    QString shown;
    for (const QChar c : key) {
        if (c.category() != QChar::Other_Control)
            shown.append(c);
    }
    return shown;
}

// Joins the lines with single newlines and no trailing one, reading each line as UTF-8.
QString presetText(std::initializer_list<const char*> lines)
{
    QStringList joined;
    for (const char* line : lines)
        joined.append(QString::fromUtf8(line));
    return joined.join(QLatin1Char('\n'));
}

} // namespace

const QMap<QString, QList<OnboardingModel::VoicePreset>>& OnboardingModel::voicePresets()
{
    // Built once, keyed by language code; each preset pairs a localization key with its card text.
    static const QMap<QString, QList<VoicePreset>> presets {
        { QStringLiteral("ko"),
          {
              { QStringLiteral("ob.voice.preset.ko.haeyo"),
                presetText({ "- 해요체 위주, 문장은 짧게.", "- 인사는 '안녕하세요', 끝은 '감사해요'.",
                             "- 이모지는 거의 쓰지 않음." }) },
              { QStringLiteral("ob.voice.preset.ko.hamnida"),
                presetText({ "- 합니다체, 정중하고 간결하게.", "- 인사는 '안녕하세요', 끝은 '감사합니다'.",
                             "- 이모지 쓰지 않음." }) },
              { QStringLiteral("ob.voice.preset.ko.banmal"),
                presetText({ "- 반말, 친구에게 말하듯 짧게.", "- 인사·끝인사 생략.", "- 가벼운 이모지 괜찮음." }) },
          } },
        { QStringLiteral("en"),
          {
              { QStringLiteral("ob.voice.preset.en.casual"),
                presetText({ "- Casual and warm; short sentences, contractions.",
                             "- Opens with 'Hey' or no greeting; signs off 'Thanks!'." }) },
              { QStringLiteral("ob.voice.preset.en.business"),
                presetText({ "- Friendly business tone; clear, direct sentences.",
                             "- Opens with 'Hi <name>,'; signs off 'Thanks,'." }) },
              { QStringLiteral("ob.voice.preset.en.formal"),
                presetText({ "- Formal and polite; complete sentences, no slang.",
                             "- Opens with 'Hello <name>,'; signs off 'Best regards,'." }) },
          } },
    };
    return presets;
}

// ---- the voice summary

QCoro::Task<void> OnboardingModel::loadVoiceSummary()
{
    // Previews and signed-out sessions load nothing.
    if (m_isPreview || !m_auth.isAuthorized())
        co_return;
    QPointer<OnboardingModel> self(this);
    // Generation and connection revision are captured before the request, so a reply that lands
    // after a reset, or after a connect or disconnect began, can be told apart.
    const quint64 generation = m_generation;
    const quint64 revision = m_connectionRevision;
    std::optional<VoiceSummary> summary;
    try {
        QCoro::Task<VoiceSummary> request = m_api.sendRequest<VoiceSummary>(QStringLiteral("GET"), QStringLiteral("api/voice"));
        summary = co_await std::move(request);
    } catch (...) {
        // Any failure leaves the summary empty, which is shown below as the connections retry
        // error.
        summary.reset();
    }
    if (!self || m_generation != generation)
        co_return;
    if (!summary) {
        assign(m_connectionError, message("error.connectionsRetry"), &OnboardingModel::connectionErrorChanged);
        co_return;
    }
    // Signed out while waiting: the reply is dropped without touching statuses or cards.
    if (!m_auth.isAuthorized())
        co_return;

    // Statuses are taken from the reply only when no connect or disconnect began while it was in
    // flight, so an older reply cannot overwrite a fresh pending or not_connected status; the
    // cards below are merged either way.
    if (m_connectionRevision == revision) {
        QMap<QString, QString> statuses;
        for (auto it = summary->connections.cbegin(); it != summary->connections.cend(); ++it)
            statuses.insert(it.key(), it.value().status);
        assign(m_connections, std::move(statuses), &OnboardingModel::connectionsChanged);
        assign(m_connectionError, std::optional<QString>(), &OnboardingModel::connectionErrorChanged);
    }
    QMap<QString, QString> cards = m_cards;
    QMap<QString, QString> saved = m_savedCards;
    for (auto it = summary->cards.cbegin(); it != summary->cards.cend(); ++it) {
        const QString& kind = it.key();
        // A null card in the reply means that kind has no card, so it is removed below.
        const std::optional<QString> text = it.value() ? std::optional<QString>(it.value()->text) : std::nullopt;
        // entry tells a missing kind apart from one holding an empty string, so the comparison
        // below counts absent and empty as different.
        const auto entry = [](const QMap<QString, QString>& map, const QString& key) {
            return map.contains(key) ? std::optional<QString>(map.value(key)) : std::nullopt;
        };
        // A draft the user is editing stays; an unedited one follows the backend.
        if (entry(cards, kind) == entry(saved, kind)) {
            // E.g. draft A, saved A, reply B gives draft and saved B; draft C, saved A, reply B
            // keeps draft C while saved becomes B. A kind missing from both maps counts as
            // unedited.
            if (text)
                cards.insert(kind, *text);
            else
                cards.remove(kind);
        }
        if (text)
            saved.insert(kind, *text);
        else
            saved.remove(kind);
    }
    assign(m_savedCards, std::move(saved), &OnboardingModel::savedCardsChanged);
    assign(m_cards, std::move(cards), &OnboardingModel::cardsChanged);
}

void OnboardingModel::loadConnectionsForStep()
{
    QPointer<OnboardingModel> self(this);
    // The task holds only a weak pointer and ends quietly if the model is gone; after the load,
    // polling starts only if some source is still pending.
    auto load = [self](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> loading = self->loadVoiceSummary();
        co_await std::move(loading);
        if (self && self->anyConnectionPending())
            self->startConnectionPolling();
    };
    TaskHandle<void>::spawn(m_monitor.scheduler(), std::move(load));
}

// ---- connecting and polling

void OnboardingModel::setConnection(const QString& key, const QString& status)
{
    // Copies the map and sets one key, leaving the other sources' statuses as they were.
    QMap<QString, QString> connections = m_connections;
    connections.insert(key, status);
    assign(m_connections, std::move(connections), &OnboardingModel::connectionsChanged);
}

bool OnboardingModel::anyConnectionPending() const
{
    return std::any_of(m_connections.cbegin(), m_connections.cend(), [](const QString& s) { return s == pending; });
}

void OnboardingModel::connectSource(const QString& key)
{
    // A source already pending is not linked a second time, and nothing starts while signed out.
    if (m_connections.value(key) == pending || !m_auth.isAuthorized())
        return;
    // Bumping the revision makes any summary load already in flight leave statuses alone, so it
    // cannot undo the pending mark set next.
    ++m_connectionRevision;
    setConnection(key, pending);
    assign(m_connectionError, std::optional<QString>(), &OnboardingModel::connectionErrorChanged);

    QPointer<OnboardingModel> self(this);
    const quint64 generation = m_generation;
    auto link = [self, generation, key](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        std::optional<QUrl> page;
        try {
            QCoro::Task<QUrl> request = self->m_api.linkConnection(key);
            page = co_await std::move(request);
        } catch (...) {
            page.reset();
        }
        // A reply that arrives after the generation changed is dropped.
        if (!self || self->m_generation != generation)
            co_return;
        OnboardingModel& model = *self;
        if (page && !model.m_auth.isAuthorized())
            co_return; // signed out meanwhile: the page is not opened and the source stays pending
        // A link that fails isOpenableAuthorisationPage is logged through Log::safeUrl and then
        // handled exactly like a failed request.
        if (page && !isOpenableAuthorisationPage(*page)) {
            logger().error(QStringLiteral("connection_link_refused"), { { "source", key }, { "url", Log::safeUrl(*page) } });
            page.reset();
        }
        if (!page) {
            // The source is marked error rather than left pending, so connectSource accepts it
            // again.
            model.setConnection(key, QStringLiteral("error"));
            model.assign(model.m_connectionError, message("error.connectionsRetry"),
                         &OnboardingModel::connectionErrorChanged);
            co_return;
        }
        // Polling starts even when the page could not be opened; that failure is only logged, and
        // the source stays pending until a load or the deadline changes it.
        if (!model.m_callbacks.openURL || !model.m_callbacks.openURL(*page))
            logger().error(QStringLiteral("connection_page_not_opened"), { { "source", key } });
        model.startConnectionPolling();
    };
    TaskHandle<void>::spawn(m_monitor.scheduler(), std::move(link));
}

void OnboardingModel::startConnectionPolling()
{
    // One polling task at a time: starting again cancels the previous one and restarts the 180
    // second deadline.
    cancelConnectionPolling();
    QPointer<OnboardingModel> weak(this);
    Scheduler* scheduler = &m_monitor.scheduler();
    auto poll = [weak, scheduler](CancellationToken token) -> QCoro::Task<void> {
        // The deadline is fixed once, from the scheduler's clock, when the task starts.
        const double deadline = scheduler->clock().uptime() + pollDeadlineSeconds;
        while (!token.isCancelled()) {
            // Checked before each nap: once uptime reaches the deadline, every still-pending
            // source is set to error through expireConnectionPolling.
            if (scheduler->clock().uptime() >= deadline) {
                if (weak)
                    weak->expireConnectionPolling();
                co_return;
            }
            try {
                QCoro::Task<void> nap = sleepFor(*scheduler, pollIntervalSeconds, token);
                co_await std::move(nap);
            } catch (const CancellationError&) {
                co_return;
            }
            if (!weak)
                co_return;
            QCoro::Task<void> loading = weak->loadVoiceSummary();
            co_await std::move(loading);
            // Polling stops as soon as no source is pending, or when the model is gone.
            if (!weak || !weak->anyConnectionPending())
                co_return;
        }
    };
    // The handle is kept so cancelConnectionPolling can stop this task.
    m_pollTask = TaskHandle<void>::spawn(*scheduler, std::move(poll));
}

void OnboardingModel::cancelConnectionPolling()
{
    // std::exchange empties m_pollTask before cancel is called, so a second call finds nothing to
    // cancel.
    if (m_pollTask)
        std::exchange(m_pollTask, std::nullopt)->cancel();
}

void OnboardingModel::expireConnectionPolling()
{
    QMap<QString, QString> connections = m_connections;
    // Only pending statuses turn into error; any other status is kept.
    for (QString& status : connections) {
        if (status == pending)
            status = QStringLiteral("error");
    }
    assign(m_connections, std::move(connections), &OnboardingModel::connectionsChanged);
    assign(m_connectionError, message("error.connectionTimeout"), &OnboardingModel::connectionErrorChanged);
}

void OnboardingModel::disconnectSource(const QString& key)
{
    // Ignored while signed out or when this source already has a disconnect in flight.
    if (!m_auth.isAuthorized() || m_disconnecting.contains(key))
        return;
    // As in connectSource, bumping the revision keeps a summary load already in flight from
    // writing statuses.
    ++m_connectionRevision;
    QSet<QString> disconnecting = m_disconnecting;
    disconnecting.insert(key);
    assign(m_disconnecting, std::move(disconnecting), &OnboardingModel::disconnectingChanged);
    assign(m_connectionError, std::optional<QString>(), &OnboardingModel::connectionErrorChanged);

    QPointer<OnboardingModel> self(this);
    const quint64 generation = m_generation;
    auto request = [self, generation, key](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        bool done = false;
        try {
            QCoro::Task<void> disconnecting = self->m_api.disconnect(key);
            co_await std::move(disconnecting);
            done = true;
        } catch (...) {
            done = false;
        }
        if (!self || self->m_generation != generation)
            co_return;
        OnboardingModel& model = *self;
        if (done) {
            // Bumped again on success, so a load that started during the request cannot put the
            // old status back over not_connected.
            ++model.m_connectionRevision;
            model.setConnection(key, QStringLiteral("not_connected"));
        } else {
            model.assign(model.m_connectionError, message("error.disconnectRetry"),
                         &OnboardingModel::connectionErrorChanged);
        }
        // Whenever the reply is accepted, success or failure, the key leaves the in-flight set, so
        // the source can be tried again.
        QSet<QString> remaining = model.m_disconnecting;
        remaining.remove(key);
        model.assign(model.m_disconnecting, std::move(remaining), &OnboardingModel::disconnectingChanged);
    };
    TaskHandle<void>::spawn(m_monitor.scheduler(), std::move(request));
}

// ---- voice cards

void OnboardingModel::startBuildingVoice()
{
    // A build already running is not started again; buildVoice clears the flag when it ends.
    if (m_buildingVoice)
        return;
    assign(m_buildingVoice, true, &OnboardingModel::buildingVoiceChanged);
    assign(m_voiceError, std::optional<QString>(), &OnboardingModel::voiceErrorChanged);
    QPointer<OnboardingModel> self(this);
    // The generation at start goes to buildVoice, so a reply for an older generation writes no
    // stats or cards.
    const quint64 generation = m_generation;
    auto build = [self, generation](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> building = self->buildVoice(generation);
        co_await std::move(building);
    };
    TaskHandle<void>::spawn(m_monitor.scheduler(), std::move(build));
}

QCoro::Task<void> OnboardingModel::buildVoice(quint64 generation)
{
    QPointer<OnboardingModel> self(this);
    std::optional<VoiceRefresh> refresh;
    try {
        QCoro::Task<VoiceRefresh> request = m_api.refreshVoice();
        refresh = co_await std::move(request);
    } catch (...) {
        refresh.reset();
    }
    if (!self)
        co_return;
    // Stats and cards are applied only for the same generation while signed in; a failed request
    // with an unchanged generation gives the retry error, and any other case changes nothing but
    // the building flag.
    if (refresh && m_generation == generation && m_auth.isAuthorized()) {
        assign(m_voiceStats, std::optional<VoiceRefresh::Stats>(refresh->stats), &OnboardingModel::voiceStatsChanged);
        // Sources whose messages could not be read share one partial error, e.g. failed keys gmail
        // and slack give "Gmail, Slack"; stats and cards are still applied.
        if (refresh->failed && !refresh->failed->isEmpty()) {
            QStringList names;
            for (const QString& key : *refresh->failed)
                names.append(sourceName(key));
            assign(m_voiceError, std::optional<QString>(localized(QStringLiteral("error.voicePartial"), names.join(QStringLiteral(", ")))),
                   &OnboardingModel::voiceErrorChanged);
        }
        QMap<QString, QString> cards = m_cards;
        QMap<QString, QString> saved = m_savedCards;
        // A returned card replaces both draft and saved text, so a rebuild overwrites edits for
        // every kind it returns.
        for (auto it = refresh->cards.cbegin(); it != refresh->cards.cend(); ++it) {
            if (!it.value())
                continue; // no card for this kind: an edited draft survives
            cards.insert(it.key(), it.value()->text);
            saved.insert(it.key(), it.value()->text);
        }
        assign(m_savedCards, std::move(saved), &OnboardingModel::savedCardsChanged);
        assign(m_cards, std::move(cards), &OnboardingModel::cardsChanged);
    } else if (!refresh && m_generation == generation) {
        assign(m_voiceError, message("error.voiceRetry"), &OnboardingModel::voiceErrorChanged);
    }
    // Whatever became of the reply, this build is over: a stopped and reopened window may
    // build again.
    assign(m_buildingVoice, false, &OnboardingModel::buildingVoiceChanged);
}

void OnboardingModel::setCard(const QString& kind, const QString& text)
{
    QMap<QString, QString> cards = m_cards;
    cards.insert(kind, text);
    assign(m_cards, std::move(cards), &OnboardingModel::cardsChanged);
}

void OnboardingModel::saveCard(const QString& kind)
{
    const QString text = m_cards.value(kind);
    // An empty or missing draft is not sent.
    if (text.isEmpty())
        return;
    QPointer<OnboardingModel> self(this);
    const quint64 generation = m_generation;
    // kind and text are captured by value, so the request carries the text as it was when saveCard
    // was called.
    auto save = [self, generation, kind, text](CancellationToken) -> QCoro::Task<void> {
        if (!self)
            co_return;
        std::optional<VoiceCard> card;
        try {
            QCoro::Task<VoiceCard> request = self->m_api.saveVoiceCard(kind, text);
            card = co_await std::move(request);
        } catch (...) {
            card.reset();
        }
        if (!self || self->m_generation != generation)
            co_return;
        OnboardingModel& model = *self;
        if (!card) {
            model.assign(model.m_voiceError, message("error.voiceSave"), &OnboardingModel::voiceErrorChanged);
            co_return;
        }
        // The draft is left alone: what was typed during the request stays a draft.
        QMap<QString, QString> saved = model.m_savedCards;
        // The saved text is the one the backend returns, which can differ from what was sent; a
        // draft that no longer matches it counts as edited in loadVoiceSummary.
        saved.insert(kind, card->text);
        model.assign(model.m_savedCards, std::move(saved), &OnboardingModel::savedCardsChanged);
        model.assign(model.m_voiceError, std::optional<QString>(), &OnboardingModel::voiceErrorChanged);
    };
    TaskHandle<void>::spawn(m_monitor.scheduler(), std::move(save));
}

// Returns a task for the caller to await, unlike saveCard, which spawns its own; the caller
// supplies the generation to check against.
QCoro::Task<void> OnboardingModel::deleteCard(QString kind, quint64 generation)
{
    QPointer<OnboardingModel> self(this);
    bool deleted = false;
    try {
        QCoro::Task<void> request = m_api.deleteVoiceCard(kind);
        co_await std::move(request);
        deleted = true;
    } catch (...) {
        deleted = false;
    }
    if (!self || m_generation != generation)
        co_return;
    // On failure both maps stay as they were and the delete error is shown.
    if (!deleted) {
        assign(m_voiceError, message("voice.delete.error"), &OnboardingModel::voiceErrorChanged);
        co_return;
    }
    QMap<QString, QString> cards = m_cards;
    QMap<QString, QString> saved = m_savedCards;
    // On success the kind leaves both drafts and saved cards, so any unsaved edit goes too.
    cards.remove(kind);
    saved.remove(kind);
    assign(m_cards, std::move(cards), &OnboardingModel::cardsChanged);
    assign(m_savedCards, std::move(saved), &OnboardingModel::savedCardsChanged);
    assign(m_voiceError, std::optional<QString>(), &OnboardingModel::voiceErrorChanged);
}
