/*
 * Shows the tidy command's card: a title, a key box for the first tidy key and a capture prompt.
 * Clicking the box marks the capture as replacing the first key and starts a tidy capture from it.
 * refresh runs on every model change and shows either the box or the prompt, never both.
 */
#include "Pelmor_Voice/PolishKeyCard.h"

#include "Pelmor_Voice/CapturePrompt.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/CardTitle.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ShortcutCaptureBox.h"

#include <QVBoxLayout>

PolishKeyCard::PolishKeyCard(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    m_title = new CardTitle(localized(QStringLiteral("mode.polish.name")), localized(QStringLiteral("mode.polish.detail")),
                            localized(QStringLiteral("mode.polish.example")));
    column->addWidget(m_title);
    // The box starts empty; refresh fills in its verb, key name and hint.
    m_box = new ShortcutCaptureBox({});
    connect(m_box, &ShortcutCaptureBox::clicked, this, [this] { startCapture(); });
    column->addWidget(m_box);
    m_prompt = new CapturePrompt;
    // Cancelling only asks the model; the prompt disappears when the model's next change hides it.
    connect(m_prompt, &CapturePrompt::cancelRequested, this, [this] { m_model.cancelCapture(); });
    column->addWidget(m_prompt);

    m_card = new Card(content, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    refresh();
}

std::optional<TidyShortcut> PolishKeyCard::primary() const
{
    const QList<TidyShortcut>& keys = m_model.tidyKeys();
    // Only the first tidy key is shown here; an empty list gives no key.
    return keys.isEmpty() ? std::nullopt : std::optional<TidyShortcut>(keys.first());
}

bool PolishKeyCard::showsCapturePrompt() const
{
    // A tidy capture started elsewhere leaves the replace flag false, so this card keeps showing
    // its box.
    return m_model.capturingTidy() && m_model.tidyCaptureReplacesPrimary();
}

void PolishKeyCard::startCapture()
{
    // The flag is set before the capture starts, so any refresh the start triggers already finds
    // the prompt should show.
    m_model.setTidyCaptureReplacesPrimary(true);
    m_model.startTidyCapture(primary());
}

void PolishKeyCard::refresh()
{
    ShortcutCaptureBox::Content content;
    content.verb = localized(QStringLiteral("keys.press"));
    if (const std::optional<TidyShortcut> key = primary()) {
        // Without a tidy key, the box shows only the verb, with no key name and no hint.
        content.keyName = shortcutName(key->keyCode, key->modifiers, m_model.keyboardLayout());
        // Where the modifiers sit; the key itself does not change the hint.
        content.locationHint = locationHint(TriggerKind::key(0, key->modifiers, DictationMode::bilingual));
    }
    // The box is disabled during any capture, not only a tidy one.
    content.disabled = m_model.capturing();
    m_box->setContent(std::move(content));
    const bool prompting = showsCapturePrompt();
    m_box->setVisible(!prompting);
    m_prompt->setVisible(prompting);
}
