/*
 * Shows one dictation mode's action key in a card: its title, the held key in a capture box, the
 * capture prompt, the auto-enter option and, optionally, the key test row. Clicking the box asks
 * the model to start capturing, and the prompt's cancel asks it to stop. refresh() reads the
 * mode's triggers and the capture and test state from the model after each model change or
 * test-row refresh, and decides whether the box or the prompt is shown.
 */
#include "Pelmor_Voice/ActionKeyCard.h"

#include "Pelmor_Voice/AutoEnterOptionRow.h"
#include "Pelmor_Voice/CapturePrompt.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/CardTitle.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/KeyTestRow.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ShortcutCaptureBox.h"

#include <QVBoxLayout>

namespace {

// Any mode other than english maps to "dictate". For example, english with "name" gives
// "mode.english.name".
QString modeKey(DictationMode mode, const char* part)
{
    const QString name = mode == DictationMode::english ? QStringLiteral("english") : QStringLiteral("dictate");
    return QStringLiteral("mode.%1.%2").arg(name, QLatin1String(part));
}

} // namespace

ActionKeyCard::ActionKeyCard(OnboardingModel& model, DictationMode mode, bool showsTest, KeysStep::Context context,
                             QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_mode(mode)
    , m_showsTest(showsTest)
    , m_context(context)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    m_title = new CardTitle(localized(modeKey(mode, "name")), localized(modeKey(mode, "detail")),
                            localized(modeKey(mode, "example")));
    column->addWidget(m_title);
    // Starts empty; the constructor's refresh() fills it in.
    m_box = new ShortcutCaptureBox({});
    connect(m_box, &ShortcutCaptureBox::clicked, this, [this] { startCapture(); });
    column->addWidget(m_box);
    m_prompt = new CapturePrompt;
    connect(m_prompt, &CapturePrompt::cancelRequested, this, [this] { m_model.cancelCapture(); });
    column->addWidget(m_prompt);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(spacing);
    column->addLayout(m_rows);
    m_autoEnterRow = new AutoEnterOptionRow(model, mode);
    m_rows->addWidget(m_autoEnterRow);
    if (showsTest) {
        // The last of the rows; rows added later go before it.
        m_testRow = new KeyTestRow(model, context);
        connect(m_testRow, &KeyTestRow::refreshed, this, [this] { refresh(); });
        m_rows->addWidget(m_testRow);
    }

    // The card's flag is set only when the test row is shown during onboarding.
    m_card = new Card(content, showsTest && context == KeysStep::Context::onboarding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    refresh();
}

bool ActionKeyCard::showsCapturePrompt() const
{
    // The prompt is for this card's mode only, and only while a key is being replaced or none
    // exists yet. A capture that starts with a trigger but no replacement keeps the box shown.
    return m_model.capturingMode() == m_mode
        && (m_model.capturingReplacement().has_value() || m_model.triggersFor(m_mode).isEmpty());
}

void ActionKeyCard::startCapture()
{
    const QList<TriggerKind> triggers = m_model.triggersFor(m_mode);
    // The first trigger is passed as the one to replace, or none when the mode has no trigger.
    m_model.startCapture(m_mode, triggers.isEmpty() ? std::nullopt : std::optional<TriggerKind>(triggers.first()));
}

void ActionKeyCard::refresh()
{
    const QList<TriggerKind> triggers = m_model.triggersFor(m_mode);
    const std::optional<TriggerKind> primary
        = triggers.isEmpty() ? std::nullopt : std::optional<TriggerKind>(triggers.first());
    ShortcutCaptureBox::Content content;
    content.verb = localized(QStringLiteral("keys.hold"));
    if (primary) {
        content.keyName = displayName(*primary, m_model.keyboardLayout());
        content.locationHint = locationHint(*primary);
    }
    // Lit only when the test row exists and the model's key test passed.
    content.lit = m_showsTest && m_model.keyTest().ok;
    // Disabled while any capture runs, including one for the other mode.
    content.disabled = m_model.capturing();
    m_box->setContent(std::move(content));
    const bool prompting = showsCapturePrompt();
    m_box->setVisible(!prompting);
    m_prompt->setVisible(prompting);
    if (m_testRow)
        m_testRow->setVisible(!prompting && m_testRow->hasContent());
}
